#pragma once
// Archives whose entries inflate to far more than a test should hold: each entry is given as runs
// of repeated text and deflated run by run, so that only the archive is ever in memory.

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace vl::test
{

/** A piece of an entry's text: text, times over. */
struct TextRun
{
    std::string text;
    std::size_t times = 1;
};

using RunsEntry = std::pair<std::string, std::vector<TextRun>>;

namespace zipruns
{
inline void put16 (std::vector<std::uint8_t>& out, unsigned value)
{
    out.push_back (static_cast<std::uint8_t> (value));
    out.push_back (static_cast<std::uint8_t> (value >> 8));
}

inline void put32 (std::vector<std::uint8_t>& out, std::uint32_t value)
{
    put16 (out, value & 0xFFFFu);
    put16 (out, value >> 16);
}

struct Deflated
{
    std::vector<std::uint8_t> bytes;
    std::uint32_t crc = 0;
    std::uint64_t size = 0;
};

inline Deflated deflateRuns (const std::vector<TextRun>& runs)
{
    Deflated result;
    z_stream stream {};
    EXPECT_EQ (deflateInit2 (&stream, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY), Z_OK);
    std::vector<std::uint8_t> out (1 << 16);
    const auto feed = [&] (const std::string& block, int flush) {
        stream.next_in = reinterpret_cast<Bytef*> (const_cast<char*> (block.data()));
        stream.avail_in = static_cast<uInt> (block.size());
        result.crc = static_cast<std::uint32_t> (crc32 (result.crc, stream.next_in, stream.avail_in));
        result.size += block.size();
        do
        {
            stream.next_out = out.data();
            stream.avail_out = static_cast<uInt> (out.size());
            (void) deflate (&stream, flush);
            result.bytes.insert (result.bytes.end(), out.data(), out.data() + (out.size() - stream.avail_out));
        } while (stream.avail_out == 0);
    };
    for (const auto& run : runs)
    {
        // Whole copies of the text, about a MiB at a time.
        const auto perBlock = std::max<std::size_t> (1, std::min (run.times, (std::size_t { 1 } << 20) / std::max<std::size_t> (1, run.text.size())));
        std::string block;
        for (std::size_t i = 0; i < perBlock; ++i)
            block += run.text;
        std::size_t left = run.times;
        for (; left >= perBlock; left -= perBlock)
            feed (block, Z_NO_FLUSH);
        feed (block.substr (0, left * run.text.size()), Z_NO_FLUSH);
    }
    feed ({}, Z_FINISH);
    deflateEnd (&stream);
    EXPECT_LT (result.size, std::uint64_t { 1 } << 32) << "no ZIP64 here";
    return result;
}
} // namespace zipruns

/** The archive of the entries, each deflated; sizes and CRCs as a ZIP writer would give them. */
inline std::vector<std::uint8_t> zipOfRuns (const std::vector<RunsEntry>& entries)
{
    using namespace zipruns;
    std::vector<std::uint8_t> archive, central;
    constexpr unsigned dosDate = (1 << 5) | 1; // 1 January 1980
    for (const auto& [name, runs] : entries)
    {
        const auto data = deflateRuns (runs);
        const auto offset = static_cast<std::uint32_t> (archive.size());
        const auto header = [&] (std::vector<std::uint8_t>& out, bool inCentral) {
            put32 (out, inCentral ? 0x02014b50u : 0x04034b50u);
            if (inCentral)
                put16 (out, 20); // made by
            put16 (out, 20);     // needed
            put16 (out, 0);      // flags
            put16 (out, 8);      // deflated
            put16 (out, 0);
            put16 (out, dosDate);
            put32 (out, data.crc);
            put32 (out, static_cast<std::uint32_t> (data.bytes.size()));
            put32 (out, static_cast<std::uint32_t> (data.size));
            put16 (out, static_cast<unsigned> (name.size()));
            put16 (out, 0); // extra
            if (inCentral)
            {
                put16 (out, 0); // comment
                put16 (out, 0); // disk
                put16 (out, 0); // internal attributes
                put32 (out, 0); // external attributes
                put32 (out, offset);
            }
            out.insert (out.end(), name.begin(), name.end());
        };
        header (archive, false);
        archive.insert (archive.end(), data.bytes.begin(), data.bytes.end());
        header (central, true);
    }
    const auto centralOffset = static_cast<std::uint32_t> (archive.size());
    archive.insert (archive.end(), central.begin(), central.end());
    put32 (archive, 0x06054b50u);
    put16 (archive, 0);
    put16 (archive, 0);
    put16 (archive, static_cast<unsigned> (entries.size()));
    put16 (archive, static_cast<unsigned> (entries.size()));
    put32 (archive, static_cast<std::uint32_t> (central.size()));
    put32 (archive, centralOffset);
    put16 (archive, 0);
    return archive;
}

} // namespace vl::test
