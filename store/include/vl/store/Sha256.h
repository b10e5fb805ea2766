#pragma once
// SHA-256 digests (FIPS 180-4) as 64 lower-case hexadecimal digits: the integrity check of stored objects.

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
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

/** Which code folds the blocks in: the portable compression function, or the processor's SHA
    extensions. Both give the same digests; the second only where the processor has them. */
enum class Sha256Path { portable, shaExtensions };

/** True when this processor has the SHA extensions (and the SSE levels their code needs). */
bool sha256ExtensionsAvailable() noexcept;

/** A digest fed in pieces of any size; holds one partial block, never the message. */
class Sha256Hasher
{
public:
    /** The fastest path this processor has. */
    Sha256Hasher() noexcept;
    /** A chosen path; shaExtensions falls back to portable where the processor lacks them. */
    explicit Sha256Hasher (Sha256Path path) noexcept;

    void update (const std::uint8_t* data, std::size_t size) noexcept;
    /** Pads, folds the last blocks and returns the digest; the hasher is spent afterwards. */
    std::string finishHex();

private:
    void foldBlocks (const std::uint8_t* data, std::size_t blocks) noexcept;

    Sha256State state;
    std::array<std::uint8_t, 64> pending {};
    std::size_t pendingSize = 0;
    std::uint64_t totalSize = 0;
    bool useExtensions = false;
};

/** Digest of a regular file, read in chunks of fileHashChunkBytes so that memory stays the same
    whatever its size; nothing when the file cannot be opened or read, or is not a regular file. */
std::optional<std::string> sha256FileHex (const std::filesystem::path& path);

inline constexpr std::size_t fileHashChunkBytes = std::size_t { 1 } << 20;

} // namespace vl::ai
