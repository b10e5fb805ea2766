#include "vl/store/Sha256.h"

#include <cstring>

namespace vl::ai
{
namespace
{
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

constexpr std::uint32_t rotr (std::uint32_t x, int n) noexcept { return (x >> n) | (x << (32 - n)); }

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
} // namespace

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
    auto state = initialHash;
    const std::size_t whole = size / 64;
    for (std::size_t i = 0; i < whole; ++i)
        sha256Transform (state, data + 64 * i);

    // The tail, the 0x80 marker and the bit length need one block, or two when the tail leaves no room.
    const std::size_t remaining = size % 64;
    std::uint8_t tail[128] = {};
    if (remaining > 0)
        std::memcpy (tail, data + 64 * whole, remaining);
    tail[remaining] = 0x80;
    const std::size_t tailBlocks = remaining < 56 ? 1 : 2;
    storeBigEndian64 (tail + 64 * tailBlocks - 8, static_cast<std::uint64_t> (size) * 8u);
    for (std::size_t i = 0; i < tailBlocks; ++i)
        sha256Transform (state, tail + 64 * i);

    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve (64);
    for (const auto word : state)
        for (int shift = 28; shift >= 0; shift -= 4)
            out.push_back (digits[(word >> shift) & 0xfu]);
    return out;
}

} // namespace vl::ai
