// Playback on the private JACK server through the main content: Play, Pause and Play again, the
// bar label and the playhead drawn over the paper while the transport runs.

#include "AppTestSupport.h"

#include <regex>

VL_JUCE_GUI_TEST_ENVIRONMENT;

using vl::testing::MainContentTest;
using vl::testing::pump;

namespace
{
// The playhead (45, 136, 255) at alpha 220 over the paper (252, 252, 250).
bool showsPlayhead (const juce::Image& image)
{
    const juce::Colour expected (74, 152, 254);
    for (int y = 0; y < image.getHeight(); y += 2)
        for (int x = 0; x < image.getWidth(); ++x)
            if (vl::testing::coloursNear (image.getPixelAt (x, y), expected, 6))
                return true;
    return false;
}
} // namespace

TEST_F (MainContentTest, PlaybackRunsOnJackAndThePlayheadFollowsIt)
{
    ASSERT_NE (std::getenv ("JACK_DEFAULT_SERVER"), nullptr) << "needs the test JACK server";
    ASSERT_TRUE (engine->start (48000.0, 256));
    auto* doc = content->activeDocument();
    doc->setZoom (2.0);
    content->getCanvas().relayout();
    content->getCanvas().setSize (920, 656);

    content->getTransport().onPlayPause();
    pump (700);
    auto state = engine->getTransportState();
    EXPECT_TRUE (state.playing);
    EXPECT_GT (state.positionSeconds, 0.2);
    const auto label = content->getTransport().barLabel.getText().toStdString();
    EXPECT_TRUE (std::regex_match (label, std::regex (R"(Bar 1/4 0\.\ds)"))) << label;
    EXPECT_TRUE (showsPlayhead (vl::testing::snapshot (content->getCanvas())));

    content->getTransport().onPlayPause(); // pause
    pump (100);
    const auto paused = engine->getTransportState();
    EXPECT_FALSE (paused.playing);
    content->getTransport().onPlayPause(); // and on from there
    pump (300);
    state = engine->getTransportState();
    EXPECT_TRUE (state.playing);
    EXPECT_GT (state.positionSeconds, paused.positionSeconds);

    content->getTransport().onStop();
    pump (100);
    EXPECT_FALSE (engine->getTransportState().playing);
    EXPECT_FALSE (showsPlayhead (vl::testing::snapshot (content->getCanvas())));
}
