// Advisory locks on document files: processes that read a file, edit it and write it back
// take turns, so no process replaces the file with a copy that misses another's edit.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>

#include <sys/types.h>

#include "kernel/base/mapped_bytes.hpp"

namespace zuv::zuv_cli {

/// How long a process waits for another one to release a document file's lock.
inline constexpr std::chrono::milliseconds lock_wait{30'000};

/// An exclusive `flock` on a regular file, held until destruction. A file replaced by a
/// rename is a new file: the lock is taken only once the path is seen to name the locked file,
/// and `unchanged` tells whether it still does and still holds the bytes it had when locked.
/// A save of this process that replaces the file locks the new file before the rename shows it
/// (`lock_replacement`, then `rewritten`), so the file at the path is locked throughout and a
/// waiting process never runs beside the holder. Only processes that lock cooperate;
/// `unchanged` catches writers that do not.
class FileLock {
 public:
  /// Whether the lock keeps the bytes it read to take the file's digest, for the one who opens
  /// the file under it (`take_bytes`), so the file is read once.
  enum class KeepBytes : bool { no, yes };

  /// Locks the file at `path`, waiting up to `wait` while another process holds its lock.
  /// Nothing (no lock, no error) when the path does not name a regular file that can be
  /// opened, or one larger than the document size limit: the reader that follows reports that
  /// in its own words. An error text when the lock stayed taken for the whole wait, or the
  /// file could not be read.
  [[nodiscard]] static std::expected<std::optional<FileLock>, std::string> acquire(
      const std::string& path, std::chrono::milliseconds wait = lock_wait, KeepBytes keep = KeepBytes::no);

  /// A lock of the file at `path` that is not there yet: it holds nothing until a save of this
  /// process creates the file (`lock_replacement`, `rewritten`).
  [[nodiscard]] static FileLock unheld(const std::string& path);

  FileLock(FileLock&& other) noexcept;
  FileLock& operator=(FileLock&& other) noexcept;
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  ~FileLock();

  /// Success when the path still names the locked file and its bytes are those it had when
  /// the lock was taken; otherwise the reason, a text meant for the user.
  [[nodiscard]] std::expected<void, std::string> unchanged() const;

  /// Whether a write to `path` would write the locked file: the path names it by any name (a
  /// symbolic link, another spelling, another hard link), or names whatever is at the lock's own
  /// path now, or names the lock's own place where nothing is. Guarding every such write keeps a
  /// file another program put there, or removed, from being overwritten unseen.
  [[nodiscard]] bool names(const std::string& path) const;

  /// Locks `new_file`, the open temporary file of a save that is about to replace the locked file
  /// by a rename, before the rename makes it visible: a process that waits for the lock and opens
  /// the path afterwards finds the new file locked as well. `rewritten` moves the lock to it. An
  /// error text when the lock cannot be taken (the save is then not made).
  [[nodiscard]] std::expected<void, std::string> lock_replacement(int new_file);

  /// Takes `written`, the bytes this process has just made the file's whole contents (a save that
  /// `unchanged` let through), as what the file holds: `unchanged` then compares the file with
  /// them, so a second save of the same run is not refused as another program's write, while a
  /// write by another program since still is. When the save renamed the file `lock_replacement`
  /// locked into place, the lock moves to it and the replaced file is released (a process that
  /// waited on that one then finds the path naming another file, and waits for that).
  void rewritten(std::span<const std::uint8_t> written);

  [[nodiscard]] const std::string& path() const { return path_; }

  /// The file's whole contents as read when the lock was taken with `KeepBytes::yes` (the bytes
  /// `unchanged` compares the file with), handed over once; empty afterwards, and without it.
  [[nodiscard]] kernel::FileBytes take_bytes();

 private:
  FileLock(std::string path, int fd) : path_(std::move(path)), fd_(fd) {}

  std::string path_;
  std::string place_;  ///< the path resolved past symbolic links (for no file, its folder resolved and its name)
  int fd_ = -1;
  int pending_ = -1;  ///< the lock of the file a save is about to rename into place
  dev_t dev_ = 0;
  ino_t ino_ = 0;
  std::uint64_t size_ = 0;
  std::uint64_t digest_ = 0;
  kernel::FileBytes bytes_;
};

/// The text `FileLock::unchanged` gives for a file another program changed.
inline constexpr std::string_view changed_on_disk_text =
    "the file changed on disk after it was opened (another program wrote it); the edit was not saved, so "
    "nothing of the other program's version is lost. Run the command again";

}  // namespace zuv::zuv_cli
