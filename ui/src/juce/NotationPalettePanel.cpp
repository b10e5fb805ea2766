/*
 * Offers a two-column grid of buttons that apply dynamics, time and key signatures, barlines and
 * new measures to the current document. The constructor builds one action per button, and
 * addButton() wraps each in the same null check and failure guard. The actions read the document
 * pointer at the time of the click, so setDocument() can switch scores without rebuilding the
 * buttons. After a successful edit onChanged tells the owner.
 */
#include "vl/ui/NotationPalettePanel.h"

#include "vl/ui/UiFonts.h"

namespace vl::ui
{

namespace
{
const juce::Colour backgroundColour { 26, 30, 39 };
const juce::Colour dividerColour { 48, 56, 72 };
} // namespace

//==============================================================================
NotationPalettePanel::NotationPalettePanel()
{
    using vl::core::BarlineType;
    using vl::core::DynamicLevel;
    using vl::core::KeySignature;
    using vl::core::TimeSignature;

    titleLabel.setText ("Notation Palettes", juce::dontSendNotification);
    titleLabel.setFont (uiFont (14.0f, juce::Font::bold));
    addAndMakeVisible (titleLabel);

    // These helpers return the click action instead of running it. The returned lambdas outlive
    // the constructor, so they capture their value by copy and reach the document through this.
    const auto dynamic = [this] (DynamicLevel level) { return [this, level] { document->insertDynamic (level); }; };
    const auto time = [this] (int numerator, int denominator)
    {
        const TimeSignature signature { static_cast<std::uint8_t> (numerator), static_cast<std::uint8_t> (denominator) };
        // Each attribute button fills one of the three optional arguments (time, key, barline) and
        // passes std::nullopt for the other two.
        return [this, signature] { document->applyMeasureAttributes (signature, std::nullopt, std::nullopt); };
    };
    const auto key = [this] (int fifths)
    {
        const KeySignature signature { static_cast<std::int8_t> (fifths), "major" };
        return [this, signature] { document->applyMeasureAttributes (std::nullopt, signature, std::nullopt); };
    };
    const auto barline = [this] (BarlineType type)
    { return [this, type] { document->applyMeasureAttributes (std::nullopt, std::nullopt, type); }; };

    // resized() places the buttons in the order they are added, left to right and then down, so
    // moving a line here moves the button on screen.
    addButton ("pp", dynamic (DynamicLevel::pp));
    addButton ("p", dynamic (DynamicLevel::p));
    addButton ("mf", dynamic (DynamicLevel::mf));
    addButton ("f", dynamic (DynamicLevel::f));
    addButton ("ff", dynamic (DynamicLevel::ff));
    addButton ("4/4", time (4, 4));
    addButton ("3/4", time (3, 4));
    addButton ("6/8", time (6, 8));
    addButton ("C Maj", key (0));
    addButton ("G Maj", key (1));
    addButton ("F Maj", key (-1));
    addButton ("Double Bar", barline (BarlineType::Double));
    addButton ("Final Bar", barline (BarlineType::Final));
    addButton ("+ Add Bar", [this] { document->addMeasure(); });
}

void NotationPalettePanel::addButton (const juce::String& text, std::function<void()> action)
{
    auto button = std::make_unique<juce::TextButton> (text);
    // A click must leave the keyboard with the canvas.
    button->setMouseClickGrabsKeyboardFocus (false);
    button->onClick = [this, action = std::move (action)]
    {
        // The only null check for all the actions, which dereference document directly. An action
        // must therefore run through this handler.
        if (document == nullptr)
            return;
        // The operations change all or nothing, so a failure leaves nothing to tell the owner.
        runGuarded (messageSink, editFailedTitle,
                    [this, &action]
                    {
                        action();
                        // Runs only if the action returned normally, and inside the same guard, so
                        // an exception from the owner's callback is reported too.
                        if (onChanged)
                            onChanged();
                    });
    };
    addAndMakeVisible (*button);
    // JUCE keeps a plain pointer to the child, so the button lives in a unique_ptr: its address
    // stays the same when the vector grows.
    buttons.push_back (std::move (button));
}

void NotationPalettePanel::setDocument (ScoreDocument* newDocument)
{
    // The panel only borrows the document. The owner must pass nullptr or another document before
    // destroying this one, or the next click would use a dangling pointer.
    document = newDocument;
}

//==============================================================================
void NotationPalettePanel::paint (juce::Graphics& g)
{
    g.fillAll (backgroundColour);
    g.setColour (dividerColour);
    g.fillRect (getWidth() - 1, 0, 1, getHeight());
}

void NotationPalettePanel::resized()
{
    auto area = getLocalBounds().reduced (10);
    titleLabel.setBounds (area.removeFromTop (24));

    const auto top = titleLabel.getBottom() + 6;
    const auto buttonWidth = (area.getWidth() - 6) / 2;
    for (std::size_t i = 0; i < buttons.size(); ++i)
    {
        const auto row = static_cast<int> (i / 2);
        const auto column = static_cast<int> (i % 2);
        // Each row takes 34 pixels, 28 for the button and 6 for the gap. In a panel 220 wide,
        // buttonWidth is (200 - 6) / 2 = 97, so button 5 (row 2, column 1) lands at x = 10 + 103 =
        // 113 and y = 40 + 68 = 108. The fourteen buttons fill seven rows and end at y = 272.
        buttons[i]->setBounds (area.getX() + column * (buttonWidth + 6), top + row * 34, buttonWidth, 28);
    }
}

} // namespace vl::ui
