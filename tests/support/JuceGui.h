#pragma once
// Shared pieces of the tests of window parts: one JUCE GUI initialiser per test program, a message
// pump, snapshots and pixel probes with a tolerance.

#include "ChildProcesses.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

namespace vl::testing {

class JuceGuiEnvironment : public ::testing::Environment
{
public:
    void SetUp() override { juce = std::make_unique<juce::ScopedJuceInitialiser_GUI>(); }
    void TearDown() override
    {
        juce.reset();
        vl::test::endChildProcesses();
    }

private:
    std::unique_ptr<juce::ScopedJuceInitialiser_GUI> juce;
};

// Runs the message loop for about ms milliseconds (timers, async calls, repaints).
inline void pump(int ms)
{
    juce::MessageManager::getInstance()->runDispatchLoopUntil(ms);
}

// The component painted into an image of its own size, as the screen would show it.
inline juce::Image snapshot(juce::Component& component)
{
    return component.createComponentSnapshot(component.getLocalBounds(), true, 1.0f);
}

inline bool coloursNear(juce::Colour a, juce::Colour b, int tolerance)
{
    return std::abs(a.getRed() - b.getRed()) <= tolerance && std::abs(a.getGreen() - b.getGreen()) <= tolerance
           && std::abs(a.getBlue() - b.getBlue()) <= tolerance;
}

inline ::testing::AssertionResult pixelIs(const juce::Image& image, int x, int y, juce::Colour expected,
                                          int tolerance = 3)
{
    if (x < 0 || y < 0 || x >= image.getWidth() || y >= image.getHeight())
        return ::testing::AssertionFailure() << "(" << x << ", " << y << ") lies outside the image";
    const auto actual = image.getPixelAt(x, y);
    if (coloursNear(actual, expected, tolerance))
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "pixel (" << x << ", " << y << ") is (" << (int) actual.getRed() << ", "
                                         << (int) actual.getGreen() << ", " << (int) actual.getBlue()
                                         << "), expected (" << (int) expected.getRed() << ", "
                                         << (int) expected.getGreen() << ", " << (int) expected.getBlue() << ")";
}

} // namespace vl::testing

// One line in one source file of a test program that paints or shows components.
#define VL_JUCE_GUI_TEST_ENVIRONMENT                                                                               \
    static ::testing::Environment* const vlJuceGuiEnvironment =                                                    \
        ::testing::AddGlobalTestEnvironment(new vl::testing::JuceGuiEnvironment)
