// Advisory locks on document files: processes that read a file, edit it and write it back
// take turns, so no process replaces the file with a copy that misses another's edit.
#include "zuv_cli/file_lock.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <thread>
#include <utility>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "zuv_cli/atomic_file.hpp"

namespace zuv::zuv_cli {
namespace {

/// FNV-1a over the file's bytes, read from the start of `fd`; nothing on a read failure or
/// past the document size limit.
std::optional<std::pair<std::uint64_t, std::uint64_t>> digest_of(int fd) {
  std::uint64_t h = 0xcbf29ce484222325ull;
  std::uint64_t size = 0;
  char buf[65536];
  for (off_t at = 0;;) {
    const ssize_t n = ::pread(fd, buf, sizeof buf, at);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    if (n == 0) break;
    for (ssize_t i = 0; i < n; ++i) {
      h ^= static_cast<unsigned char>(buf[i]);
      h *= 0x100000001b3ull;
    }
    size += static_cast<std::uint64_t>(n);
    at += n;
    if (size > max_document_bytes) return std::nullopt;
  }
  return std::pair{h, size};
}

}  // namespace

std::expected<std::optional<FileLock>, std::string> FileLock::acquire(const std::string& path,
                                                                      std::chrono::milliseconds wait) {
  const auto deadline = std::chrono::steady_clock::now() + wait;
  auto pause = std::chrono::milliseconds(1);
  for (;;) {
    // Non-blocking, so that a pipe without a writer cannot stall the open; it is not locked.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return std::optional<FileLock>();
    FileLock lock(path, fd);
    struct stat held {};
    // Not a regular file, or one too large to read: the reader refuses it in its own words.
    if (::fstat(fd, &held) != 0 || !S_ISREG(held.st_mode) ||
        static_cast<std::uint64_t>(held.st_size) > max_document_bytes)
      return std::optional<FileLock>();
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
      if (errno != EWOULDBLOCK && errno != EINTR)
        return std::unexpected(fmt::format("cannot lock the file: {}", std::strerror(errno)));
      if (std::chrono::steady_clock::now() >= deadline)
        return std::unexpected(
            fmt::format("another process kept the file locked for {} s; try again when it has finished",
                        std::chrono::duration_cast<std::chrono::seconds>(wait).count()));
      std::this_thread::sleep_for(pause);
      pause = std::min(pause * 2, std::chrono::milliseconds(50));
      continue;
    }
    // The holder we waited for may have replaced the file: then this lock guards a file that
    // is no longer at the path, and the new one must be locked instead.
    struct stat now {};
    if (::stat(path.c_str(), &now) != 0) return std::optional<FileLock>();
    if (now.st_dev != held.st_dev || now.st_ino != held.st_ino) continue;
    auto digest = digest_of(fd);
    if (!digest) return std::unexpected(std::string("the file could not be read to the end"));
    lock.dev_ = held.st_dev;
    lock.ino_ = held.st_ino;
    lock.digest_ = digest->first;
    lock.size_ = digest->second;
    return std::optional<FileLock>(std::move(lock));
  }
}

FileLock::FileLock(FileLock&& other) noexcept
    : path_(std::move(other.path_)),
      fd_(std::exchange(other.fd_, -1)),
      dev_(other.dev_),
      ino_(other.ino_),
      size_(other.size_),
      digest_(other.digest_) {}

FileLock& FileLock::operator=(FileLock&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    path_ = std::move(other.path_);
    fd_ = std::exchange(other.fd_, -1);
    dev_ = other.dev_;
    ino_ = other.ino_;
    size_ = other.size_;
    digest_ = other.digest_;
  }
  return *this;
}

FileLock::~FileLock() {
  if (fd_ >= 0) ::close(fd_);  // closing the last descriptor releases the lock
}

std::expected<void, std::string> FileLock::unchanged() const {
  const auto changed = [] { return std::unexpected(std::string(changed_on_disk_text)); };
  const int fd = ::open(path_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return changed();
  struct stat st {};
  const bool same = ::fstat(fd, &st) == 0 && st.st_dev == dev_ && st.st_ino == ino_ &&
                    static_cast<std::uint64_t>(st.st_size) == size_;
  const auto digest = same ? digest_of(fd) : std::nullopt;
  ::close(fd);
  if (!digest || digest->first != digest_ || digest->second != size_) return changed();
  return {};
}

}  // namespace zuv::zuv_cli
