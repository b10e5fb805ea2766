// Playback on the private JACK server through the main content: Play, Pause and Play again, the
// bar label and the playhead drawn over the paper while the transport runs, and what is heard at a
// tempo chosen in the transport bar.

#include "AppTestSupport.h"

#include "vl/ui/MenuCommand.h"

#include "vl/core/ScoreFactories.h"

#include "support/JackRecorder.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <regex>

// Plays scores through the audio engine on a running JACK server and checks the result on the
// screen and in the sound. Both tests start the engine first and then operate the transport bar as
// a user would. Playback runs on its own clock, so they poll with pumpUntil, which also keeps the
// message loop going, instead of checking at fixed times. The first follows the transport state,
// bar label and playhead pixels through pause and stop; the second compares the gaps between notes
// in a recording with those in an exported WAV.
VL_JUCE_GUI_TEST_ENVIRONMENT;

using vl::testing::MainContentTest;

namespace
{
// The playhead (45, 136, 255) at alpha 220 over the paper (252, 252, 250).
bool showsPlayhead (const juce::Image& image)
{
    // The blend of the two colours. For red, 45 * 220/255 + 252 * 35/255 is about 73.4; the
    // tolerance of 6 absorbs rounding.
    const juce::Colour expected (74, 152, 254);
    // Every second row is enough for a tall line, but each column is read because the line may be
    // narrow.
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
    // Matches 0.0 to 1.9 seconds in bar 1, since four beats at 120 BPM last 4 * 60/120 = 2
    // seconds.
    const std::regex firstBar (R"(Bar 1/4 [01]\.\ds)");
    transport.onPlayPause();
    auto state = engine->getTransportState();
    // State and label must agree in the same turn. The lambda stores the last state it read, which
    // the check of playing below uses.
    ASSERT_TRUE (vl::testing::pumpUntil ([&] {
        state = engine->getTransportState();
        return state.positionSeconds > 0.2 && std::regex_match (transport.barLabel.getText().toStdString(), firstBar);
    })) << transport.barLabel.getText();
    EXPECT_TRUE (state.playing);
    EXPECT_TRUE (vl::testing::pumpUntil ([&] { return showsPlayhead (vl::testing::snapshot (content->getCanvas())); }));

    transport.onPlayPause(); // pause
    ASSERT_TRUE (vl::testing::pumpUntil ([&] { return ! engine->getTransportState().playing; }));
    // Read only after the engine reports that it has stopped playing, so this position no longer
    // moves and can serve as the mark to pass.
    const auto paused = engine->getTransportState();
    transport.onPlayPause(); // and on from there
    EXPECT_TRUE (vl::testing::pumpUntil ([&] {
        state = engine->getTransportState();
        return state.playing && state.positionSeconds > paused.positionSeconds;
    }));

    transport.onStop();
    EXPECT_TRUE (vl::testing::pumpUntil ([&] { return ! engine->getTransportState().playing; }));
    ASSERT_TRUE (vl::testing::finishPostedMessages());
    // One tick by hand passes the stopped state on to the canvas. Without it the picture could
    // still show the last playhead.
    content->onTransportTick();
    EXPECT_FALSE (showsPlayhead (vl::testing::snapshot (content->getCanvas())));
}

namespace
{
juce::KeyPress typed (char c)
{
    return juce::KeyPress (c, {}, (juce::juce_wchar) c);
}

// Gives one value fewer than there are onsets: 0.5, 1.5, 2.5 becomes 1, 1. Starting at 1 makes an
// empty or single-entry list return nothing.
std::vector<double> gapsBetween (const std::vector<double>& onsets)
{
    std::vector<double> gaps;
    for (std::size_t i = 1; i < onsets.size(); ++i)
        gaps.push_back (onsets[i] - onsets[i - 1]);
    return gaps;
}

// Returns an empty list and leaves rate untouched if the file cannot be read as WAV.
std::vector<float> leftChannelOf (const std::filesystem::path& wav, double& rate)
{
    juce::WavAudioFormat format;
    // The format takes over the stream and, because of the true, deletes it even when no reader
    // can be made.
    std::unique_ptr<juce::AudioFormatReader> reader (
        format.createReaderFor (new juce::FileInputStream (juce::File (wav.string())), true));
    if (reader == nullptr)
        return {};
    rate = reader->sampleRate;
    juce::AudioBuffer<float> buffer ((int) reader->numChannels, (int) reader->lengthInSamples);
    reader->read (&buffer, 0, (int) reader->lengthInSamples, 0, true, true);
    // The two pointers mark a range, so the samples are copied into the vector before the buffer
    // goes away.
    return { buffer.getReadPointer (0), buffer.getReadPointer (0) + buffer.getNumSamples() };
}
} // namespace

TEST_F (MainContentTest, ATempoChosenInTheBoxIsHeardAndBouncedAfterANoteIsTyped)
{
    ASSERT_NE (std::getenv ("JACK_DEFAULT_SERVER"), nullptr) << "needs the test JACK server";
    ASSERT_TRUE (engine->start (48000.0, 256));
    vl::ui::NewScoreSpec spec;
    spec.tempoBpm = 120.0;
    spec.measureCount = 2;
    auto fresh = std::make_unique<vl::ui::ScoreDocument>();
    fresh->score = vl::core::createScoreFromSpec (spec);
    content->addDocument (std::move (fresh));
    auto& transport = content->getTransport();
    auto& canvas = content->getCanvas();
    // The synchronous notification runs the slider's listeners before the first key is typed. The
    // score says 120, so 60 can come only from this box.
    transport.tempoSlider.setValue (60.0, juce::sendNotificationSync);

    // Eighths and eighth rests: at 60 BPM each note starts a second after the one before.
    for (const char c : std::string ("3a0a0a"))
        ASSERT_TRUE (canvas.keyPressed (typed (c))) << c;
    EXPECT_EQ (transport.tempoBpm(), 60.0) << "typing kept the chosen tempo";

    // Room for four seconds at 48 kHz, enough for three notes that start one second apart.
    vl::test::JackRecorder recorder ("vl-app-recorder", 48000 * 4);
    ASSERT_TRUE (recorder.ok());
    ASSERT_TRUE (recorder.connectFirstOutput());
    // Connected and armed before Play, so the first onset cannot be missed.
    recorder.arm();
    transport.onPlayPause();
    ASSERT_TRUE (vl::testing::pumpUntil ([&] { return recorder.recorded() >= recorder.data().size(); }, 30000));
    transport.onStop();
    const auto heard = gapsBetween (vl::test::soundOnsets (recorder.data(), recorder.recorded(), recorder.sampleRate()));
    // Three notes give two gaps. At the score's own 120 BPM they would be 0.5 seconds, not 1.
    ASSERT_EQ (heard.size(), 2u);
    for (const auto gap : heard)
        EXPECT_NEAR (gap, 1.0, 0.03);

    vl::test::TempFolder folder;
    files.push_back (folder / "practice.wav");
    content->menuItemSelected (static_cast<int> (vl::ui::MenuCommand::ExportWav), 3);
    double rate = 0.0;
    // The file brings its own sample rate, which may differ from the engine's, so its onsets are
    // worked out with that rate. Comparing gaps also leaves out any difference in the silence
    // before the first note.
    const auto bounced = leftChannelOf (folder / "practice.wav", rate);
    ASSERT_FALSE (bounced.empty());
    const auto written = gapsBetween (vl::test::soundOnsets (bounced, bounced.size(), rate));
    ASSERT_EQ (written.size(), 2u);
    for (std::size_t i = 0; i < written.size(); ++i)
        EXPECT_NEAR (written[i], heard[i], 0.03) << "the bounce agrees with what was heard";
    EXPECT_TRUE (messages.empty());
}
