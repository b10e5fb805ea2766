#pragma once
// Shared pieces of the tests of window parts: one JUCE GUI initialiser per test program, a message
// pump, snapshots and pixel probes with a tolerance.

#include "ChildProcesses.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <utility>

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

// Runs the message loop until done() holds or the deadline passes; true when it held. For a
// condition that follows from queued work (deferred rebuilds, deferred deletions, repaints).
template <typename Condition>
bool pumpUntil(Condition&& done, int timeoutMs = 10000)
{
    const auto deadline = juce::Time::getMillisecondCounterHiRes() + timeoutMs;
    while (!done())
    {
        if (juce::Time::getMillisecondCounterHiRes() > deadline)
            return done();
        juce::MessageManager::getInstance()->runDispatchLoopUntil(5);
    }
    return true;
}

// Runs the message loop until everything posted before the call has been delivered: a marker
// posted now arrives after it. The positive sign a "nothing happens" check waits for.
inline bool finishPostedMessages(int timeoutMs = 10000)
{
    auto arrived = std::make_shared<bool>(false);
    juce::MessageManager::callAsync([arrived] { *arrived = true; });
    return pumpUntil([&arrived] { return *arrived; }, timeoutMs);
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
