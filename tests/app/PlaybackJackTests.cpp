// Playback on the private JACK server through the main content: Play, Pause and Play again, the
// bar label and the playhead drawn over the paper while the transport runs.

#include "AppTestSupport.h"

#include <regex>

VL_JUCE_GUI_TEST_ENVIRONMENT;

using vl::testing::MainContentTest;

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

    // Bar 1 of 4/4 lasts two seconds at the score's 120 BPM: the label shows it while the playhead moves.
    auto& transport = content->getTransport();
    const std::regex firstBar (R"(Bar 1/4 [01]\.\ds)");
    transport.onPlayPause();
    auto state = engine->getTransportState();
    ASSERT_TRUE (vl::testing::pumpUntil ([&] {
        state = engine->getTransportState();
        return state.positionSeconds > 0.2 && std::regex_match (transport.barLabel.getText().toStdString(), firstBar);
    })) << transport.barLabel.getText();
    EXPECT_TRUE (state.playing);
    EXPECT_TRUE (vl::testing::pumpUntil ([&] { return showsPlayhead (vl::testing::snapshot (content->getCanvas())); }));

    transport.onPlayPause(); // pause
    ASSERT_TRUE (vl::testing::pumpUntil ([&] { return ! engine->getTransportState().playing; }));
    const auto paused = engine->getTransportState();
    transport.onPlayPause(); // and on from there
    EXPECT_TRUE (vl::testing::pumpUntil ([&] {
        state = engine->getTransportState();
        return state.playing && state.positionSeconds > paused.positionSeconds;
    }));

    transport.onStop();
    EXPECT_TRUE (vl::testing::pumpUntil ([&] { return ! engine->getTransportState().playing; }));
    ASSERT_TRUE (vl::testing::finishPostedMessages());
    content->onTransportTick();
    EXPECT_FALSE (showsPlayhead (vl::testing::snapshot (content->getCanvas())));
}
