/*
 * Draws and measures labels, buttons, combo boxes and alerts so that text fits tight panels. The
 * font getters pass through fitted, which shrinks a font until its text fits the width that a
 * helper computes for that control. Those helpers must agree with the drawing code: toggleTextArea
 * serves both measuring and painting, and the combo box text and arrow share the same constants.
 * Alerts are built by LookAndFeel_V4, then given a fresh window and drawn with an icon column of
 * their own.
 */
#include <vl/ui/PanelLookAndFeel.h>

#include <algorithm>

namespace vl::ui {

namespace {
// The combo box arrow is drawn narrower than JUCE's so that the chosen item keeps more room.
constexpr int comboArrowWidth = 16;
// Space right of the arrow. Both positionComboBoxText and drawComboBox use it, so text and arrow
// move together when it changes.
constexpr int comboArrowMargin = 4;
} // namespace

// Returns the font unchanged if the text fits, otherwise a smaller one. It stops at minimumHeight,
// so text can still be too wide afterwards and the drawing code has to cope with that.
juce::Font PanelLookAndFeel::fitted(const juce::Font& font, const juce::String& text, float width)
{
    const auto natural = font.getStringWidthFloat(text);
    if (natural <= width || text.isEmpty())
        return font;
    // First guess by proportion: a font 15 high whose text measures 100 in a width of 80 gives 12.
    // A negative width counts as 0 and leads to minimumHeight. The early return guards the
    // division, since a natural width of 0 always fits a width of 0 or more and empty text returns
    // at once.
    auto height = std::max(minimumHeight, font.getHeight() * std::max(0.0f, width) / natural);
    auto smaller = font.withHeight(height);
    // Hinting keeps widths from scaling exactly with the height.
    while (smaller.getStringWidthFloat(text) > width && height > minimumHeight)
    {
        // Each turn lowers the height by up to a quarter and never below minimumHeight, so the
        // loop is sure to end.
        height = std::max(minimumHeight, height - 0.25f);
        smaller = font.withHeight(height);
    }
    return smaller;
}

// Asks the label's own look and feel for the border, which need not be this object.
juce::Rectangle<int> PanelLookAndFeel::labelTextArea(juce::Label& label)
{
    return label.getLookAndFeel().getLabelBorderSize(label).subtractedFrom(label.getLocalBounds());
}

// Shrinks text for labels with room for one line. A label whose text area is 20 high with a font
// of 13.5 is below the 27 needed for two lines, so its text is fitted to the width.
juce::Font PanelLookAndFeel::getLabelFont(juce::Label& label)
{
    const auto font = label.getFont();
    const auto area = labelTextArea(label);
    if ((float) area.getHeight() >= 2.0f * font.getHeight())
        return font; // room for more lines: the label wraps instead
    return fitted(font, label.getText(), (float) area.getWidth());
}

// Follows the indents JUCE uses when it draws a button's text. A free-standing button of 32 by 24
// has cornerSize 12 and, with a font 14.4 high, indents of min(9, 8) = 8, which leaves 16 pixels.
// A side joined to another button is indented less, here 5.
int PanelLookAndFeel::textButtonTextWidth(const juce::TextButton& button, const juce::Font& font)
{
    const int cornerSize = std::min(button.getHeight(), button.getWidth()) / 2;
    const int fontHeight = juce::roundToInt(font.getHeight() * 0.6f);
    const int leftIndent = std::min(fontHeight, 2 + cornerSize / (button.isConnectedOnLeft() ? 4 : 2));
    const int rightIndent = std::min(fontHeight, 2 + cornerSize / (button.isConnectedOnRight() ? 4 : 2));
    return button.getWidth() - leftIndent - rightIndent;
}

juce::Font PanelLookAndFeel::getTextButtonFont(juce::TextButton& button, int buttonHeight)
{
    const auto font = LookAndFeel_V4::getTextButtonFont(button, buttonHeight);
    // The room is measured with the unshrunk font. A smaller font can only reduce the indents, so
    // text fitted to this width still fits when it is drawn.
    return fitted(font, button.getButtonText(), (float) textButtonTextWidth(button, font));
}

juce::Rectangle<int> PanelLookAndFeel::toggleTextArea(const juce::ToggleButton& button)
{
    // The same tick size as in drawToggleButton; change both together or the text runs into the
    // box. A button 16 high has a tick of 12 * 1.1 = 13.2, so the text starts at 13 + 10 = 23.
    const auto tickWidth = std::min(15.0f, (float) button.getHeight() * 0.75f) * 1.1f;
    return button.getLocalBounds().withTrimmedLeft(juce::roundToInt(tickWidth) + 10).withTrimmedRight(2);
}

juce::Font PanelLookAndFeel::toggleFont(const juce::ToggleButton& button)
{
    // Starts from the height that also sets the tick size, at most 15, and shrinks it to the text
    // area.
    const juce::Font font(std::min(15.0f, (float) button.getHeight() * 0.75f));
    return fitted(font, button.getButtonText(), (float) toggleTextArea(button).getWidth());
}

// Draws the tick box centred in height, then the text in the area that toggleFont measured, so
// size and place agree.
void PanelLookAndFeel::drawToggleButton(juce::Graphics& g, juce::ToggleButton& button, bool highlighted, bool down)
{
    const auto tickWidth = std::min(15.0f, (float) button.getHeight() * 0.75f) * 1.1f;
    drawTickBox(g, button, 4.0f, ((float) button.getHeight() - tickWidth) * 0.5f, tickWidth, tickWidth,
                button.getToggleState(), button.isEnabled(), highlighted, down);

    g.setColour(button.findColour(juce::ToggleButton::textColourId));
    g.setFont(toggleFont(button));
    // Has to follow setColour, which would replace the opacity again.
    if (!button.isEnabled())
        g.setOpacity(0.5f);
    // Text still too wide at minimumHeight can wrap or be squeezed here, within the same area.
    g.drawFittedText(button.getButtonText(), toggleTextArea(button), juce::Justification::centredLeft, 10);
}

void PanelLookAndFeel::positionComboBoxText(juce::ComboBox& box, juce::Label& label)
{
    // Order is top, left, bottom, right. The wider left border keeps the text clear of the rounded
    // outline.
    label.setBorderSize({ 1, 4, 1, 1 });
    // In a box 120 wide the label gets 97 pixels and ends at 98, while the arrow zone starts at
    // 100.
    label.setBounds(1, 1, std::max(0, box.getWidth() - comboArrowWidth - comboArrowMargin - 3), box.getHeight() - 2);
    // This is the starting size; getLabelFont shrinks it when the label is painted and the chosen
    // item is too long.
    label.setFont(getComboBoxFont(box));
}

// Ignores the button rectangle JUCE passes and places the arrow from the shared constants instead.
void PanelLookAndFeel::drawComboBox(juce::Graphics& g, int width, int height, bool, int, int, int, int,
                                    juce::ComboBox& box)
{
    const auto cornerSize = 3.0f;
    const juce::Rectangle<int> boxBounds(0, 0, width, height);
    g.setColour(box.findColour(juce::ComboBox::backgroundColourId));
    g.fillRoundedRectangle(boxBounds.toFloat(), cornerSize);
    g.setColour(box.findColour(juce::ComboBox::outlineColourId));
    // Half a pixel inwards puts the one-pixel line on whole pixels, which keeps it sharp and
    // inside the box.
    g.drawRoundedRectangle(boxBounds.toFloat().reduced(0.5f, 0.5f), cornerSize, 1.0f);

    const juce::Rectangle<int> arrowZone(width - comboArrowWidth - comboArrowMargin, 0, comboArrowWidth, height);
    juce::Path path;
    path.startNewSubPath((float) arrowZone.getX() + 3.0f, (float) arrowZone.getCentreY() - 2.0f);
    path.lineTo((float) arrowZone.getCentreX(), (float) arrowZone.getCentreY() + 3.0f);
    path.lineTo((float) arrowZone.getRight() - 3.0f, (float) arrowZone.getCentreY() - 2.0f);
    g.setColour(box.findColour(juce::ComboBox::arrowColourId).withAlpha(box.isEnabled() ? 0.9f : 0.2f));
    g.strokePath(path, juce::PathStrokeType(2.0f));
}

juce::AlertWindow* PanelLookAndFeel::createAlertWindow(const juce::String& title, const juce::String& message,
                                                      const juce::String& button1, const juce::String& button2,
                                                      const juce::String& button3, juce::MessageBoxIconType iconType,
                                                      int numButtons, juce::Component* associatedComponent)
{
    auto* alert = LookAndFeel_V4::createAlertWindow(title, message, button1, button2, button3, iconType, numButtons,
                                                    associatedComponent);
    // The alert took its size in steps after its window existed. A window manager answers each
    // step late, JUCE takes the size it reads back meanwhile and asks for it again when it first
    // paints, so the window could keep an early step's size with its buttons cut off. A window
    // made now asks for one size only.
    if (alert != nullptr && alert->isOnDesktop())
    {
        // Drops the native window but keeps the component's bounds, so addToDesktop creates the
        // new one at the final size.
        alert->removeFromDesktop();
        alert->addToDesktop();
    }
    return alert;
}

void PanelLookAndFeel::drawAlertBox(juce::Graphics& g, juce::AlertWindow& alert, const juce::Rectangle<int>&,
                                    juce::TextLayout& textLayout)
{
    // As JUCE draws it, but with the icon inside the 80-pixel column that the layout keeps for it.
    const auto cornerSize = 4.0f;
    g.setColour(alert.findColour(juce::AlertWindow::outlineColourId));
    // The line is 2 wide and centred on the edge, so one pixel falls inside the alert. The
    // background starts one pixel in and leaves that pixel visible.
    g.drawRoundedRectangle(alert.getLocalBounds().toFloat(), cornerSize, 2.0f);

    const auto bounds = alert.getLocalBounds().reduced(1);
    g.reduceClipRegion(bounds);
    g.setColour(alert.findColour(juce::AlertWindow::backgroundColourId));
    g.fillRoundedRectangle(bounds.toFloat(), cornerSize);

    constexpr int iconColumn = 80;
    int iconSpaceUsed = 0;
    if (alert.getAlertType() != juce::MessageBoxIconType::NoIcon)
    {
        // Grows with the alert between 16 and 56 pixels. At 56 the centred icon has (80 - 56) / 2
        // = 12 pixels free on both sides.
        const auto iconSize = std::clamp(bounds.getHeight() - getAlertWindowButtonHeight() - 40, 16, 56);
        const juce::Rectangle<int> iconRect(bounds.getX() + (iconColumn - iconSize) / 2, bounds.getY() + 14, iconSize,
                                            iconSize);
        juce::Path icon;
        char character = '!';
        // Colours are ARGB: the leading 0x66 is 102 of 255, the same 0.4 opacity that the other
        // icons get through withAlpha.
        juce::uint32 colour = 0x66ff2a00;
        if (alert.getAlertType() == juce::MessageBoxIconType::WarningIcon)
        {
            const auto r = iconRect.toFloat();
            icon.addTriangle(r.getCentreX(), r.getY(), r.getRight(), r.getBottom(), r.getX(), r.getBottom());
            icon = icon.createPathWithRoundedCorners(5.0f);
        }
        else
        {
            colour = juce::Colour(0xff00b0b9).withAlpha(0.4f).getARGB();
            character = alert.getAlertType() == juce::MessageBoxIconType::InfoIcon ? 'i' : '?';
            icon.addEllipse(iconRect.toFloat());
        }

        juce::GlyphArrangement glyphs;
        glyphs.addFittedText({ (float) iconRect.getHeight() * 0.9f, juce::Font::bold },
                             juce::String::charToString((juce::juce_wchar) (juce::uint8) character),
                             (float) iconRect.getX(), (float) iconRect.getY(), (float) iconRect.getWidth(),
                             (float) iconRect.getHeight(), juce::Justification::centred, false);
        glyphs.createPath(icon);
        // With the even-odd rule the character, which lies inside the shape, becomes a hole that
        // shows the background. Non-zero winding could fill it in.
        icon.setUsingNonZeroWinding(false);
        g.setColour(juce::Colour(colour));
        g.fillPath(icon);
        iconSpaceUsed = iconColumn;
    }

    g.setColour(alert.findColour(juce::AlertWindow::textColourId));
    // Without an icon iconSpaceUsed is 0 and the text starts at the left edge of the bounds.
    const juce::Rectangle<int> alertBounds(bounds.getX() + iconSpaceUsed, 30, bounds.getWidth(),
                                           bounds.getHeight() - getAlertWindowButtonHeight() - 20);
    textLayout.draw(g, alertBounds.toFloat());
}

} // namespace vl::ui
