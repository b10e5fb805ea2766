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

/** False (with a reason in error when given) if anything failed; the target is then untouched. */
bool writeFileAtomically (const std::filesystem::path& target, std::span<const std::byte> bytes,
                          std::string* error = nullptr);
bool writeFileAtomically (const std::filesystem::path& target, std::string_view bytes, std::string* error = nullptr);
bool writeFileAtomically (const std::filesystem::path& target, const std::vector<std::uint8_t>& bytes,
                          std::string* error = nullptr);

/** The whole file, or nothing if it cannot be opened or read. */
bool readWholeFile (const std::filesystem::path& path, std::string& out);

} // namespace vl::io
