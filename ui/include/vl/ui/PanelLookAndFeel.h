#pragma once
// JUCE's own look with texts that keep to their controls: Linux fonts run wider than the panels'
// fixed sizes assume, so a text that would be cut is drawn smaller instead, and alert icons lie
// inside their box; an alert's window is made once the alert has its size.

#include <juce_gui_basics/juce_gui_basics.h>

namespace vl::ui {

class PanelLookAndFeel : public juce::LookAndFeel_V4
{
public:
    /** The font at most as high as font in which text fits width (never below minimumHeight). */
    static juce::Font fitted(const juce::Font& font, const juce::String& text, float width);

    /** The room a label gives its text and, for a one-line label, the font that fits it. */
    static juce::Rectangle<int> labelTextArea(juce::Label& label);
    juce::Font getLabelFont(juce::Label& label) override;

    /** A text button's room for its text, as the button draws it. */
    static int textButtonTextWidth(const juce::TextButton& button, const juce::Font& font);
    juce::Font getTextButtonFont(juce::TextButton& button, int buttonHeight) override;

    /** A toggle button's room for its text beside the tick box and the font it draws it in. */
    static juce::Rectangle<int> toggleTextArea(const juce::ToggleButton& button);
    static juce::Font toggleFont(const juce::ToggleButton& button);
    void drawToggleButton(juce::Graphics& g, juce::ToggleButton& button, bool highlighted, bool down) override;

    void positionComboBoxText(juce::ComboBox& box, juce::Label& label) override;
    void drawComboBox(juce::Graphics& g, int width, int height, bool isButtonDown, int buttonX, int buttonY,
                      int buttonW, int buttonH, juce::ComboBox& box) override;

    void drawAlertBox(juce::Graphics& g, juce::AlertWindow& alert, const juce::Rectangle<int>& textArea,
                      juce::TextLayout& textLayout) override;

    /** JUCE's alert, in a window made anew at its final size. */
    juce::AlertWindow* createAlertWindow(const juce::String& title, const juce::String& message,
                                         const juce::String& button1, const juce::String& button2,
                                         const juce::String& button3, juce::MessageBoxIconType iconType,
                                         int numButtons, juce::Component* associatedComponent) override;

    static constexpr float minimumHeight = 10.0f;
};

} // namespace vl::ui
