// Bounces checked by tools no one here wrote: soxi, flac -t, sox stats, and numpy for pitch and onset.

#include "EngineTestSupport.h"

#include "support/SmallDisk.h"
#include "support/TempFolder.h"

#include "vl/audio/OfflineBounce.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>

namespace fs = std::filesystem;
using namespace vl::audio;
using vl::core::Rational;

using vl::test::SmallDisk;

namespace
{

// Keeps a path with spaces as one word for the shell.
std::string quoted (const fs::path& p) { return "'" + p.string() + "'"; }

/** stdout of a shell command, and whether it exited 0. */
std::pair<bool, std::string> shell (const std::string& command)
{
    std::string out;
    // Standard error is merged in because sox prints its stats there, and so that a failing tool's
    // message reaches the test output. A command run through here must therefore print nothing
    // extra if its output is parsed.
    FILE* pipe = ::popen ((command + " 2>&1").c_str(), "r");
    if (pipe == nullptr)
        return { false, {} };
    char buffer[4096];
    while (const auto got = std::fread (buffer, 1, sizeof buffer, pipe))
        out.append (buffer, got);
    // The pipe is read to its end before it is closed, so the command is never cut short. pclose
    // gives the wait status, which is 0 only for a normal exit with code 0.
    return { ::pclose (pipe) == 0, out };
}

std::string soxi (const std::string& flag, const fs::path& file)
{
    auto [ok, out] = shell ("soxi " + flag + " " + quoted (file));
    // Not an ASSERT, since the fatal macros can only be used in functions that return void.
    EXPECT_TRUE (ok) << out;
    // soxi ends its answer with a newline, which would break the exact comparisons with "44100"
    // and the like.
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
        // The first three words are the label and the next number is the Overall column, ahead of
        // the ones for each channel. Comparing all three words tells "RMS lev dB" from other lines
        // that start with RMS.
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
    // i / 2 picks the measure and i % 2 its first or second half. Note 3 is in measure 1 at offset
    // 1/2; with a whole note lasting 2 s, that is 2 + 1 = 3 s.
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
    // Added after the end of the last measure, so the two measures of the arpeggio bounce to 4.75
    // s.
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
        // The length follows the measures and not the last note, which ends at 3.5 s: 4.75 × 44100
        // is 209475 frames.
        EXPECT_EQ (result.frames, static_cast<std::uint64_t> (std::ceil ((4.0 + 0.75) * 44100.0)));

        EXPECT_EQ (soxi ("-r", file), "44100");
        EXPECT_EQ (soxi ("-c", file), "2");
        EXPECT_EQ (soxi ("-b", file), std::to_string (c.bits));
        EXPECT_EQ (soxi ("-s", file), std::to_string (result.frames));
        if (c.flac)
        {
            // Decodes the whole file and checks it against the checksum stored in it, writing no
            // output.
            const auto [ok, out] = shell ("flac -t -s " + quoted (file));
            EXPECT_TRUE (ok) << out;
        }
        const auto [peakDb, rmsDb] = soxLevels (file);
        // The result holds linear levels, so they are turned into decibels to compare with what
        // sox measures in the written file. This ties the reported numbers to the samples on disk.
        EXPECT_NEAR (peakDb, 20.0 * std::log10 (result.peak), 0.05);
        EXPECT_NEAR (rmsDb, 20.0 * std::log10 (result.rms), 0.05);
        EXPECT_LE (result.peak, 1.0);
        // Guards against a bounce that is valid in form but silent.
        EXPECT_GT (result.peak, 0.05);
    }

    // One render written both ways decodes to the same samples (decoded by sox into a folder of their own).
    vl::test::TempFolder decoded;
    const auto decode = [&] (const char* name) {
        const auto raw = decoded / (std::string (name) + ".raw");
        // Raw output has no header, so the bytes compared below are samples and nothing else.
        const auto [ok, out] = shell ("sox " + quoted (dir.path() / name) + " -t raw " + quoted (raw));
        EXPECT_TRUE (ok) << out;
        std::ifstream in (raw, std::ios::binary);
        return std::string (std::istreambuf_iterator<char> (in), std::istreambuf_iterator<char>());
    };
    const auto wav = decode ("a24.wav");
    const auto flac = decode ("a24.flac");
    // Two channels of 3 bytes for 209475 frames make 1256850 bytes.
    EXPECT_EQ (wav.size(), std::size_t { 2 * 3 } * static_cast<std::size_t> (std::ceil ((4.0 + 0.75) * 44100.0)));
    // Compared inside EXPECT_TRUE so that a failure does not print more than a megabyte of binary
    // data.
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

    // The numbers are start and end pairs, one window per note. The later ones open 0.1 s before
    // their note, so the onset lies inside the window, and each closes 0.05 s before its note
    // ends.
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
        // The tolerance of 0.3 percent is 1.3 Hz at A4, while the next semitone is about 6 percent
        // away.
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
    // With no measures only the tail is left: 0.75 × 44100 = 33075. One measure lasts 2 s, yet a
    // tail of 0 or NaN gives 2.1 s, so both become 0.1 s: 92610 frames at 44100 Hz and 100800 at
    // 48000. A rate of 0 falls back to 44100 and a depth of 32 bits to 16.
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
        // A score without notes renders to exact zeros, so the levels are compared without a
        // tolerance.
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

    // 7300 measures of 12 s are 87600 s, just over the 86400 s in a day.
    auto tooLong = vl::test::makeScore (7300); // 4/4 at 20 beats a minute: 12 s a measure, over 24 hours
    tooLong.metadata.tempoMap.front().bpm = 20.0;
    struct Case
    {
        const char* name;
        vl::core::Score score;
        double tail;
        std::string error;
    };
    // An infinite tail and a huge finite one are told apart by their messages: the first is not a
    // number of seconds at all, the second only breaks the limit.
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
    // A time signature with a zero denominator is reported by an exception and not through the
    // result, and it too must leave the file alone.
    EXPECT_THROW (exportScoreToWav (broken, file, options44k(), nullptr), std::invalid_argument);

    std::string content;
    std::getline (std::ifstream (file), content);
    EXPECT_EQ (content, "earlier bounce");
    // The single entry is the kept file, so the refused bounces left no temporary file behind.
    EXPECT_EQ (std::distance (fs::directory_iterator (dir.path()), fs::directory_iterator()), 1);

    const auto missing = dir.path() / "no such folder" / "out.flac";
    const auto result = exportScoreToFlac (arpeggio(), missing, options44k(), nullptr);
    EXPECT_FALSE (result.ok);
    // The missing parent folder is not created, and the message ends with the system's own reason.
    EXPECT_EQ (result.error, "Failed to open output audio file for writing: " + missing.string() + ": " + std::strerror (ENOENT));

    // A successful bounce replaces the file.
    ASSERT_TRUE (exportScoreToWav (arpeggio(), file, options44k(), nullptr).ok);
    EXPECT_EQ (soxi ("-r", file), "44100");
}

std::string fileBytes (const fs::path& file)
{
    std::ifstream in (file, std::ios::binary);
    return std::string (std::istreambuf_iterator<char> (in), std::istreambuf_iterator<char>());
}

// Counts the direct entries only, without going into subfolders.
std::size_t entriesIn (const fs::path& folder)
{
    return static_cast<std::size_t> (std::distance (fs::directory_iterator (folder), fs::directory_iterator()));
}

/** Four seconds of arpeggio with a longer tail: the bounce that no longer fits. */
BounceOptions longerBounce()
{
    auto options = options44k();
    // 6.5 s instead of 4.75 s, so this bounce needs more room than the earlier one it is meant to
    // replace.
    options.tailSeconds = 2.5;
    return options;
}

BounceResult bounceAs (bool flac, const fs::path& file, const BounceOptions& options)
{
    return flac ? exportScoreToFlac (arpeggio(), file, options, nullptr) : exportScoreToWav (arpeggio(), file, options, nullptr);
}

/** In a child process: a bounce under a file-size limit must fail; exit 0 when it did, with the
    system's reason in its text. */
[[noreturn]] void bounceUnderAFileSizeLimit (bool flac, const fs::path& file, std::uint64_t limitBytes)
{
    // By default this signal ends the process when a write goes over the limit. Once it is
    // ignored, the write fails with EFBIG and the bounce can report it.
    std::signal (SIGXFSZ, SIG_IGN);
    // The limit stays on the process for good, which is why this runs in a child that then exits.
    const rlimit limit { limitBytes, limitBytes };
    ::setrlimit (RLIMIT_FSIZE, &limit);
    const auto result = bounceAs (flac, file, longerBounce());
    std::exit (! result.ok && result.frames == 0 && result.error.find (std::strerror (EFBIG)) != std::string::npos ? 0 : 1);
}

TEST (Bounce, ANearlyFullDiskFailsLoudlyAndKeepsTheOldFile)
{
    vl::test::TempFolder dir;
    for (const bool flac : { false, true })
    {
        const std::string name = flac ? "out.flac" : "out.wav";
        SCOPED_TRACE (name);

        // How much the longer bounce needs, found on the ordinary disk.
        const auto reference = dir / ("reference-" + name);
        ASSERT_TRUE (bounceAs (flac, reference, longerBounce()).ok);
        // Rounded up, because a partly filled last page still takes a whole one.
        const auto needed = (fs::file_size (reference) + SmallDisk::pageSize - 1) / SmallDisk::pageSize;

        const SmallDisk disk (dir / "disk", 4 << 20);
        // Without a mounted small disk the test works in the ordinary folder and a file-size limit
        // in a child process stands in for the full disk.
        const auto folder = disk.isMounted() ? dir / "disk" : dir.path();
        const auto target = folder / name;
        ASSERT_TRUE (bounceAs (flac, target, options44k()).ok); // the earlier bounce to keep
        // Taken before the disk is filled. The old file's pages are then already in use, so the
        // free pages counted below are what the new bounce has while the old file still exists.
        const auto earlier = fileBytes (target);
        const auto entriesBefore = entriesIn (folder);

        // Keeps each shortfall below at least one page and smaller than the space needed, so the
        // unsigned subtractions cannot wrap.
        ASSERT_GE (needed, 8u);
        // One page too few makes the write fail near its end, half the pages much earlier, so both
        // late and early failures are covered.
        for (const std::uint64_t short_ : { std::uint64_t { 1 }, std::uint64_t { 3 }, needed / 4, needed / 2 })
        {
            SCOPED_TRACE (std::to_string (short_) + " pages too few");
            if (disk.isMounted())
            {
                const auto filler = folder / "filler";
                ASSERT_GT (disk.freePages(), needed);
                // With 1000 pages free, 280 needed and a shortfall of 3, the filler takes 723 and
                // leaves 277. The temporary stream closes with this statement, so the next line
                // counts the pages after the data has been written.
                std::ofstream (filler, std::ios::binary) << std::string ((disk.freePages() - needed + short_) * SmallDisk::pageSize, 'x');
                ASSERT_EQ (disk.freePages(), needed - short_);
                const auto result = bounceAs (flac, target, longerBounce());
                EXPECT_FALSE (result.ok);
                EXPECT_EQ (result.frames, 0u);
                EXPECT_NE (result.error.find (std::strerror (ENOSPC)), std::string::npos) << result.error;
                // Removed before the entries are counted, since it would be one too many, and to
                // give the next round its space back.
                fs::remove (filler);
            }
            else
                EXPECT_EXIT (bounceUnderAFileSizeLimit (flac, target, (needed - short_) * SmallDisk::pageSize),
                             ::testing::ExitedWithCode (0), "");

            EXPECT_TRUE (fileBytes (target) == earlier) << "the earlier bounce was changed";
            EXPECT_EQ (entriesIn (folder), entriesBefore) << "a temporary file was left behind";
            // The kept file is also decoded from start to end, by flac's own test or by sox with
            // no output file.
            const auto [ok, out] = shell ((flac ? "flac -t -s " : "sox -V1 ") + quoted (target) + (flac ? "" : " -n"));
            EXPECT_TRUE (ok) << out;
        }

        // With the room it needs the same bounce replaces the file, and decodes.
        ASSERT_TRUE (bounceAs (flac, target, longerBounce()).ok);
        // Bouncing the same score twice must give identical bytes, so nothing that varies between
        // runs may get into the file.
        EXPECT_TRUE (fileBytes (target) == fileBytes (reference));
        const auto [ok, out] = shell ((flac ? "flac -t -s " : "sox -V1 ") + quoted (target) + (flac ? "" : " -n"));
        EXPECT_TRUE (ok) << out;
    }
}

TEST (Bounce, TargetsAreTreatedAsEveryOtherSaveTreatsThem)
{
    vl::test::TempFolder dir;
    // A link is followed: the file it names gets the bounce, the link stays a link.
    const auto real = dir / "real.flac";
    std::ofstream (real) << "earlier";
    const auto link = dir / "link.flac";
    fs::create_symlink (real, link);
    ASSERT_TRUE (exportScoreToFlac (arpeggio(), link, options44k(), nullptr).ok);
    // Replacing the link itself with a new file would leave the real one holding its old text.
    EXPECT_TRUE (fs::is_symlink (link));
    EXPECT_EQ (soxi ("-r", real), "44100");

    // A FIFO, a link to a device and a folder are refused and stay what they are.
    const auto fifo = dir / "fifo.wav";
    // Opening a FIFO for writing normally blocks until a reader appears. There is none here, so
    // the target has to be refused without such a wait.
    ASSERT_EQ (::mkfifo (fifo.c_str(), 0600), 0);
    const auto device = dir / "device.wav";
    fs::create_symlink ("/dev/null", device);
    const auto folder = dir / "folder.wav";
    fs::create_directory (folder);
    // The device is reached through a link, so the refusal must depend on what the link leads to
    // and not on the link itself.
    const std::pair<fs::path, std::string> refused[] = { { fifo, "not a regular file" },
                                                         { device, "not a regular file" },
                                                         { folder, std::strerror (EISDIR) } };
    for (const auto& [target, reason] : refused)
    {
        SCOPED_TRACE (target);
        const auto result = exportScoreToWav (arpeggio(), target, options44k(), nullptr);
        EXPECT_FALSE (result.ok);
        // The message names the path as the caller gave it, so for the device it shows the link.
        EXPECT_EQ (result.error, "Failed to open output audio file for writing: " + target.string() + ": " + reason);
    }
    EXPECT_TRUE (fs::is_fifo (fifo));
    EXPECT_TRUE (fs::is_symlink (device));
    // Putting a finished file in place of the link's target would have turned the device into a
    // regular file.
    EXPECT_TRUE (fs::is_character_file ("/dev/null"));
    EXPECT_TRUE (fs::is_directory (folder));
    // The real file, its link, the FIFO, the device link and the folder: no temporary file remains
    // from the refused bounces or the successful one.
    EXPECT_EQ (entriesIn (dir.path()), 5u);
}

} // namespace
