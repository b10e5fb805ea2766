#pragma once
// Whole-file writes that never destroy the last good copy: the bytes go to a temporary file in
// the target's folder, are flushed to disk, and only then replace the target by a rename.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vl::io
{

/** Where a failed write stopped: before any byte was written (the file could not be created
    there), or while writing or replacing. */
enum class AtomicWriteFailure { none, cannotCreate, cannotWrite };

/** False (with a reason in error when given) if anything failed; the target is then untouched.
    A symbolic link is followed and the file it names replaced; an existing target that is not
    a regular file (a folder, a device) is refused. */
bool writeFileAtomically (const std::filesystem::path& target, std::span<const std::byte> bytes,
                          std::string* error = nullptr, AtomicWriteFailure* failure = nullptr);
bool writeFileAtomically (const std::filesystem::path& target, std::string_view bytes, std::string* error = nullptr,
                          AtomicWriteFailure* failure = nullptr);
bool writeFileAtomically (const std::filesystem::path& target, const std::vector<std::uint8_t>& bytes,
                          std::string* error = nullptr, AtomicWriteFailure* failure = nullptr);

/** The whole file, or nothing if it cannot be opened or read. */
bool readWholeFile (const std::filesystem::path& path, std::string& out);

} // namespace vl::io
