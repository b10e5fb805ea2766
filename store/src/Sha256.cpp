/*
 * Computes SHA-256 digests of byte ranges and regular files as 64 lower-case hex digits.
 * Sha256Hasher carries the running state: update folds in whole blocks of 64 bytes and keeps the
 * rest in pending, and finishHex pads that rest, folds it and formats the state. The folding runs
 * either in portable code or with the x86 SHA instructions; both give the same state, so the
 * choice affects only speed. A hasher serves one message, because finishHex leaves the padding
 * folded into its state.
 */
#include "vl/store/Sha256.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#if defined(__x86_64__) || defined(__i386__)
 #define VL_SHA256_X86 1
 #include <cpuid.h>
 #include <immintrin.h>
#else
 #define VL_SHA256_X86 0
#endif

namespace vl::ai
{
namespace
{
// One constant per round, shared by both versions of the compression. Changing any of them changes
// the digests, and pullRevision would then reject objects stored earlier.
constexpr std::array<std::uint32_t, 64> roundConstants {
    0x428a2f98u, 0x71374491u, 0xb5c0fbcfu, 0xe9b5dba5u, 0x3956c25bu, 0x59f111f1u, 0x923f82a4u, 0xab1c5ed5u,
    0xd807aa98u, 0x12835b01u, 0x243185beu, 0x550c7dc3u, 0x72be5d74u, 0x80deb1feu, 0x9bdc06a7u, 0xc19bf174u,
    0xe49b69c1u, 0xefbe4786u, 0x0fc19dc6u, 0x240ca1ccu, 0x2de92c6fu, 0x4a7484aau, 0x5cb0a9dcu, 0x76f988dau,
    0x983e5152u, 0xa831c66du, 0xb00327c8u, 0xbf597fc7u, 0xc6e00bf3u, 0xd5a79147u, 0x06ca6351u, 0x14292967u,
    0x27b70a85u, 0x2e1b2138u, 0x4d2c6dfcu, 0x53380d13u, 0x650a7354u, 0x766a0abbu, 0x81c2c92eu, 0x92722c85u,
    0xa2bfe8a1u, 0xa81a664bu, 0xc24b8b70u, 0xc76c51a3u, 0xd192e819u, 0xd6990624u, 0xf40e3585u, 0x106aa070u,
    0x19a4c116u, 0x1e376c08u, 0x2748774cu, 0x34b0bcb5u, 0x391c0cb3u, 0x4ed8aa4au, 0x5b9cca4fu, 0x682e6ff3u,
    0x748f82eeu, 0x78a5636fu, 0x84c87814u, 0x8cc70208u, 0x90befffau, 0xa4506cebu, 0xbef9a3f7u, 0xc67178f2u,
};

constexpr Sha256State initialHash { 0x6a09e667u, 0xbb67ae85u, 0x3c6ef372u, 0xa54ff53au,
                                    0x510e527fu, 0x9b05688cu, 0x1f83d9abu, 0x5be0cd19u };

// n must lie between 1 and 31, because 0 would shift left by the full 32 bits, which is undefined.
// The calls here use 2 to 25.
constexpr std::uint32_t rotr (std::uint32_t x, int n) noexcept { return (x >> n) | (x << (32 - n)); }

// Put together byte by byte, so the machine's byte order and the alignment of p do not matter: 01
// 02 03 04 gives 0x01020304.
std::uint32_t loadBigEndian (const std::uint8_t* p) noexcept
{
    return (std::uint32_t (p[0]) << 24) | (std::uint32_t (p[1]) << 16) | (std::uint32_t (p[2]) << 8) | std::uint32_t (p[3]);
}

void storeBigEndian64 (std::uint8_t* p, std::uint64_t value) noexcept
{
    for (int i = 7; i >= 0; --i)
    {
        p[i] = static_cast<std::uint8_t> (value);
        value >>= 8;
    }
}

#if VL_SHA256_X86
bool detectShaExtensions() noexcept
{
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (__get_cpuid (1, &a, &b, &c, &d) == 0)
        return false;
    // Worked out before the second query, which overwrites c. All three features are required
    // because the block function is compiled for all three, and a processor lacking one would stop
    // at an illegal instruction.
    const bool ssse3 = (c & (1u << 9)) != 0, sse41 = (c & (1u << 19)) != 0;
    if (__get_cpuid_count (7, 0, &a, &b, &c, &d) == 0)
        return false;
    return ssse3 && sse41 && (b & (1u << 29)) != 0;
}

/** The same compression as sha256Transform, four rounds per step with sha256rnds2 and the message
    schedule from sha256msg1/sha256msg2. The state is kept as ABEF and CDGH as the instructions want. */
__attribute__ ((target ("sha,sse4.1,ssse3"))) void sha256BlocksWithExtensions (Sha256State& words,
                                                                                const std::uint8_t* data,
                                                                                std::size_t blocks) noexcept
{
    // Reverses the bytes within each 32-bit lane: SHA-256 reads its words big-endian, while x86
    // loads them little-endian.
    const __m128i byteSwap = _mm_set_epi64x (0x0c0d0e0f08090a0bLL, 0x0405060700010203LL);
    __m128i tmp = _mm_loadu_si128 (reinterpret_cast<const __m128i*> (&words[0]));
    __m128i state1 = _mm_loadu_si128 (reinterpret_cast<const __m128i*> (&words[4]));
    // The letters in these notes run from the highest lane to the lowest. Loading A to D puts A
    // lowest, which reads DCBA, and swapping neighbours gives CDAB.
    tmp = _mm_shuffle_epi32 (tmp, 0xB1);              // CDAB
    state1 = _mm_shuffle_epi32 (state1, 0x1B);        // EFGH
    __m128i state0 = _mm_alignr_epi8 (tmp, state1, 8); // ABEF
    state1 = _mm_blend_epi16 (state1, tmp, 0xF0);      // CDGH

    for (; blocks > 0; --blocks, data += 64)
    {
        const __m128i abefSaved = state0, cdghSaved = state1;
        // A ring of the last 16 schedule words, four to a vector, in place of the 64-word array of
        // the portable version.
        __m128i msg[4];
#pragma GCC unroll 16
        for (int group = 0; group < 16; ++group)
        {
            __m128i& current = msg[group & 3];
            if (group < 4)
                current = _mm_shuffle_epi8 (_mm_loadu_si128 (reinterpret_cast<const __m128i*> (data + 16 * group)), byteSwap);
            else
            {
                // In group 4 the ring holds W0 to W15, and current, still W0 to W3, is about to
                // become W16 to W19. The words seven places back are W9 to W12, which straddle two
                // vectors, so they are cut out of both.
                const __m128i& last = msg[(group - 1) & 3];
                const __m128i w7 = _mm_alignr_epi8 (last, msg[(group - 2) & 3], 4);
                current = _mm_sha256msg2_epu32 (_mm_add_epi32 (_mm_sha256msg1_epu32 (current, msg[(group - 3) & 3]), w7), last);
            }
            __m128i k = _mm_add_epi32 (current, _mm_loadu_si128 (reinterpret_cast<const __m128i*> (&roundConstants[4 * group])));
            // Each call does two rounds with the two low words of k, so the shuffle brings the
            // upper pair down for the second call. The old ABEF serves as the new CDGH after two
            // rounds, which is why the two states trade places between the calls.
            state1 = _mm_sha256rnds2_epu32 (state1, state0, k);
            k = _mm_shuffle_epi32 (k, 0x0E);
            state0 = _mm_sha256rnds2_epu32 (state0, state1, k);
        }
        state0 = _mm_add_epi32 (state0, abefSaved);
        state1 = _mm_add_epi32 (state1, cdghSaved);
    }

    // Undoes the reordering from the start, so that the state is again A to H in memory and the
    // portable version or finishHex can use it.
    tmp = _mm_shuffle_epi32 (state0, 0x1B);       // FEBA
    state1 = _mm_shuffle_epi32 (state1, 0xB1);    // DCHG
    state0 = _mm_blend_epi16 (tmp, state1, 0xF0); // DCBA
    state1 = _mm_alignr_epi8 (state1, tmp, 8);    // HGFE
    _mm_storeu_si128 (reinterpret_cast<__m128i*> (&words[0]), state0);
    _mm_storeu_si128 (reinterpret_cast<__m128i*> (&words[4]), state1);
}
#else
bool detectShaExtensions() noexcept { return false; }
#endif
} // namespace

// Reads exactly 64 bytes from block, which needs no alignment. All sums are meant to wrap at 32
// bits, as unsigned arithmetic does.
void sha256Transform (Sha256State& state, const std::uint8_t* block) noexcept
{
    std::uint32_t w[64];
    for (int t = 0; t < 16; ++t)
        w[t] = loadBigEndian (block + 4 * t);
    for (int t = 16; t < 64; ++t)
    {
        const auto s0 = rotr (w[t - 15], 7) ^ rotr (w[t - 15], 18) ^ (w[t - 15] >> 3);
        const auto s1 = rotr (w[t - 2], 17) ^ rotr (w[t - 2], 19) ^ (w[t - 2] >> 10);
        w[t] = w[t - 16] + s0 + w[t - 7] + s1;
    }

    auto a = state[0], b = state[1], c = state[2], d = state[3];
    auto e = state[4], f = state[5], g = state[6], h = state[7];
    for (int t = 0; t < 64; ++t)
    {
        // Both sums use the old values, so they come before the shift. The shift runs from h down
        // to a so that each value is copied before it is overwritten.
        const auto t1 = h + (rotr (e, 6) ^ rotr (e, 11) ^ rotr (e, 25)) + ((e & f) ^ (~e & g)) + roundConstants[t] + w[t];
        const auto t2 = (rotr (a, 2) ^ rotr (a, 13) ^ rotr (a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
        h = g;
        g = f;
        f = e;
        e = d + t1;
        d = c;
        c = b;
        b = a;
        a = t1 + t2;
    }

    // Added to the earlier state and not stored over it, which makes the result depend on all
    // blocks so far.
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
    state[4] += e;
    state[5] += f;
    state[6] += g;
    state[7] += h;
}

std::string sha256Hex (const std::vector<std::uint8_t>& bytes)
{
    return sha256Hex (bytes.data(), bytes.size());
}

std::string sha256Hex (const std::uint8_t* data, std::size_t size)
{
    Sha256Hasher hasher;
    hasher.update (data, size);
    return hasher.finishHex();
}

bool sha256ExtensionsAvailable() noexcept
{
    // A static local is set up once, even with several threads, so the processor is queried a
    // single time.
    static const bool available = detectShaExtensions();
    return available;
}

//==============================================================================
Sha256Hasher::Sha256Hasher() noexcept : Sha256Hasher (Sha256Path::shaExtensions) {}

// The path is a request: where the processor lacks the extensions, the portable code is used
// without an error.
Sha256Hasher::Sha256Hasher (Sha256Path path) noexcept
    : state (initialHash), useExtensions (path == Sha256Path::shaExtensions && sha256ExtensionsAvailable())
{
}

void Sha256Hasher::foldBlocks (const std::uint8_t* data, std::size_t blocks) noexcept
{
    if (blocks == 0)
        return;
#if VL_SHA256_X86
    if (useExtensions)
    {
        sha256BlocksWithExtensions (state, data, blocks);
        return;
    }
#endif
    for (std::size_t i = 0; i < blocks; ++i)
        sha256Transform (state, data + 64 * i);
}

// Input may come in pieces of any size. Two calls of 100 bytes: the first folds 64 and keeps 36;
// the second adds 28 to fill that block, folds it, folds 64 of the remaining 72 and keeps 8.
void Sha256Hasher::update (const std::uint8_t* data, std::size_t size) noexcept
{
    // Also keeps the null pointer that an empty vector may give away from memcpy.
    if (size == 0)
        return;
    totalSize += size;
    if (pendingSize > 0)
    {
        const auto take = std::min (size, pending.size() - pendingSize);
        std::memcpy (pending.data() + pendingSize, data, take);
        pendingSize += take;
        data += take;
        size -= take;
        if (pendingSize < pending.size())
            return;
        // Folded as soon as it is full, so pendingSize is below 64 between calls. finishHex relies
        // on this for the room in its tail.
        foldBlocks (pending.data(), 1);
        pendingSize = 0;
    }
    // Whole blocks are hashed where they lie; only a partial one is copied.
    const auto whole = size / 64;
    foldBlocks (data, whole);
    pendingSize = size % 64;
    if (pendingSize > 0)
        std::memcpy (pending.data(), data + 64 * whole, pendingSize);
}

std::string Sha256Hasher::finishHex()
{
    // The tail, the 0x80 marker and the bit length need one block, or two when the tail leaves no room.
    std::uint8_t tail[128] = {};
    if (pendingSize > 0)
        std::memcpy (tail, pending.data(), pendingSize);
    tail[pendingSize] = 0x80;
    // The marker takes 1 byte and the length 8. A tail of 55 bytes fills one block exactly, while
    // 56 would need 65 bytes and so goes to a second block.
    const std::size_t tailBlocks = pendingSize < 56 ? 1 : 2;
    // The length counts the bits of the whole message, without padding, and sits in the last 8
    // bytes: at offset 56 or 120.
    storeBigEndian64 (tail + 64 * tailBlocks - 8, totalSize * 8u);
    foldBlocks (tail, tailBlocks);

    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve (64);
    // The highest four bits come first, so the eight words give 64 digits with leading zeros kept.
    for (const auto word : state)
        for (int shift = 28; shift >= 0; shift -= 4)
            out.push_back (digits[(word >> shift) & 0xfu]);
    return out;
}

//==============================================================================
std::optional<std::string> sha256FileHex (const std::filesystem::path& path)
{
    // Non-blocking so that a pipe without a writer cannot hang the open; no effect on files.
    const int fd = ::open (path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return std::nullopt;
    // Asked of the open descriptor and not of the path, so the file that is checked is the file
    // that is read.
    struct stat info {};
    if (::fstat (fd, &info) != 0 || ! S_ISREG (info.st_mode))
    {
        ::close (fd);
        return std::nullopt;
    }

    Sha256Hasher hasher;
    std::vector<std::uint8_t> chunk (fileHashChunkBytes);
    // A read may return less than a full chunk, which update accepts; only 0 means the end. An
    // interrupted read is tried again, and any other error gives no digest at all, not one of the
    // part read so far.
    for (;;)
    {
        const auto n = ::read (fd, chunk.data(), chunk.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
        {
            ::close (fd);
            return std::nullopt;
        }
        if (n == 0)
            break;
        hasher.update (chunk.data(), static_cast<std::size_t> (n));
    }
    ::close (fd);
    return hasher.finishHex();
}

} // namespace vl::ai
