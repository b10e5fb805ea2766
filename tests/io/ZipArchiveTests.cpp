/*
 * Round-trips small zip archives in memory between the project's writer and reader, and lets
 * Python's zipfile stand in for one side, so that a mistake shared by both would still show.
 * Python reads an archive written here, and writes one that is read here. The other cases build
 * bytes with archiveOf and pass them to a ZipReaderGuard by pointer and size. They cover
 * repeatable output, lookup by name, and damaged or foreign input.
 */
#include "vl/io/ZipArchive.h"

#include "vl/io/AtomicFile.h"

#include "support/TempFolder.h"

#include <gtest/gtest.h>

using vl::core::ZipReaderGuard;
using vl::core::ZipWriterGuard;

namespace
{
// Adds the entries in the given order, which the name list check in Python relies on. A failed
// step marks the test as failed but does not stop it, because ASSERT macros cannot be used in a
// function that returns a value.
std::vector<std::byte> archiveOf (const std::vector<std::pair<std::string, std::string>>& entries)
{
    ZipWriterGuard writer;
    EXPECT_TRUE (writer.isOpen());
    for (const auto& [name, bytes] : entries)
        EXPECT_TRUE (writer.add (name, bytes));
    auto bytes = writer.finish();
    EXPECT_TRUE (bytes.has_value());
    return bytes.value_or (std::vector<std::byte> {});
}

const std::string python = "/usr/bin/python3";
} // namespace

TEST (ZipArchive, WrittenArchivesAreReadByAnIndependentZipReader)
{
    const std::string big (100000, 'a');
    const auto bytes = archiveOf ({ { "manifest.json", "{}" }, { "parts/P1.bin", big }, { "score.json", "[1]" } });

    vl::test::TempFolder folder;
    const auto path = folder / "a.zip";
    ASSERT_TRUE (vl::io::writeFileAtomically (path, std::span<const std::byte> (bytes)));
    // Python's zipfile checks every CRC and lists the entries in stored order.
    const auto check = python + " -c \"import zipfile,sys; z=zipfile.ZipFile(sys.argv[1]); assert z.testzip() is None;"
                                " assert z.namelist()==['manifest.json','parts/P1.bin','score.json'], z.namelist();"
                                " assert all(i.compress_type==zipfile.ZIP_DEFLATED for i in z.infolist());"
                                " assert z.read('parts/P1.bin')==b'a'*100000\" "
                       + path.string();
    // A failed Python assert ends the process with a non-zero status, so this one number carries
    // the four checks above.
    EXPECT_EQ (vl::test::runCommand (check), 0);
}

TEST (ZipArchive, SameContentGivesTheSameBytes)
{
    const auto a = archiveOf ({ { "x.txt", "hello" }, { "y.txt", "world" } });
    const auto b = archiveOf ({ { "x.txt", "hello" }, { "y.txt", "world" } });
    // Zip headers have room for a modification time; taking it from the clock could make these two
    // archives differ.
    EXPECT_EQ (a, b);
}

TEST (ZipArchive, ReadsEntriesWithoutRegardToCase)
{
    const auto bytes = archiveOf ({ { "META-INF/container.xml", "<c/>" } });
    ZipReaderGuard reader (bytes.data(), bytes.size());
    ASSERT_TRUE (reader.isOpen());
    EXPECT_EQ (reader.extract ("meta-inf/CONTAINER.xml"), "<c/>");
    EXPECT_TRUE (reader.contains ("META-INF/Container.XML"));
    EXPECT_FALSE (reader.extract ("missing").has_value());
    // Lookup ignores case, but the listing keeps the spelling under which the entry was stored.
    EXPECT_EQ (reader.entryNames(), (std::vector<std::string> { "META-INF/container.xml" }));
}

TEST (ZipArchive, AcceptsStoredEntriesFromAnotherTool)
{
    vl::test::TempFolder folder;
    const auto path = folder / "stored.zip";
    ASSERT_EQ (vl::test::runCommand (python + " -c \"import zipfile,sys; z=zipfile.ZipFile(sys.argv[1],'w',zipfile.ZIP_STORED);"
                                              " z.writestr('Score.JSON','stored bytes'); z.close()\" " + path.string()),
               0);
    std::string bytes;
    ASSERT_TRUE (vl::io::readWholeFile (path, bytes));
    ZipReaderGuard reader (bytes.data(), bytes.size());
    EXPECT_EQ (reader.extract ("score.json"), "stored bytes");
}

TEST (ZipArchive, CorruptDataAndNonArchivesAreReportedNotReturned)
{
    const std::string payload (5000, 'z');
    auto bytes = archiveOf ({ { "a.bin", payload } });
    ZipReaderGuard intact (bytes.data(), bytes.size());
    // Reading the undamaged archive first shows that the failure below comes from the changed byte
    // alone.
    ASSERT_EQ (intact.extract ("a.bin"), payload);

    // Flip a byte inside the deflated data (just after the 30-byte local header and the name).
    auto damaged = bytes;
    // The name "a.bin" has 5 bytes, so the data starts at offset 35 and offset 38 is its fourth
    // byte.
    damaged[30 + 5 + 3] ^= std::byte { 0x55 };
    ZipReaderGuard reader (damaged.data(), damaged.size());
    // Opening still succeeds because the directory at the end of the archive is unchanged; the
    // damage shows when the entry is extracted.
    ASSERT_TRUE (reader.isOpen());
    EXPECT_FALSE (reader.extract ("a.bin").has_value());

    const std::string text = "not a zip archive at all";
    EXPECT_FALSE (ZipReaderGuard (text.data(), text.size()).isOpen());
    EXPECT_FALSE (ZipReaderGuard (nullptr, 0).isOpen());
}
