#pragma once
// An archive of named entries built in memory, for tests that craft archives entry by entry.

#include "vl/io/ZipArchive.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace vl::test
{

inline std::vector<std::uint8_t> zipOf (const std::vector<std::pair<std::string, std::string>>& entries)
{
    vl::core::ZipWriterGuard writer;
    for (const auto& [name, bytes] : entries)
        EXPECT_TRUE (writer.add (name, bytes));
    const auto archive = writer.finish().value();
    std::vector<std::uint8_t> bytes (archive.size());
    std::memcpy (bytes.data(), archive.data(), archive.size());
    return bytes;
}

} // namespace vl::test
