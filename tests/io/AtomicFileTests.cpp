/*
 * Checks that file writes replace their target whole or leave it as it was, using real files in a
 * temporary folder. Each test looks at both the target's contents and the number of entries in the
 * folder, so a leftover temporary file is noticed. A counting replacement for umask() lets one
 * test prove that the writer learns the mask without setting it. The rest cover failed writes,
 * seeking, dropped writers and targets that are not regular files.
 */
#include "vl/io/AtomicFile.h"

#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <dlfcn.h>
#include <fstream>
#include <sys/stat.h>

namespace fs = std::filesystem;

namespace
{
std::atomic<int> umaskCalls { 0 };
}

// Counts every change of the process mask made from this program: setting it is the only way
// to read it through umask(), and a changed mask is seen by every thread creating files meanwhile.
extern "C" mode_t umask (mode_t mask)
{
    using Real = mode_t (*) (mode_t);
    // RTLD_NEXT finds the definition that comes after this one, the C library's own; a plain call
    // to umask here would call itself. The static keeps the lookup to one.
    static const auto real = reinterpret_cast<Real> (::dlsym (RTLD_NEXT, "umask"));
    ++umaskCalls;
    return real (mask);
}

namespace
{
std::string contents (const fs::path& path)
{
    std::string out;
    EXPECT_TRUE (vl::io::readWholeFile (path, out));
    return out;
}

// Counts direct entries only, so a folder with files inside is one entry.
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

    // The parent folder does not exist, and the call is made without an error string, which is
    // optional.
    EXPECT_FALSE (vl::io::writeFileAtomically (folder / "missing-folder/x.txt", std::string_view ("x")));
}

TEST (AtomicFile, NewFilesFollowTheUmaskWithoutTheMaskEverBeingChanged)
{
    vl::test::TempFolder folder;
    // The expected modes are 0644 for 022, 0600 for 077 and 0666 for 0.
    for (const mode_t mask : { mode_t (022), mode_t (077), mode_t (0) })
    {
        SCOPED_TRACE (mask);
        const auto old = ::umask (mask);
        // Read after the test's own umask call, which is counted too, and compared before the old
        // mask is put back.
        const int callsBefore = umaskCalls.load();
        EXPECT_EQ (vl::io::currentUmask(), mask);
        const auto target = folder / ("new-" + std::to_string (mask));
        ASSERT_TRUE (vl::io::writeFileAtomically (target, std::string_view ("x")));
        EXPECT_EQ (umaskCalls.load(), callsBefore);
        struct stat info {};
        ASSERT_EQ (::stat (target.c_str(), &info), 0);
        EXPECT_EQ (info.st_mode & 0777, 0666 & ~mask);
        ::umask (old);
    }
}

TEST (AtomicFile, AStreamedWriteWithSeeksIsPutInPlaceOnlyOnCommit)
{
    vl::test::TempFolder folder;
    const auto target = folder / "out.bin";
    std::ofstream (target) << "old";
    {
        vl::io::AtomicFileWriter file (target);
        ASSERT_TRUE (file.isOpen());
        // The four dots hold the place of a header: seeking back to 0 and writing "head" over them
        // gives "headbody".
        ASSERT_TRUE (file.write ("....body", 8));
        ASSERT_TRUE (file.seek (0));
        ASSERT_TRUE (file.write ("head", 4));
        EXPECT_EQ (contents (target), "old");
        // dropped without commit: the temporary file goes, the old file stays
    }
    EXPECT_EQ (contents (target), "old");
    EXPECT_EQ (entriesIn (folder.path()), 1u);

    vl::io::AtomicFileWriter file (target);
    ASSERT_TRUE (file.write ("....body", 8) && file.seek (0) && file.write ("head", 4));
    // The position is where the next write goes, 4 after the rewritten header, and not the 8 bytes
    // written in all. The commit must still keep the bytes beyond it.
    EXPECT_EQ (file.position(), 4u);
    ASSERT_TRUE (file.commit());
    EXPECT_EQ (contents (target), "headbody");
    EXPECT_EQ (entriesIn (folder.path()), 1u);
}

TEST (AtomicFile, NonRegularTargetsAreRefusedWithTheirReason)
{
    vl::test::TempFolder folder;
    const auto fifo = folder / "fifo";
    ASSERT_EQ (::mkfifo (fifo.c_str(), 0600), 0);
    const auto device = folder / "device";
    // The link itself is harmless to replace, but it leads to a character device, so the refusal
    // depends on following it.
    fs::create_symlink ("/dev/null", device);
    for (const auto& target : { fifo, device })
    {
        SCOPED_TRACE (target);
        vl::io::AtomicFileWriter file (target);
        EXPECT_FALSE (file.isOpen());
        EXPECT_EQ (file.failureKind(), vl::io::AtomicWriteFailure::cannotCreate);
        EXPECT_EQ (file.reason(), "not a regular file");
        EXPECT_FALSE (file.write ("x", 1));
        EXPECT_FALSE (file.commit());
    }
    // Both targets are still what they were, and two entries mean that no temporary file was made
    // beside them.
    EXPECT_TRUE (fs::is_fifo (fifo));
    EXPECT_TRUE (fs::is_symlink (device));
    EXPECT_EQ (entriesIn (folder.path()), 2u);
}
