#include "vl/io/AtomicFile.h"

#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <fstream>

namespace fs = std::filesystem;

namespace
{
std::string contents (const fs::path& path)
{
    std::string out;
    EXPECT_TRUE (vl::io::readWholeFile (path, out));
    return out;
}

std::size_t entriesIn (const fs::path& folder)
{
    return static_cast<std::size_t> (std::distance (fs::directory_iterator (folder), fs::directory_iterator()));
}
} // namespace

TEST (AtomicFile, ReplacesTheTargetAndLeavesNoTemporaryFile)
{
    vl::test::TempFolder folder;
    const auto target = folder / "score.vlsc";
    ASSERT_TRUE (vl::io::writeFileAtomically (target, std::string_view ("first")));
    ASSERT_TRUE (vl::io::writeFileAtomically (target, std::string_view ("second, longer")));
    EXPECT_EQ (contents (target), "second, longer");
    EXPECT_EQ (entriesIn (folder.path()), 1u);
}

TEST (AtomicFile, AFailedWriteKeepsTheLastGoodCopy)
{
    vl::test::TempFolder folder;
    // A folder in the target's place is refused before any temporary file is made.
    const auto target = folder / "blocked";
    fs::create_directory (target);
    std::ofstream (target / "inside.txt") << "kept";

    std::string error;
    EXPECT_FALSE (vl::io::writeFileAtomically (target, std::string_view ("new"), &error));
    EXPECT_FALSE (error.empty());
    EXPECT_EQ (contents (target / "inside.txt"), "kept");
    EXPECT_EQ (entriesIn (folder.path()), 1u);

    EXPECT_FALSE (vl::io::writeFileAtomically (folder / "missing-folder/x.txt", std::string_view ("x")));
}
