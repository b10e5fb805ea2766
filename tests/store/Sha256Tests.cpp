/*
 * Checks SHA-256 digests against three independent sources: fixed strings, published response
 * files and the sha256sum command. Small helpers turn text, hex and seeds into bytes, and
 * digestWith runs those bytes through a hasher on a chosen path, so the same input can be checked
 * on both paths and through the one-call functions. The tests that use sha256sum first write their
 * inputs to a temporary folder, run the command there and read its output back in the order the
 * names were given. The last test measures memory rather than digests, comparing a small and a
 * large file hashed in one forked child.
 */
#include "vl/store/Sha256.h"

#include "support/ChildPeakMemory.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <functional>

#include <fstream>
#include <random>
#include <sstream>

namespace
{
std::vector<std::uint8_t> bytesOf (const std::string& text) { return { text.begin(), text.end() }; }

// Reads two digits per byte, so "ba78" gives 0xba, 0x78. An odd last digit is dropped, an empty
// string gives no bytes, and a pair that does not start like a number makes std::stoul throw.
std::vector<std::uint8_t> fromHex (const std::string& hex)
{
    std::vector<std::uint8_t> out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back (static_cast<std::uint8_t> (std::stoul (hex.substr (i, 2), nullptr, 16)));
    return out;
}

std::string readText (const std::filesystem::path& path)
{
    std::ifstream in (path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string valueAfter (const std::string& line, const std::string& name)
{
    const auto prefix = name + " = ";
    // rfind with position 0 matches at the start of the line only. For "Len", the line "Len = 24"
    // gives "24"; a line with another name and a line with nothing after the prefix both give an
    // empty string, which callers treat as no match.
    return line.rfind (prefix, 0) == 0 ? line.substr (prefix.size()) : std::string();
}

using vl::ai::Sha256Path;
constexpr Sha256Path bothPaths[] = { Sha256Path::portable, Sha256Path::shaExtensions };

const char* nameOf (Sha256Path path) { return path == Sha256Path::portable ? "portable" : "SHA extensions"; }

std::string digestWith (Sha256Path path, const std::vector<std::uint8_t>& bytes)
{
    // A fresh hasher for each call, so no state carries over from one message to the next.
    vl::ai::Sha256Hasher hasher (path);
    hasher.update (bytes.data(), bytes.size());
    return hasher.finishHex();
}

std::vector<std::uint8_t> randomBytes (std::size_t size, std::uint32_t seed)
{
    // std::mt19937 gives the same sequence for a seed on every platform, so a caller can rebuild
    // the same bytes later from size and seed instead of keeping them.
    std::mt19937 random (seed);
    std::vector<std::uint8_t> bytes (size);
    for (auto& b : bytes)
        b = static_cast<std::uint8_t> (random());
    return bytes;
}

void writeFile (const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes)
{
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // another process reads the file. Binary mode keeps the bytes unchanged.
    std::ofstream (path, std::ios::binary).write (reinterpret_cast<const char*> (bytes.data()),
                                                  static_cast<std::streamsize> (bytes.size()));
}

struct NistVector
{
    std::vector<std::uint8_t> message;
    std::string digest;
};

/** The Len / Msg / MD triples of a NIST response file; Len 0 comes with a dummy "00" message. */
std::vector<NistVector> readNistMessages (const std::string& fileName)
{
    std::ifstream in (std::filesystem::path (VL_SHA2_VECTORS_DIR) / fileName);
    std::vector<NistVector> vectors;
    // The length and message are remembered across lines until an MD line completes the triple. A
    // file that cannot be opened yields an empty list, which the caller must check.
    std::size_t bits = 0;
    std::string line, message;
    while (std::getline (in, line))
    {
        // getline removes only the line feed; a carriage return left behind would end up in the
        // digest and make it compare unequal.
        if (! line.empty() && line.back() == '\r')
            line.pop_back();
        if (auto v = valueAfter (line, "Len"); ! v.empty())
            bits = std::stoul (v);
        else if (auto m = valueAfter (line, "Msg"); ! m.empty())
            message = m;
        else if (auto d = valueAfter (line, "MD"); ! d.empty())
        {
            auto bytes = fromHex (message);
            // Len counts bits: 24 keeps 3 bytes, and 0 cuts the dummy byte away, leaving an empty
            // message.
            bytes.resize (bits / 8);
            vectors.push_back ({ std::move (bytes), d });
        }
    }
    return vectors;
}
} // namespace

TEST (Sha256, GivesTheFipsExampleDigestsInLowerCase)
{
    EXPECT_EQ (vl::ai::sha256Hex (nullptr, 0), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ (vl::ai::sha256Hex (std::vector<std::uint8_t>()),
               "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ (vl::ai::sha256Hex (bytesOf ("abc")), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    // These 56 bytes leave no room in a 64-byte block for the padding byte and the 8-byte length
    // (56 + 1 + 8 = 65), so a second block is needed.
    EXPECT_EQ (vl::ai::sha256Hex (bytesOf ("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq")),
               "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
    // 1000000 bytes are exactly 15625 blocks, so the padding fills a block of its own.
    EXPECT_EQ (vl::ai::sha256Hex (std::vector<std::uint8_t> (1000000, 'a')),
               "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
}

TEST (Sha256, MatchesTheNistShortAndLongMessageVectors)
{
    for (const auto* file : { "SHA256ShortMsg.rsp", "SHA256LongMsg.rsp" })
    {
        const auto vectors = readNistMessages (file);
        // Without this count, an empty list would let the loops below pass without hashing
        // anything. The short file must give 65 vectors, the long one 64.
        ASSERT_EQ (vectors.size(), 64u + (std::string (file) == "SHA256ShortMsg.rsp" ? 1u : 0u))
            << file << " not found in " << VL_SHA2_VECTORS_DIR << " (package python3-cryptography-vectors)";
        for (const auto path : bothPaths)
            for (const auto& v : vectors)
                EXPECT_EQ (digestWith (path, v.message), v.digest) << nameOf (path) << ", " << file << ", " << v.message.size() << " bytes";
        for (const auto& v : vectors)
            EXPECT_EQ (vl::ai::sha256Hex (v.message), v.digest) << file << ", " << v.message.size() << " bytes";
    }
}

TEST (Sha256, MatchesTheNistMonteCarloChain)
{
    std::vector<std::string> expected;
    std::string seed;
    std::ifstream in (std::filesystem::path (VL_SHA2_VECTORS_DIR) / "SHA256Monte.rsp");
    for (std::string line; std::getline (in, line);)
    {
        if (! line.empty() && line.back() == '\r')
            line.pop_back();
        if (auto s = valueAfter (line, "Seed"); ! s.empty())
            seed = s;
        else if (auto d = valueAfter (line, "MD"); ! d.empty())
            expected.push_back (d);
    }
    ASSERT_EQ (expected.size(), 100u) << "SHA256Monte.rsp not found in " << VL_SHA2_VECTORS_DIR;

    // Each checkpoint hashes the last three digests 1000 times over, starting from the previous one.
    for (const auto path : bothPaths)
    {
        auto digest = seed;
        for (const auto& checkpoint : expected)
        {
            std::string md[3] = { digest, digest, digest };
            for (int i = 0; i < 1000; ++i)
            {
                // The digests are joined as raw bytes, not as hex text: three times 32 gives a
                // 96-byte message.
                const auto message = fromHex (md[0] + md[1] + md[2]);
                md[0] = md[1];
                md[1] = md[2];
                md[2] = digestWith (path, message);
            }
            digest = md[2];
            // A checkpoint seeds the next one, so after a mismatch the rest would fail too; the
            // test stops here.
            ASSERT_EQ (digest, checkpoint) << nameOf (path);
        }
    }
}

TEST (Sha256, AgreesWithSha256sumAcrossThePaddingBoundaries)
{
    vl::test::TempFolder folder;
    // Padding needs 9 bytes: 55 still fits one block (55 + 9 = 64) and 56 takes two, just as 119
    // fits two and 120 takes three.
    const std::size_t sizes[] = { 0, 1, 55, 56, 57, 63, 64, 65, 119, 120, 127, 128, 129, 1000, 4103, 1048579 };
    std::mt19937 random (20260301u);
    std::vector<std::vector<std::uint8_t>> contents;
    std::string names;
    for (const auto size : sizes)
    {
        std::vector<std::uint8_t> bytes (size);
        for (auto& b : bytes)
            b = static_cast<std::uint8_t> (random());
        const auto name = "in-" + std::to_string (size) + ".bin";
        std::ofstream (folder / name, std::ios::binary).write (reinterpret_cast<const char*> (bytes.data()),
                                                                static_cast<std::streamsize> (bytes.size()));
        // One generator runs on through the sizes, so the bytes are kept for the comparison below.
        contents.push_back (std::move (bytes));
        names += " " + name;
    }

    // sha256sum prints its lines in argument order, so line i belongs to contents[i].
    ASSERT_EQ (vl::test::runCommand ("cd '" + folder.path().string() + "' && sha256sum" + names + " > sums.txt"), 0);
    std::istringstream sums (readText (folder / "sums.txt"));
    for (std::size_t i = 0; i < contents.size(); ++i)
    {
        std::string digest, name;
        sums >> digest >> name;
        const auto ours = vl::ai::sha256Hex (contents[i]);
        EXPECT_EQ (ours, digest) << sizes[i] << " bytes";
        EXPECT_EQ (ours.find_first_not_of ("0123456789abcdef"), std::string::npos);
        EXPECT_EQ (ours.size(), 64u);
    }
}

TEST (Sha256, BothPathsAndFilesAgreeWithSha256sumAroundBlockAndChunkSizes)
{
    // The processor path is what sha256Hex runs here; without the extensions it is the portable one.
    RecordProperty ("sha_extensions", vl::ai::sha256ExtensionsAvailable() ? "yes" : "no");
    vl::test::TempFolder folder;
    const std::size_t mib = vl::ai::fileHashChunkBytes;
    const std::size_t sizes[] = { 0, 1, 55, 56, 64, mib - 1, mib, mib + 1, 3 * mib + 7 };
    std::string names;
    for (const auto size : sizes)
    {
        const auto name = "f-" + std::to_string (size) + ".bin";
        // The size doubles as the seed, which lets the loop below rebuild the same contents.
        writeFile (folder / name, randomBytes (size, static_cast<std::uint32_t> (size)));
        names += " " + name;
    }
    ASSERT_EQ (vl::test::runCommand ("cd '" + folder.path().string() + "' && sha256sum" + names + " > sums.txt"), 0);
    std::istringstream sums (readText (folder / "sums.txt"));
    for (const auto size : sizes)
    {
        std::string digest, name;
        sums >> digest >> name;
        const auto bytes = randomBytes (size, static_cast<std::uint32_t> (size));
        EXPECT_EQ (vl::ai::sha256FileHex (folder / name), digest) << name;
        for (const auto path : bothPaths)
        {
            EXPECT_EQ (digestWith (path, bytes), digest) << nameOf (path) << ", " << size << " bytes";
            // Pieces of awkward sizes must give the same digest as one piece.
            vl::ai::Sha256Hasher pieces (path);
            std::mt19937 random (static_cast<std::uint32_t> (size) + 1u);
            for (std::size_t at = 0; at < size;)
            {
                // Pieces run from 0 to 199 bytes, cut to what is left. A zero-length piece leaves
                // the position as it was and also checks that an empty update changes nothing.
                const auto piece = std::min<std::size_t> (size - at, random() % 200);
                pieces.update (bytes.data() + at, piece);
                at += piece;
            }
            EXPECT_EQ (pieces.finishHex(), digest) << nameOf (path) << " in pieces, " << size << " bytes";
        }
    }

    // A missing file and a folder must both give no digest, rather than the digest of empty input.
    EXPECT_EQ (vl::ai::sha256FileHex (folder / "missing.bin"), std::nullopt);
    EXPECT_EQ (vl::ai::sha256FileHex (folder.path()), std::nullopt);
}

TEST (Sha256, AFileIsHashedInConstantMemory)
{
    // Two files hashed in one child: what the build adds to any hashing (a sanitizer's shadow and
    // quarantine, code paged in after the fork) is paid for the smaller one as well, so 80 MiB more
    // of file may not cost even one more chunk.
    constexpr long chunkKiB = static_cast<long> (vl::ai::fileHashChunkBytes / 1024);
    vl::test::TempFolder folder;
    struct Case
    {
        int chunks;
        std::filesystem::path path;
        std::string digest;
    };
    Case cases[] = { { 16, folder / "smaller.bin", {} }, { 96, folder / "larger.bin", {} } };
    const auto chunk = randomBytes (vl::ai::fileHashChunkBytes, 3u);
    for (auto& file : cases)
    {
        {
            // The inner scope closes the stream, so the whole file is on disk before sha256sum
            // opens it.
            std::ofstream out (file.path, std::ios::binary);
            for (int i = 0; i < file.chunks; ++i)
                out.write (reinterpret_cast<const char*> (chunk.data()), static_cast<std::streamsize> (chunk.size()));
        }
        const auto sum = folder / "sum.txt";
        ASSERT_EQ (vl::test::runCommand ("sha256sum '" + file.path.string() + "' > '" + sum.string() + "'"), 0);
        file.digest = readText (sum).substr (0, 64);
    }

    // The returned function refers to the case itself, so cases must outlive the measurement. A
    // wrong digest returns false, which the helper reports as no result.
    const auto hashes = [] (const Case& file) { return [&file] { return vl::ai::sha256FileHex (file.path) == file.digest; }; };
    // The smaller file must go first, since the first run carries the one-time costs.
    const auto growths = vl::test::peakGrowthsInOneChildKiB (hashes (cases[0]), hashes (cases[1]));
    ASSERT_TRUE (growths.has_value()) << "the child reported nothing (wrong digest?)";
    const auto reported = ::testing::Message() << "KiB of peak growth: " << growths->first << " for 16 MiB, "
                                                << growths->second << " for 96 MiB";
    // Holding the whole file in memory would make this difference about 80 chunks. It can also be
    // negative when the first run paid a lot, so the next check limits the second growth by
    // itself.
    EXPECT_LT (growths->second - growths->first, chunkKiB) << reported;
    // Once the child has hashed a file, 96 MiB grow its peak by the chunk and little else.
    EXPECT_LT (growths->second, 4 * chunkKiB) << reported;
}
