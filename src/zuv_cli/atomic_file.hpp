// Replacing a file's contents so that a failure never leaves a truncated or half-written file.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

namespace zuv::zuv_cli {

/// Makes `bytes` the whole contents of the file at `path` (relative paths resolve against
/// the working directory).
///
/// A regular file (or a missing one) is replaced atomically: the bytes go to a temporary
/// file in the same folder, are flushed to the disk, take the old file's permission bits
/// (or 0666 less the umask for a new file), and the temporary file is then renamed over the
/// path. A symbolic link to a regular file replaces the file it points to and stays a link.
/// Until the rename, the old file is untouched; on any failure the temporary file is removed
/// and the old file keeps its bytes. A path naming a device, pipe or socket is written in
/// place (it cannot be replaced). A folder fails with "Is a directory".
///
/// On failure: the operating system's message for the failing step (e.g. "No such file or
/// directory", "File too large").
[[nodiscard]] std::expected<void, std::string> write_file_atomic(const std::string& path,
                                                                 std::span<const std::uint8_t> bytes);
[[nodiscard]] std::expected<void, std::string> write_file_atomic(const std::string& path,
                                                                 std::string_view bytes);

/// Reads the whole file; the operating system's message on failure.
[[nodiscard]] std::expected<std::string, std::string> read_file(const std::string& path);

}  // namespace zuv::zuv_cli
