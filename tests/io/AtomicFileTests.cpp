/*
 * Checks that a save either replaces its target completely or leaves it as it was, with no
 * temporary file behind. The tests drive the one-call write and the streaming writer, then read
 * the folder back to see what another program would find. To watch and steer the system calls
 * underneath, the program defines its own umask, open and open64, which count or refuse calls
 * through two shared atomics and hand the rest on to the C library. The last test forks real
 * writers and kills them at random moments.
 */
#include "vl/io/AtomicFile.h"

#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdarg>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <fstream>
#include <iostream>
#include <random>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace
{
// Counts the tests' own calls too, so a test has to read it after setting its mask and compare
// from there.
std::atomic<int> umaskCalls { 0 };
/** While not 0, every open of an unnamed file fails with this error, as on a filesystem without them. */
std::atomic<int> unnamedFilesRefusedWith { 0 };

// Shared by both wrappers; name selects which library function finally gets the call.
int openPassingOn (const char* name, const char* path, int flags, std::va_list args)
{
    using Real = int (*) (const char*, int, ...);
    // O_TMPFILE contains the bit of O_DIRECTORY, so it has to be compared as a whole; a plain
    // folder open would match a simple bit test. Only these two flags come with a mode argument,
    // and reading one that was not passed is undefined.
    const bool hasMode = (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE;
    const auto mode = hasMode ? static_cast<mode_t> (va_arg (args, int)) : mode_t (0);
    if ((flags & O_TMPFILE) == O_TMPFILE && unnamedFilesRefusedWith != 0)
    {
        // Fails the way the system call would, with -1 and errno set, so the caller takes its
        // ordinary error path.
        errno = unnamedFilesRefusedWith;
        return -1;
    }
    // RTLD_NEXT finds the next definition after this program's own. Calling open() by name here
    // would come back to the wrapper and never end.
    return reinterpret_cast<Real> (::dlsym (RTLD_NEXT, name)) (path, flags, mode);
}
} // namespace

// Counts every change of the process mask made from this program: setting it is the only way
// to read it through umask(), and a changed mask is seen by every thread creating files meanwhile.
extern "C" mode_t umask (mode_t mask)
{
    using Real = mode_t (*) (mode_t);
    static const auto real = reinterpret_cast<Real> (::dlsym (RTLD_NEXT, "umask"));
    ++umaskCalls;
    return real (mask);
}

extern "C" int open (const char* path, int flags, ...)
{
    std::va_list args;
    va_start (args, flags);
    const int fd = openPassingOn ("open", path, flags, args);
    va_end (args);
    return fd;
}

// On Linux, a build with 64-bit file offsets can turn open() into open64(), so both names are
// wrapped and a refusal works for either.
extern "C" int open64 (const char* path, int flags, ...)
{
    std::va_list args;
    va_start (args, flags);
    const int fd = openPassingOn ("open64", path, flags, args);
    va_end (args);
    return fd;
}

namespace
{
// A failed read is recorded as a test failure, and the string is returned all the same so the
// caller can go on.
std::string contents (const fs::path& path)
{
    std::string out;
    EXPECT_TRUE (vl::io::readWholeFile (path, out));
    return out;
}

// Counts hidden files as well, so a temporary file whose name starts with a dot cannot go
// unnoticed.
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
    // The second write finds an existing target, so this covers replacing a file as well as
    // creating one.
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

    // A missing parent folder makes the write fail. This call also leaves out the optional error
    // string.
    EXPECT_FALSE (vl::io::writeFileAtomically (folder / "missing-folder/x.txt", std::string_view ("x")));
}

TEST (AtomicFile, NewFilesFollowTheUmaskWithoutTheMaskEverBeingChanged)
{
    vl::test::TempFolder folder;
    for (const mode_t mask : { mode_t (022), mode_t (077), mode_t (0) })
    {
        SCOPED_TRACE (mask);
        const auto old = ::umask (mask);
        // Taken after the mask has been set, since that call went through the counting wrapper
        // itself.
        const int callsBefore = umaskCalls.load();
        EXPECT_EQ (vl::io::currentUmask(), mask);
        const auto target = folder / ("new-" + std::to_string (mask));
        ASSERT_TRUE (vl::io::writeFileAtomically (target, std::string_view ("x")));
        EXPECT_EQ (umaskCalls.load(), callsBefore);
        struct stat info {};
        ASSERT_EQ (::stat (target.c_str(), &info), 0);
        // A new file gets 0666 without the mask's bits: 022 gives 0644, 077 gives 0600 and 0 gives
        // 0666.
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
        // The dots hold the place of a header that is filled in later, after a seek back to the
        // start.
        ASSERT_TRUE (file.write ("....body", 8));
        ASSERT_TRUE (file.seek (0));
        ASSERT_TRUE (file.write ("head", 4));
        EXPECT_EQ (contents (target), "old");
        // dropped without commit: the temporary file goes, the old file stays
    }
    EXPECT_EQ (contents (target), "old");
    EXPECT_EQ (entriesIn (folder.path()), 1u);

    // The same writes again, this time committed, which shows that the dropped writer left nothing
    // in the way of the next one.
    vl::io::AtomicFileWriter file (target);
    ASSERT_TRUE (file.write ("....body", 8) && file.seek (0) && file.write ("head", 4));
    // The position follows the last write and not the file's length: 4 after the header, although
    // 8 bytes are in the file.
    EXPECT_EQ (file.position(), 4u);
    ASSERT_TRUE (file.commit());
    EXPECT_EQ (contents (target), "headbody");
    EXPECT_EQ (entriesIn (folder.path()), 1u);
}

TEST (AtomicFile, CopiesFromAnOpenFileBetweenWritesAndKeepsTheOldFileWhenACopyFails)
{
    vl::test::TempFolder folder;
    const auto target = folder / "out.bin";
    const auto sourcePath = folder / "source.bin";
    // Larger than one piece of the copy, and of no round size.
    std::string source ((3 << 20) + 12345, '\0');
    // The fixed seed gives the same bytes in every run, so a failure can be repeated.
    std::mt19937 random (7);
    for (auto& c : source)
        c = static_cast<char> (random());
    std::ofstream (sourcePath, std::ios::binary) << source;
    std::ofstream (target) << "old";
    const int fd = ::open (sourcePath.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE (fd, 0);
    // Moves the source away from its start, so that a copy that read from or changed the
    // descriptor's own position would show up in the checks below.
    ASSERT_EQ (::lseek (fd, 17, SEEK_SET), 17);
    {
        vl::io::AtomicFileWriter file (target);
        ASSERT_TRUE (file.write ("head", 4));
        ASSERT_TRUE (file.copyFrom (fd, 5, (5 << 19) + 1));
        ASSERT_TRUE (file.write ("mid", 3));
        ASSERT_TRUE (file.copyFrom (fd, 0, 10));
        // A copy of no bytes succeeds and adds nothing.
        ASSERT_TRUE (file.copyFrom (fd, 0, 0));
        ASSERT_TRUE (file.copyFrom (fd, source.size() - 3, 3));
        // 4 + 2621441 + 3 + 10 + 3 = 2621461 bytes; the empty copy does not count.
        EXPECT_EQ (file.position(), 4u + (5u << 19) + 1 + 3 + 10 + 3);
        EXPECT_EQ (contents (target), "old");
        ASSERT_TRUE (file.commit());
    }
    const auto expected = "head" + source.substr (5, (5 << 19) + 1) + "mid" + source.substr (0, 10)
                          + source.substr (source.size() - 3);
    const auto written = contents (target);
    // Not printed: megabytes of noise.
    EXPECT_TRUE (written == expected) << written.size() << " bytes, not the " << expected.size() << " expected";
    EXPECT_EQ (::lseek (fd, 0, SEEK_CUR), 17) << "the source's own position moved";

    const int writeOnly = ::open (sourcePath.c_str(), O_WRONLY | O_CLOEXEC);
    const int folderFd = ::open (folder.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE (writeOnly, 0);
    ASSERT_GE (folderFd, 0);
    // Each row has one reason to fail. The first starts 10 bytes before the source's end and asks
    // for 11, so one byte is lacking after a partly successful copy.
    const struct
    {
        const char* what;
        int fd;
        std::uint64_t offset, length;
        const char* reason;
    } failures[] = {
        { "a source that ends early", fd, source.size() - 10, 11, "the source ended early" },
        { "a range past the source's end", fd, source.size() + 1, 1, "the source ended early" },
        { "a source open only for writing", writeOnly, 0, 1, std::strerror (EBADF) },
        { "a folder", folderFd, 0, 1, std::strerror (EISDIR) },
        { "no file", -1, 0, 1, std::strerror (EBADF) },
    };
    const auto good = contents (target);
    for (const auto& f : failures)
    {
        SCOPED_TRACE (f.what);
        vl::io::AtomicFileWriter file (target);
        // Something is written before the copy fails, so that a half-made file exists that must
        // not reach the target.
        ASSERT_TRUE (file.write ("new", 3));
        EXPECT_FALSE (file.copyFrom (f.fd, f.offset, f.length));
        EXPECT_EQ (file.failureKind(), vl::io::AtomicWriteFailure::cannotWrite);
        EXPECT_EQ (file.error(), "cannot copy into " + target.string() + ": " + f.reason);
        // the failure is kept
        EXPECT_FALSE (file.write ("more", 4));
        // This range is valid and would succeed in a fresh writer. It fails because the writer has
        // already failed once.
        EXPECT_FALSE (file.copyFrom (fd, 0, 1));
        EXPECT_FALSE (file.commit());
        EXPECT_EQ (contents (target), good);
        // Counted while the failed writer still exists: only source.bin and out.bin may be in the
        // folder.
        EXPECT_EQ (entriesIn (folder.path()), 2u);
    }
    ::close (folderFd);
    ::close (writeOnly);
    ::close (fd);
}

TEST (AtomicFile, NonRegularTargetsAreRefusedWithTheirReason)
{
    vl::test::TempFolder folder;
    const auto fifo = folder / "fifo";
    ASSERT_EQ (::mkfifo (fifo.c_str(), 0600), 0);
    const auto device = folder / "device";
    // The link itself is a harmless entry, but it leads to a device, so the target has to be
    // judged by what it points to.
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
    // A refusal must leave the entries as they are. Renaming a finished file over them would have
    // turned both into regular files.
    EXPECT_TRUE (fs::is_fifo (fifo));
    EXPECT_TRUE (fs::is_symlink (device));
    EXPECT_EQ (entriesIn (folder.path()), 2u);
}

namespace
{
// Directory order is unspecified, so the names are sorted to let tests compare whole lists and
// rely on positions.
std::vector<std::string> namesIn (const fs::path& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator (folder))
        names.push_back (entry.path().filename().string());
    std::sort (names.begin(), names.end());
    return names;
}

/** Empty when the folder's filesystem can hold unnamed files, else why not. */
std::string whyNoUnnamedFilesIn (const fs::path& folder)
{
    // Tries a real open in that folder, because support depends on the filesystem and not only on
    // the kernel.
    const int fd = ::open (folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd < 0)
        return std::string ("O_TMPFILE is not supported there: ") + std::strerror (errno);
    ::close (fd);
    return {};
}

/** Unnamed files refused with an error for the scope, as on a filesystem that has none. */
class NoUnnamedFiles
{
public:
    explicit NoUnnamedFiles (int error) { unnamedFilesRefusedWith = error; }
    // Resets to 0 and not to an earlier value, so two of these must not be nested.
    ~NoUnnamedFiles() { unnamedFilesRefusedWith = 0; }
    // A copy's destructor would lift the refusal while the first object still counts on it.
    NoUnnamedFiles (const NoUnnamedFiles&) = delete;
    NoUnnamedFiles& operator= (const NoUnnamedFiles&) = delete;
};
} // namespace

TEST (AtomicFile, AnOpenWriterShowsNoFileBesideTheTargetUntilItCommits)
{
    vl::test::TempFolder folder;
    const auto why = whyNoUnnamedFilesIn (folder.path());
    if (! why.empty())
        GTEST_SKIP() << why;
    const auto target = folder / "score.musicxml";
    std::ofstream (target) << "old";
    // Mode 0640 differs from what the usual masks give a new file, so the check at the end can
    // tell that the old file's mode was carried over.
    ASSERT_EQ (::chmod (target.c_str(), 0640), 0);
    {
        vl::io::AtomicFileWriter file (target);
        ASSERT_TRUE (file.write ("dropped", 7));
        // The writer is open and holds data, yet the folder lists only the target: the unnamed
        // file has no directory entry.
        EXPECT_EQ (namesIn (folder.path()), (std::vector<std::string> { "score.musicxml" }));
    }
    vl::io::AtomicFileWriter file (target);
    ASSERT_TRUE (file.write ("new", 3));
    EXPECT_EQ (namesIn (folder.path()), (std::vector<std::string> { "score.musicxml" }));
    ASSERT_TRUE (file.commit());
    EXPECT_EQ (contents (target), "new");
    EXPECT_EQ (namesIn (folder.path()), (std::vector<std::string> { "score.musicxml" }));
    struct stat info {};
    ASSERT_EQ (::stat (target.c_str(), &info), 0);
    EXPECT_EQ (info.st_mode & 07777, 0640u);
}

TEST (AtomicFile, WithoutUnnamedFilesAHiddenNamedOneIsUsedAndRemoved)
{
    // Three errors that an open with O_TMPFILE may give where it is not supported. The writer has
    // to fall back to a named file for each of them.
    for (const int error : { EOPNOTSUPP, EISDIR, EINVAL })
    {
        SCOPED_TRACE (std::strerror (error));
        vl::test::TempFolder folder;
        const auto target = folder / "score.musicxml";
        std::ofstream (target) << "old";
        ASSERT_EQ (::chmod (target.c_str(), 0640), 0);
        const NoUnnamedFiles refused (error);
        {
            vl::io::AtomicFileWriter file (target);
            ASSERT_TRUE (file.write ("dropped", 7));
            const auto names = namesIn (folder.path());
            ASSERT_EQ (names.size(), 2u);
            // A dot sorts before the letter s, so the hidden temporary file comes first and the
            // target second.
            EXPECT_EQ (names[0].rfind (".score.musicxml.tmp-", 0), 0u) << names[0];
        }
        EXPECT_EQ (namesIn (folder.path()), (std::vector<std::string> { "score.musicxml" }));
        ASSERT_TRUE (vl::io::writeFileAtomically (target, std::string_view ("new")));
        EXPECT_EQ (contents (target), "new");
        EXPECT_EQ (namesIn (folder.path()), (std::vector<std::string> { "score.musicxml" }));
        struct stat info {};
        ASSERT_EQ (::stat (target.c_str(), &info), 0);
        EXPECT_EQ (info.st_mode & 07777, 0640u);
    }
}

TEST (AtomicFile, AFileThatTookTheTemporaryNameIsNotRemoved)
{
    vl::test::TempFolder folder;
    const auto target = folder / "score.musicxml";
    const NoUnnamedFiles refused (EOPNOTSUPP);
    {
        vl::io::AtomicFileWriter file (target);
        ASSERT_TRUE (file.write ("dropped", 7));
        const auto names = namesIn (folder.path());
        // The target was never created here, so the only entry is the writer's temporary file.
        ASSERT_EQ (names.size(), 1u);
        // someone else's file moved onto the temporary file's name
        std::ofstream (folder / "theirs") << "theirs";
        fs::rename (folder / "theirs", folder / names[0]);
    }
    const auto names = namesIn (folder.path());
    // The writer has been destroyed without a commit by now. One entry is left, and its content
    // shows that it is the other file and not the writer's.
    ASSERT_EQ (names.size(), 1u);
    EXPECT_EQ (contents (folder / names[0]), "theirs");
}

namespace
{
constexpr std::size_t killedWriteChunk = 64 << 10;

// 16 chunks of 64 KiB make 1 MiB of one letter with a 16-byte header. Round 27 is filled with b
// and starts with "round 27" and spaces, so every round's file can be told from the one before.
std::string killedWriteBytes (int round)
{
    std::string bytes (16 * killedWriteChunk, static_cast<char> ('a' + round % 26));
    // The 16 added spaces make the text long enough for any round number, and only its first 16
    // characters are used, so the total length stays the same.
    bytes.replace (0, 16, "round " + std::to_string (round) + std::string (16, ' '), 0, 16);
    return bytes;
}

/** In a forked child: tells the parent it has started, then streams the bytes in chunks with a
    header patched at the end, as the audio writers do, and commits. */
[[noreturn]] void writeInChunksAndExit (const fs::path& target, const std::string& bytes, int startedFd)
{
    (void) ! ::write (startedFd, "s", 1);
    vl::io::AtomicFileWriter file (target);
    // Question marks stand in the header until the end, so a file that was put in place too early
    // could not equal the finished bytes.
    bool ok = file.write (std::string (16, '?').data(), 16);
    // Starts after the header, so the last chunk is 16 bytes short; the min keeps it from reading
    // past the end.
    for (std::size_t at = 16; ok && at < bytes.size(); at += killedWriteChunk)
        ok = file.write (bytes.data() + at, std::min (killedWriteChunk, bytes.size() - at));
    // Each step runs only if the ones before succeeded, so a failed write is never committed.
    ok = ok && file.seek (0) && file.write (bytes.data(), 16) && file.commit();
    ::_exit (ok ? 0 : 1);
}

struct KilledWrite
{
    pid_t child = -1;
    std::chrono::steady_clock::time_point started {};
};

/** Forks a writer and returns once it has started; -1 as the child when the fork failed. */
KilledWrite startWriter (const fs::path& target, const std::string& bytes)
{
    int fds[2];
    if (::pipe (fds) != 0)
        return {};
    const pid_t child = ::fork();
    if (child == 0)
    {
        ::close (fds[0]);
        // Does not return, so the child cannot run on into the parent's test.
        writeInChunksAndExit (target, bytes, fds[1]);
    }
    ::close (fds[1]);
    // The parent's write end is closed before the read. Otherwise the pipe would never report its
    // end, and a child that died early would leave the parent waiting.
    char started = 0;
    // returns at once with nothing when the child is gone
    (void) ! ::read (fds[0], &started, 1);
    ::close (fds[0]);
    // The clock starts once the child has reported, so the time spent on forking is not counted.
    return { child, std::chrono::steady_clock::now() };
}
} // namespace

TEST (AtomicFile, AWriterKilledAtAnyPointLeavesTheOldOrTheNewFileAndNothingElse)
{
    vl::test::TempFolder folder;
    const auto why = whyNoUnnamedFilesIn (folder.path());
    if (! why.empty())
        GTEST_SKIP() << why;
    const auto target = folder / "score.musicxml";
    std::string current = "the last good copy";
    ASSERT_TRUE (vl::io::writeFileAtomically (target, std::string_view (current)));

    // How long a whole write takes here (the middle one of three), so that the kills fall anywhere in one.
    std::vector<std::chrono::steady_clock::duration> lifetimes;
    for (int round = 0; round < 3; ++round)
    {
        const auto writer = startWriter (target, killedWriteBytes (0));
        ASSERT_GT (writer.child, 0);
        int status = 0;
        ::waitpid (writer.child, &status, 0);
        ASSERT_TRUE (WIFEXITED (status) && WEXITSTATUS (status) == 0);
        lifetimes.push_back (std::chrono::steady_clock::now() - writer.started);
    }
    std::sort (lifetimes.begin(), lifetimes.end());
    // The middle of the three sorted times, so that one unusually slow or fast run does not set
    // the range of the delays.
    const auto lifetime = lifetimes[1];
    current = killedWriteBytes (0);
    ASSERT_EQ (contents (target), current);

    std::mt19937 random (std::random_device {}());
    const auto longest = std::chrono::duration_cast<std::chrono::microseconds> (lifetime).count();
    // Delays run from 0 to one whole lifetime in microseconds, so a kill may come before the first
    // byte or after the commit. The max keeps the range from being empty for a write that takes
    // less than a microsecond.
    std::uniform_int_distribution<long> delay (0, std::max<long> (longest, 1));
    constexpr int kills = 60;
    int finished = 0, betweenLinkAndRename = 0;
    for (int round = 1; round <= kills; ++round)
    {
        SCOPED_TRACE ("round " + std::to_string (round));
        // every fourth save makes a new file
        const bool fresh = round % 4 == 0;
        if (fresh)
        {
            fs::remove (target);
            current.clear();
        }
        // After a fresh round whose writer died early there is no target, and the next round must
        // not demand one.
        const bool hadTarget = fs::exists (target);
        const auto bytes = killedWriteBytes (round);
        const auto writer = startWriter (target, bytes);
        // A failed fork has to end the test here: kill() with -1 would signal every process the
        // user may reach.
        ASSERT_GT (writer.child, 0);
        std::this_thread::sleep_for (std::chrono::microseconds (delay (random)));
        ::kill (writer.child, SIGKILL);
        int status = 0;
        ::waitpid (writer.child, &status, 0);
        // Adds one for a child that ended by itself with success; a child killed by the signal has
        // not exited in this sense and adds nothing.
        finished += WIFEXITED (status) && WEXITSTATUS (status) == 0;
        EXPECT_TRUE (! hadTarget || fs::exists (target)) << "the last good copy is gone";

        for (const auto& name : namesIn (folder.path()))
        {
            const auto path = folder / name;
            const auto text = contents (path);
            if (name == "score.musicxml")
            {
                // On a fresh round the old file was removed first, so only the complete new bytes
                // are accepted.
                EXPECT_TRUE ((text == current && ! fresh) || text == bytes) << "the target holds " << text.size() << " other bytes";
                // Whichever copy survived is the old file of the next round.
                current = text;
            }
            else if (name.rfind (".score.musicxml.tmp-", 0) == 0 && text == bytes)
            {
                // the complete new file, killed in the microseconds between its link and the rename
                ++betweenLinkAndRename;
                fs::remove (path);
            }
            else
            {
                ADD_FAILURE() << "left behind: " << name << " (" << text.size() << " bytes)";
                fs::remove (path);
            }
        }
    }
    std::cout << kills << " kills: " << finished << " writes finished first, " << betweenLinkAndRename
              << " killed between the link and the rename\n";
    // This leftover is tolerated because the gap is so short, but at most 6 times in 60. More
    // would mean that the named file exists for longer than that one step.
    EXPECT_LE (betweenLinkAndRename, kills / 10);
}
