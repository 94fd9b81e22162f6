// Replacing a file's contents so that a failure never leaves a truncated or half-written file,
// and reading whole files with a size bound.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kernel/base/mapped_bytes.hpp"

namespace zuv::zuv_cli {

/// Largest script `run` reads. Its JSON tree takes several times the text's size in memory.
inline constexpr std::size_t max_script_bytes = std::size_t{256} << 20;
/// Largest document or import file the headless host reads.
inline constexpr std::size_t max_document_bytes = std::size_t{1} << 30;

/// The error text of a path that exists but is neither a regular file nor a folder.
inline constexpr std::string_view not_regular_text = "Not a regular file";

/// A last check run after the new bytes are safely on disk and just before they replace the
/// old file, given the open temporary file that holds them (valid during the call only); an
/// error text cancels the replacement (the old file keeps its bytes).
using ReplaceCheck = std::function<std::expected<void, std::string>(int new_file)>;

/// Makes `bytes` the whole contents of the file at `path` (relative paths resolve against
/// the working directory).
///
/// Only a regular file (or a missing one) is written, and always atomically: the bytes go to
/// a temporary file in the same folder, are flushed to the disk, take the old file's
/// permission bits (or 0666 less the umask for a new file), `check` runs when given, and the
/// temporary file is then renamed over the path. A symbolic link to a regular file replaces
/// the file it points to and stays a link. Until the rename, the old file is untouched; on
/// any failure the temporary file is removed and the old file keeps its bytes.
///
/// A file with more than one hard link keeps its links: once the new bytes are whole and flushed
/// in the temporary file (and `check` passed), that file takes a recovery name beside the file
/// (`recovery_copy_path`, with the file's mode), the folder is flushed, and the bytes are copied
/// over the file's own contents, which are cut to the new length and flushed; then the recovery
/// copy is removed. The recovery name is made anew, never taken from what has it already: the
/// first of the file's recovery names that is free is used, and with none free the write fails
/// naming the first. The file keeps its mode and owner. A failure before the copy leaves the old
/// file whole and no copy; a failure during it (a full disk, an I/O error) keeps the recovery
/// copy, whose path the error text names, and so does a process killed during it.
///
/// A folder fails with "Is a directory"; a device, pipe or socket with "Not a regular file"
/// (never opened, so a pipe without a reader cannot stall the write).
///
/// On failure: the operating system's message for the failing step (e.g. "No such file or
/// directory", "File too large"), or the check's text.
[[nodiscard]] std::expected<void, std::string> write_file_atomic(const std::string& path,
                                                                 std::span<const std::uint8_t> bytes,
                                                                 const ReplaceCheck& check = {});
[[nodiscard]] std::expected<void, std::string> write_file_atomic(const std::string& path, std::string_view bytes,
                                                                 const ReplaceCheck& check = {});

/// The temporary file `write_file_streamed` hands its producer. After the first failed write
/// every call does nothing and `error()` holds the failure's error number.
class StreamedFile {
 public:
  explicit StreamedFile(int fd) : fd_(fd) {}
  /// Appends `bytes` after everything written before.
  void append(std::string_view bytes);
  /// Writes `bytes` at `offset`, over bytes appended before.
  void overwrite(std::uint64_t offset, std::string_view bytes);
  /// 0 while every write succeeded.
  [[nodiscard]] int error() const { return err_; }

 private:
  int fd_;
  int err_ = 0;
};

/// Writes the file at `path` exactly as `write_file_atomic` does, its contents being whatever
/// `produce` writes into the temporary file, piece by piece, so they are never held whole.
/// `produce` returns false to abandon the file: the temporary file is removed, the old file keeps
/// its bytes, and the result is false. When the temporary file cannot be made, `produce` is not
/// called. True once the new file has replaced the old.
[[nodiscard]] std::expected<bool, std::string> write_file_streamed(const std::string& path,
                                                                   const std::function<bool(StreamedFile&)>& produce,
                                                                   const ReplaceCheck& check = {});

/// Reads an open file from its start to its end into one buffer sized for `expected_size`
/// bytes (the size `fstat` gave), so a file that kept its size is taken by a single read. A file
/// that grew or shrank since is still read to its end, whatever its size now. More than `limit`
/// bytes fail with `too_large_text(limit)`; a failed read with the operating system's message.
[[nodiscard]] std::expected<std::string, std::string> read_to_end(int fd, std::uint64_t expected_size,
                                                                  std::size_t limit);

/// `read_to_end` into a buffer of the file's own, outside the heap.
[[nodiscard]] std::expected<kernel::FileBytes, std::string> read_to_end_mapped(int fd, std::uint64_t expected_size,
                                                                               std::size_t limit);

/// Reads the whole regular file at `path`, at most `limit` bytes. A folder fails with "Is a
/// directory", a device, pipe or socket with "Not a regular file" (neither is read from, so
/// /dev/zero or a pipe without a writer cannot exhaust memory or stall), a longer file with
/// "File too large (the limit is {} MiB)"; otherwise the operating system's message.
[[nodiscard]] std::expected<std::string, std::string> read_file(const std::string& path, std::size_t limit);

/// `read_file` into a buffer of the file's own, outside the heap: the same bytes and errors.
[[nodiscard]] std::expected<kernel::FileBytes, std::string> read_file_mapped(const std::string& path,
                                                                             std::size_t limit);

/// The text of a file past `limit` bytes: "File too large (the limit is {} MiB)".
[[nodiscard]] std::string too_large_text(std::size_t limit);

/// What a file's recovery name adds to its name: "box.zuv" is rewritten in place from
/// "box.zuv.saving", or, when that name is taken, from "box.zuv.saving-1" … "box.zuv.saving-9".
inline constexpr std::string_view recovery_copy_suffix = ".saving";
/// How many recovery names a file has: the plain one and the numbered ones after it.
inline constexpr int recovery_copy_names = 10;

/// The recovery name number `which` (0 the plain one) of the file `target` (a path already
/// resolved past symbolic links): the complete new bytes of an in-place rewrite of it wait there
/// until the rewrite is on the disk.
[[nodiscard]] std::string recovery_copy_path(const std::string& target, int which = 0);

/// The regular files beside the file at `path` (a symbolic link resolved as a write resolves it)
/// that have one of its recovery names, under any of its names in that folder (its other hard
/// links there too), in name order: where an in-place rewrite of the file was interrupted, one of
/// them holds the complete bytes it was writing. Whether one is this file's is the caller's to
/// judge. None when the path names no regular file or its folder cannot be read.
[[nodiscard]] std::vector<std::string> recovery_copies_beside(const std::string& path);

namespace testing {
/// Called after each block the in-place rewrite copies over the old bytes, with the bytes copied
/// so far: a test stops the process there as a kill would. None outside tests.
extern void (*copy_block_hook)(std::uint64_t copied);
}  // namespace testing

/// True when both paths name one existing file (same device and inode, links followed).
[[nodiscard]] bool same_file(const std::string& a, const std::string& b);

}  // namespace zuv::zuv_cli
