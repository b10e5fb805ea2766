// Bounces checked by tools no one here wrote: soxi, flac -t, sox stats, and numpy for pitch and onset.

#include "EngineTestSupport.h"

#include "support/TempFolder.h"

#include "vl/audio/OfflineBounce.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>

namespace fs = std::filesystem;
using namespace vl::audio;
using vl::core::Rational;

namespace
{

std::string quoted (const fs::path& p) { return "'" + p.string() + "'"; }

/** stdout of a shell command, and whether it exited 0. */
std::pair<bool, std::string> shell (const std::string& command)
{
    std::string out;
    FILE* pipe = ::popen ((command + " 2>&1").c_str(), "r");
    if (pipe == nullptr)
        return { false, {} };
    char buffer[4096];
    while (const auto got = std::fread (buffer, 1, sizeof buffer, pipe))
        out.append (buffer, got);
    return { ::pclose (pipe) == 0, out };
}

std::string soxi (const std::string& flag, const fs::path& file)
{
    auto [ok, out] = shell ("soxi " + flag + " " + quoted (file));
    EXPECT_TRUE (ok) << out;
    while (! out.empty() && (out.back() == '\n' || out.back() == ' '))
        out.pop_back();
    return out;
}

/** "Pk lev dB" and "RMS lev dB" of the Overall column of sox stats. */
std::pair<double, double> soxLevels (const fs::path& file)
{
    const auto [ok, out] = shell ("sox " + quoted (file) + " -n stats");
    EXPECT_TRUE (ok) << out;
    double peak = 0.0, rms = 0.0;
    std::istringstream lines (out);
    for (std::string line; std::getline (lines, line);)
    {
        std::istringstream fields (line);
        std::string a, b, c;
        fields >> a >> b >> c;
        double value = 0.0;
        if (a == "Pk" && b == "lev" && c == "dB" && fields >> value)
            peak = value;
        if (a == "RMS" && b == "lev" && c == "dB" && fields >> value)
            rms = value;
    }
    return { peak, rms };
}

/** Four quarter notes A4, C#5, E5, A5 at 0, 1, 2 and 3 s (quarter = 120), rests between. */
vl::core::Score arpeggio()
{
    auto score = vl::test::makeScore (2);
    const char* pitches[] = { "A4", "C#5", "E5", "A5" };
    for (int i = 0; i < 4; ++i)
        vl::test::addNote (vl::test::voiceOf (score, static_cast<std::size_t> (i / 2)), Rational (i % 2, 2), pitches[i],
                           Rational (1, 4));
    return score;
}

BounceOptions options44k (int bits = 16)
{
    BounceOptions options;
    options.sampleRate = 44100.0;
    options.bitsPerSample = bits;
    options.tailSeconds = 0.75;
    return options;
}

TEST (Bounce, WavAndFlacPassTheToolChecks)
{
    struct Case
    {
        const char* name;
        bool flac;
        int bits;
    };
    vl::test::TempFolder dir;
    for (const Case c : { Case { "a16.wav", false, 16 }, Case { "a24.wav", false, 24 }, Case { "a16.flac", true, 16 },
                          Case { "a24.flac", true, 24 } })
    {
        SCOPED_TRACE (c.name);
        const auto file = dir.path() / c.name;
        const auto result = c.flac ? exportScoreToFlac (arpeggio(), file, options44k (c.bits), nullptr)
                                   : exportScoreToWav (arpeggio(), file, options44k (c.bits), nullptr);
        ASSERT_TRUE (result.ok) << result.error;
        EXPECT_EQ (result.error, "");
        EXPECT_EQ (result.frames, static_cast<std::uint64_t> (std::ceil ((4.0 + 0.75) * 44100.0)));

        EXPECT_EQ (soxi ("-r", file), "44100");
        EXPECT_EQ (soxi ("-c", file), "2");
        EXPECT_EQ (soxi ("-b", file), std::to_string (c.bits));
        EXPECT_EQ (soxi ("-s", file), std::to_string (result.frames));
        if (c.flac)
        {
            const auto [ok, out] = shell ("flac -t -s " + quoted (file));
            EXPECT_TRUE (ok) << out;
        }
        const auto [peakDb, rmsDb] = soxLevels (file);
        EXPECT_NEAR (peakDb, 20.0 * std::log10 (result.peak), 0.05);
        EXPECT_NEAR (rmsDb, 20.0 * std::log10 (result.rms), 0.05);
        EXPECT_LE (result.peak, 1.0);
        EXPECT_GT (result.peak, 0.05);
    }

    // One render written both ways decodes to the same samples (decoded by sox into a folder of their own).
    vl::test::TempFolder decoded;
    const auto decode = [&] (const char* name) {
        const auto raw = decoded / (std::string (name) + ".raw");
        const auto [ok, out] = shell ("sox " + quoted (dir.path() / name) + " -t raw " + quoted (raw));
        EXPECT_TRUE (ok) << out;
        std::ifstream in (raw, std::ios::binary);
        return std::string (std::istreambuf_iterator<char> (in), std::istreambuf_iterator<char>());
    };
    const auto wav = decode ("a24.wav");
    const auto flac = decode ("a24.flac");
    EXPECT_EQ (wav.size(), std::size_t { 2 * 3 } * static_cast<std::size_t> (std::ceil ((4.0 + 0.75) * 44100.0)));
    EXPECT_TRUE (wav == flac) << "the two decodes differ";
    // Only the bounces are left in the folder: no temporary files.
    EXPECT_EQ (std::distance (fs::directory_iterator (dir.path()), fs::directory_iterator()), 4);
}

TEST (Bounce, NotesSoundAtTheirPitchAndOnset)
{
    vl::test::TempFolder dir;
    const auto file = dir.path() / "arpeggio.wav";
    auto options = options44k();
    options.tempoBpm = 120.0;
    const auto result = exportScoreToWav (arpeggio(), file, options, nullptr);
    ASSERT_TRUE (result.ok) << result.error;

    const auto [ok, out] = shell (std::string ("/usr/bin/python3 ") + VL_BOUNCE_CHECK_SCRIPT + " " + quoted (file)
                                  + " 0 0.45 0.9 1.45 1.9 2.45 2.9 3.45");
    ASSERT_TRUE (ok) << out;
    const auto windows = nlohmann::json::parse (out);
    const double onsets[] = { 0.0, 1.0, 2.0, 3.0 };
    const double frequencies[] = { 440.0, 554.37, 659.26, 880.0 };
    ASSERT_EQ (windows.size(), 4u);
    for (std::size_t i = 0; i < 4; ++i)
    {
        EXPECT_NEAR (windows[i]["onset"].get<double>(), onsets[i], 0.01) << i;
        EXPECT_NEAR (windows[i]["frequency"].get<double>(), frequencies[i], frequencies[i] * 0.003) << i;
    }
}

TEST (Bounce, FrameCountsRateAndBitsFollowTheOptions)
{
    struct Case
    {
        const char* name;
        std::size_t measures;
        double rate;
        int bits;
        double tail;
        std::uint64_t frames;
        const char* soxRate;
        const char* soxBits;
    };
    vl::test::TempFolder dir;
    for (const Case c : { Case { "empty", 0, 44100.0, 16, 0.75, 33075, "44100", "16" },
                          Case { "tail0", 1, 44100.0, 16, 0.0, 92610, "44100", "16" },
                          Case { "rate0", 1, 0.0, 32, 0.0, 92610, "44100", "16" },
                          Case { "nanTail", 1, 48000.0, 24, std::nan (""), 100800, "48000", "24" } })
    {
        SCOPED_TRACE (c.name);
        const auto file = dir.path() / (std::string (c.name) + ".wav");
        BounceOptions options;
        options.sampleRate = c.rate;
        options.bitsPerSample = c.bits;
        options.tailSeconds = c.tail;
        const auto result = exportScoreToWav (vl::test::makeScore (c.measures), file, options, nullptr);
        ASSERT_TRUE (result.ok) << result.error;
        EXPECT_EQ (result.frames, c.frames);
        EXPECT_EQ (result.peak, 0.0);
        EXPECT_EQ (result.rms, 0.0);
        EXPECT_EQ (soxi ("-s", file), std::to_string (c.frames));
        EXPECT_EQ (soxi ("-r", file), c.soxRate);
        EXPECT_EQ (soxi ("-b", file), c.soxBits);
    }
}

TEST (Bounce, FailuresLeaveAnExistingFileAsItWas)
{
    vl::test::TempFolder dir;
    const auto file = dir.path() / "keep.wav";
    std::ofstream (file) << "earlier bounce";

    auto tooLong = vl::test::makeScore (7300); // 4/4 at 20 beats a minute: 12 s a measure, over 24 hours
    tooLong.metadata.tempoMap.front().bpm = 20.0;
    struct Case
    {
        const char* name;
        vl::core::Score score;
        double tail;
        std::string error;
    };
    const Case cases[] = {
        { "over 24 hours", tooLong, 0.75, "Bounce length exceeds the limit of 24 hours." },
        { "endless tail", arpeggio(), std::numeric_limits<double>::infinity(), "Bounce length is not a finite number of seconds." },
        { "huge tail", arpeggio(), 1e12, "Bounce length exceeds the limit of 24 hours." },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto options = options44k();
        options.tailSeconds = c.tail;
        const auto result = exportScoreToWav (c.score, file, options, nullptr);
        EXPECT_FALSE (result.ok);
        EXPECT_EQ (result.error, c.error);
        EXPECT_EQ (result.frames, 0u);
    }

    auto broken = arpeggio();
    broken.parts[0].staves[0].measures[0].timeSignature = vl::core::TimeSignature { 4, 0 };
    EXPECT_THROW (exportScoreToWav (broken, file, options44k(), nullptr), std::invalid_argument);

    std::string content;
    std::getline (std::ifstream (file), content);
    EXPECT_EQ (content, "earlier bounce");
    EXPECT_EQ (std::distance (fs::directory_iterator (dir.path()), fs::directory_iterator()), 1);

    const auto missing = dir.path() / "no such folder" / "out.flac";
    const auto result = exportScoreToFlac (arpeggio(), missing, options44k(), nullptr);
    EXPECT_FALSE (result.ok);
    EXPECT_EQ (result.error, "Failed to open output audio file for writing: " + missing.string());

    // A successful bounce replaces the file.
    ASSERT_TRUE (exportScoreToWav (arpeggio(), file, options44k(), nullptr).ok);
    EXPECT_EQ (soxi ("-r", file), "44100");
}

} // namespace
