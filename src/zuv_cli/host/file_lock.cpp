// Advisory locks on document files: processes that read a file, edit it and write it back
// take turns, so no process replaces the file with a copy that misses another's edit.
#include "zuv_cli/host/file_lock.hpp"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <span>
#include <string_view>
#include <thread>
#include <utility>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "zuv_cli/host/atomic_file.hpp"

namespace zuv::zuv_cli {
namespace {

/// A running digest of a file's bytes: eight bytes at a time in four lanes, so a large document
/// is hashed at the speed it is read rather than one multiply per byte. Every piece fed but the
/// last is a whole number of 32-byte rows, so the lanes meet the same words however the bytes
/// were split into pieces.
class Digest {
 public:
  void feed(const unsigned char* data, std::size_t count) {
    std::size_t i = 0;
    for (; i + 32 <= count; i += 32) {
      for (std::size_t l = 0; l < 4; ++l) {
        std::uint64_t w;
        std::memcpy(&w, data + i + 8 * l, 8);
        lanes_[l] = (lanes_[l] ^ w) * kPrime;
      }
    }
    for (; i < count; ++i) lanes_[0] = (lanes_[0] ^ data[i]) * kPrime;
    size_ += count;
  }
  [[nodiscard]] std::uint64_t size() const { return size_; }
  [[nodiscard]] std::uint64_t value() const {
    std::uint64_t h = size_;
    for (std::uint64_t l : lanes_) h = (h ^ l ^ (l >> 29)) * kPrime;
    return h;
  }

 private:
  static constexpr std::uint64_t kPrime = 0x100000001b3ull;
  std::uint64_t lanes_[4] = {0xcbf29ce484222325ull, 0x84222325cbf29ce4ull, 0x9e3779b97f4a7c15ull,
                             0xc2b2ae3d27d4eb4full};
  std::uint64_t size_ = 0;
};

/// The digest of the file's bytes, read from the start of `fd`, and its size; nothing on a read
/// failure or past the document size limit.
std::optional<std::pair<std::uint64_t, std::uint64_t>> digest_of(int fd) {
  Digest digest;
  alignas(8) unsigned char buf[65536];
  static_assert(sizeof buf % 32 == 0);
  for (off_t at = 0;;) {
    // Each block is filled whole (but the last).
    std::size_t count = 0;
    while (count < sizeof buf) {
      const ssize_t n = ::pread(fd, buf + count, sizeof buf - count, at + static_cast<off_t>(count));
      if (n < 0) {
        if (errno == EINTR) continue;
        return std::nullopt;
      }
      if (n == 0) break;
      count += static_cast<std::size_t>(n);
    }
    if (count == 0) break;
    digest.feed(buf, count);
    at += static_cast<off_t>(count);
    if (digest.size() > max_document_bytes) return std::nullopt;
    if (count < sizeof buf) break;
  }
  return std::pair{digest.value(), digest.size()};
}

/// The digest of bytes already read, equal to `digest_of` a file holding them.
std::uint64_t digest_of(std::span<const std::uint8_t> bytes) {
  Digest digest;
  digest.feed(bytes.data(), bytes.size());
  return digest.value();
}

/// Where a write to `path` lands, as one text for every spelling of it: the path resolved past
/// symbolic links; where nothing is (a symbolic link to nothing followed to where it points), its
/// folder resolved and its name. Empty when even the folder cannot be resolved.
std::string place_of(std::string path) {
  char resolved[PATH_MAX];
  for (int hops = 0; hops < 40; ++hops) {  // the kernel's own bound on links followed
    if (::realpath(path.c_str(), resolved) != nullptr) return resolved;
    char target[PATH_MAX];
    const ssize_t n = ::readlink(path.c_str(), target, sizeof target - 1);
    if (n < 0) break;
    target[n] = '\0';
    const auto slash = path.rfind('/');
    path = target[0] == '/' || slash == std::string::npos ? std::string(target) : path.substr(0, slash + 1) + target;
  }
  const auto slash = path.rfind('/');
  const std::string dir = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  if (name.empty() || name == "." || name == ".." || ::realpath(dir.c_str(), resolved) == nullptr) return {};
  std::string place = resolved;
  if (place != "/") place += '/';
  return place + name;
}

std::string lock_error(int err) { return fmt::format("cannot lock the file: {}", std::strerror(err)); }

}  // namespace

std::expected<std::optional<FileLock>, std::string> FileLock::acquire(const std::string& path,
                                                                      std::chrono::milliseconds wait, KeepBytes keep) {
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
      if (errno != EWOULDBLOCK && errno != EINTR) return std::unexpected(lock_error(errno));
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
    const auto unread = [] { return std::unexpected(std::string("the file could not be read to the end")); };
    lock.dev_ = held.st_dev;
    lock.ino_ = held.st_ino;
    lock.place_ = place_of(path);
    if (keep == KeepBytes::yes) {
      // The bytes are read once, under the lock: the digest is of the very bytes handed on.
      auto bytes = read_to_end_mapped(fd, static_cast<std::uint64_t>(held.st_size), max_document_bytes);
      if (!bytes) return unread();
      lock.digest_ = digest_of(bytes->bytes());
      lock.size_ = bytes->size;
      lock.bytes_ = std::move(*bytes);
    } else {
      auto digest = digest_of(fd);
      if (!digest) return unread();
      lock.digest_ = digest->first;
      lock.size_ = digest->second;
    }
    return std::optional<FileLock>(std::move(lock));
  }
}

FileLock FileLock::unheld(const std::string& path) {
  FileLock lock(path, -1);
  lock.place_ = place_of(path);
  return lock;
}

FileLock::FileLock(FileLock&& other) noexcept
    : path_(std::move(other.path_)),
      place_(std::move(other.place_)),
      fd_(std::exchange(other.fd_, -1)),
      pending_(std::exchange(other.pending_, -1)),
      dev_(other.dev_),
      ino_(other.ino_),
      size_(other.size_),
      digest_(other.digest_),
      bytes_(std::move(other.bytes_)) {}

FileLock& FileLock::operator=(FileLock&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    if (pending_ >= 0) ::close(pending_);
    path_ = std::move(other.path_);
    place_ = std::move(other.place_);
    fd_ = std::exchange(other.fd_, -1);
    pending_ = std::exchange(other.pending_, -1);
    dev_ = other.dev_;
    ino_ = other.ino_;
    size_ = other.size_;
    digest_ = other.digest_;
    bytes_ = std::move(other.bytes_);
  }
  return *this;
}

FileLock::~FileLock() {
  if (fd_ >= 0) ::close(fd_);  // closing the last descriptor releases the lock
  if (pending_ >= 0) ::close(pending_);
}

kernel::FileBytes FileLock::take_bytes() { return std::exchange(bytes_, kernel::FileBytes()); }

bool FileLock::names(const std::string& path) const {
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) {
    if (fd_ >= 0 && st.st_dev == dev_ && st.st_ino == ino_) return true;
    struct stat here {};
    return ::stat(path_.c_str(), &here) == 0 && here.st_dev == st.st_dev && here.st_ino == st.st_ino;
  }
  // Nothing there: the locked file was removed, or (a lock that holds nothing yet) not made.
  if (errno != ENOENT) return false;
  return path == path_ || (!place_.empty() && place_of(path) == place_);
}

std::expected<void, std::string> FileLock::lock_replacement(int new_file) {
  if (pending_ >= 0) ::close(std::exchange(pending_, -1));  // a save that was not made
  // A descriptor of its own, so the lock outlives the save's closing of the temporary file.
  const int fd = ::fcntl(new_file, F_DUPFD_CLOEXEC, 0);
  if (fd < 0) return std::unexpected(lock_error(errno));
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int err = errno;
    ::close(fd);
    return std::unexpected(lock_error(err));
  }
  pending_ = fd;
  return {};
}

void FileLock::rewritten(std::span<const std::uint8_t> written) {
  digest_ = digest_of(written);
  size_ = written.size();
  const int pending = std::exchange(pending_, -1);
  if (pending < 0) return;
  struct stat now {
  }, locked{};
  if (::stat(path_.c_str(), &now) == 0 && ::fstat(pending, &locked) == 0 && now.st_dev == locked.st_dev &&
      now.st_ino == locked.st_ino) {
    // The save renamed the file it had locked into place: the lock moves to it, and the replaced
    // file is released. Its waiters find the path naming the new file, locked, and wait on.
    if (fd_ >= 0) ::close(fd_);
    fd_ = pending;
    dev_ = locked.st_dev;
    ino_ = locked.st_ino;
    return;
  }
  // Written in place (a file with other hard links keeps its inode and this lock), or another
  // program's file is at the path now: `unchanged` sees that.
  ::close(pending);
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
