#pragma once
// SHA-256 digests (FIPS 180-4) as 64 lower-case hexadecimal digits: the integrity check of stored objects.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace vl::ai
{

/** The eight working words of a running SHA-256 computation. */
using Sha256State = std::array<std::uint32_t, 8>;

/** Digest of bytes, as 64 lower-case hexadecimal digits. */
std::string sha256Hex (const std::vector<std::uint8_t>& bytes);

/** Digest of size bytes at data (data may be null when size is 0). */
std::string sha256Hex (const std::uint8_t* data, std::size_t size);

/** The compression function: folds one 64-byte block into state. */
void sha256Transform (Sha256State& state, const std::uint8_t* block) noexcept;

} // namespace vl::ai
