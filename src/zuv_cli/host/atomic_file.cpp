// Replacing a file's contents so that a failure never leaves a truncated or half-written file,
// and reading whole files with a size bound.
#include "zuv_cli/host/atomic_file.hpp"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <utility>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "zuv_cli/host/output.hpp"

namespace zuv::zuv_cli {

namespace testing {
void (*copy_block_hook)(std::uint64_t copied) = nullptr;
}  // namespace testing

namespace {

using testing::copy_block_hook;

std::string os_error(int err) { return std::strerror(err); }

/// Closes the descriptor and removes the temporary file unless released.
struct TempFile {
  int fd = -1;
  std::string path;
  ~TempFile() {
    if (fd >= 0) ::close(fd);
    if (!path.empty()) ::unlink(path.c_str());
  }
};

}  // namespace

std::expected<void, std::string> write_file_atomic(const std::string& path, std::span<const std::uint8_t> bytes,
                                                   const ReplaceCheck& check) {
  return write_file_atomic(path, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), check);
}

void StreamedFile::append(std::string_view bytes) {
  if (err_ != 0) return;
  errno = 0;
  if (!write_all(fd_, bytes)) err_ = errno != 0 ? errno : EIO;
}

void StreamedFile::overwrite(std::uint64_t offset, std::string_view bytes) {
  while (err_ == 0 && !bytes.empty()) {
    const ssize_t n = ::pwrite(fd_, bytes.data(), bytes.size(), static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      err_ = n < 0 ? errno : EIO;
      return;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
    offset += static_cast<std::uint64_t>(n);
  }
}

std::expected<void, std::string> write_file_atomic(const std::string& path, std::string_view bytes,
                                                   const ReplaceCheck& check) {
  auto written = write_file_streamed(
      path,
      [&](StreamedFile& file) {
        file.append(bytes);
        return true;
      },
      check);
  if (!written) return std::unexpected(std::move(written.error()));
  return {};
}

namespace {

/// Claims the blocks for `size` bytes of the open target where the file system can, keeping its
/// size, so a full disk is found before the old bytes are touched; nothing is changed yet.
std::expected<void, std::string> claim_room(int to, std::uint64_t size) {
  if (::fallocate(to, FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(size)) != 0 &&
      (errno == ENOSPC || errno == EDQUOT || errno == EFBIG))
    return std::unexpected(os_error(errno));
  return {};
}

/// Copies the temporary file's `size` bytes over the start of the open target and cuts the target
/// to that length, then flushes it to the disk.
std::expected<void, std::string> copy_into(int from, int to, std::uint64_t size) {
  std::string buffer(std::size_t{1} << 20, '\0');
  StreamedFile out(to);
  for (std::uint64_t at = 0; at < size;) {
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), size - at));
    const ssize_t n = ::pread(from, buffer.data(), want, static_cast<off_t>(at));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return std::unexpected(os_error(n < 0 ? errno : EIO));
    out.overwrite(at, std::string_view(buffer.data(), static_cast<std::size_t>(n)));
    if (out.error() != 0) return std::unexpected(os_error(out.error()));
    at += static_cast<std::uint64_t>(n);
    if (copy_block_hook != nullptr) copy_block_hook(at);
  }
  if (::ftruncate(to, static_cast<off_t>(size)) != 0) return std::unexpected(os_error(errno));
  if (::fsync(to) != 0) return std::unexpected(os_error(errno));
  return {};
}

/// Flushes the folder's entries (a rename or removal in it) to the disk. A file system that
/// cannot flush a folder (EINVAL) counts as done.
std::expected<void, std::string> sync_folder(const std::string& dir) {
  const int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd < 0) return std::unexpected(os_error(errno));
  const int err = ::fsync(dfd) == 0 ? 0 : errno;
  ::close(dfd);
  if (err != 0 && err != EINVAL) return std::unexpected(os_error(err));
  return {};
}

/// Gives the temporary file at `tmp` the first free recovery name of `target` and drops its
/// temporary name. The name is made by a hard link, which fails where the name exists (a file, a
/// folder, a symbolic link even to nothing): whatever has a recovery name already is never
/// replaced, written through or removed.
std::expected<std::string, std::string> take_recovery_name(const std::string& tmp, const std::string& target) {
  for (int which = 0; which < recovery_copy_names; ++which) {
    std::string name = recovery_copy_path(target, which);
    if (::link(tmp.c_str(), name.c_str()) != 0) {
      if (errno == EEXIST) continue;
      return std::unexpected(os_error(errno));
    }
    if (::unlink(tmp.c_str()) != 0) {
      const int err = errno;
      ::unlink(name.c_str());
      return std::unexpected(os_error(err));
    }
    return name;
  }
  return std::unexpected(
      fmt::format("{0} and {0}-1 to {0}-9 are in the way: a file with other hard links is rewritten in place, its new "
                  "contents kept under a free one of these names meanwhile; move one of them away and save again",
                  recovery_copy_path(target)));
}

/// The folder and the name of a path: "." for a name alone.
std::pair<std::string, std::string> split_folder(const std::string& path) {
  const auto slash = path.rfind('/');
  if (slash == std::string::npos) return {".", path};
  return {slash == 0 ? "/" : path.substr(0, slash), path.substr(slash + 1)};
}

/// The file a write to `path` replaces: the path itself, or the regular file a symbolic link
/// at it points to (resolved). Errors as `write_file_streamed` gives them.
struct Destination {
  std::string target;
  bool exists = false;
  struct stat st {};
};

std::expected<Destination, std::string> destination_of(const std::string& path) {
  Destination d{path};
  if (::stat(path.c_str(), &d.st) == 0) {
    if (S_ISDIR(d.st.st_mode)) return std::unexpected(os_error(EISDIR));
    // A device or pipe cannot be replaced, and writing into one may block without end.
    if (!S_ISREG(d.st.st_mode)) return std::unexpected(std::string(not_regular_text));
    d.exists = true;
    struct stat lst {};
    if (::lstat(path.c_str(), &lst) == 0 && S_ISLNK(lst.st_mode)) {
      char resolved[PATH_MAX];
      if (::realpath(path.c_str(), resolved) == nullptr) return std::unexpected(os_error(errno));
      d.target = resolved;
    }
  } else if (errno != ENOENT) {
    return std::unexpected(os_error(errno));
  }
  return d;
}

}  // namespace

std::expected<bool, std::string> write_file_streamed(const std::string& path,
                                                     const std::function<bool(StreamedFile&)>& produce,
                                                     const ReplaceCheck& check) {
  if (path.empty()) return std::unexpected(os_error(ENOENT));

  // Where the new file goes: the path itself, or the file a symbolic link points to.
  auto dest = destination_of(path);
  if (!dest) return std::unexpected(std::move(dest.error()));
  const std::string& target = dest->target;
  const bool exists = dest->exists;
  const struct stat& st = dest->st;
  mode_t mode = st.st_mode & 07777;
  if (!exists) {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    mode = 0666 & ~mask;
  }

  // A file with more than one name (hard links) is rewritten in place: a rename would give the
  // new bytes to this name alone and leave every other name on the old file. It is opened before
  // any work, so a file that cannot be written fails at once; it keeps its own mode and owner.
  int in_place = -1;
  if (exists && st.st_nlink > 1) {
    in_place = ::open(target.c_str(), O_WRONLY | O_CLOEXEC);
    if (in_place < 0) return std::unexpected(os_error(errno));
  }
  struct Closer {
    int fd;
    ~Closer() {
      if (fd >= 0) ::close(fd);
    }
  } const target_fd{in_place};

  const auto [dir, name] = split_folder(target);

  TempFile tmp;
  std::string pattern = (dir == "/" ? std::string("/") : dir + "/") + "." + name + ".tmp-XXXXXX";
  tmp.fd = ::mkostemp(pattern.data(), O_CLOEXEC);
  if (tmp.fd < 0) return std::unexpected(os_error(errno));
  tmp.path = pattern;

  StreamedFile file(tmp.fd);
  if (!produce(file)) return false;
  if (file.error() != 0) return std::unexpected(os_error(file.error()));
  if (::fchmod(tmp.fd, mode) != 0) return std::unexpected(os_error(errno));
  if (exists) (void)!::fchown(tmp.fd, st.st_uid, st.st_gid);  // best effort: keep the owner
  if (::fsync(tmp.fd) != 0) return std::unexpected(os_error(errno));

  if (in_place >= 0) {
    // The new bytes are whole and on the disk before the old ones are overwritten: a failure up
    // to the copy leaves the old file as it was. The copy itself cannot be atomic, so the new bytes
    // first take the recovery name beside the file, made durable before the old bytes are touched
    // and removed only once the rewritten file is on the disk: a process killed during the copy
    // leaves a torn file with the complete new bytes under a name an open of it can point to.
    struct stat sized {};
    if (::fstat(tmp.fd, &sized) != 0) return std::unexpected(os_error(errno));
    const auto size = static_cast<std::uint64_t>(sized.st_size);
    if (check) {
      if (auto ok = check(tmp.fd); !ok) return std::unexpected(std::move(ok.error()));
    }
    // The name first: a save refused for want of one leaves the file untouched, its times too.
    auto saving = take_recovery_name(tmp.path, target);
    if (!saving) return std::unexpected(std::move(saving.error()));
    tmp.path = std::move(*saving);
    if (auto room = claim_room(in_place, size); !room) return std::unexpected(std::move(room.error()));
    if (auto synced = sync_folder(dir); !synced) return std::unexpected(std::move(synced.error()));
    if (auto copied = copy_into(tmp.fd, in_place, size); !copied) {
      std::string kept = std::exchange(tmp.path, std::string());
      return std::unexpected(fmt::format("{}; the new contents are kept in {}", copied.error(), kept));
    }
    // The rewritten file is on the disk: the copy has done its work. Its removal need not be
    // durable; a copy that reappears after a crash sits beside a whole file.
    ::unlink(std::exchange(tmp.path, std::string()).c_str());
    (void)sync_folder(dir);
    return true;
  }

  // The check may take hold of the new file (a lock) before it is closed here.
  if (check) {
    if (auto ok = check(tmp.fd); !ok) return std::unexpected(std::move(ok.error()));
  }
  const int fd = tmp.fd;
  tmp.fd = -1;
  if (::close(fd) != 0) return std::unexpected(os_error(errno));
  if (::rename(tmp.path.c_str(), target.c_str()) != 0) return std::unexpected(os_error(errno));
  tmp.path.clear();

  // Make the rename itself durable; a failure here no longer endangers either version.
  (void)sync_folder(dir);
  return true;
}

std::string recovery_copy_path(const std::string& target, int which) {
  std::string copy = target + std::string(recovery_copy_suffix);
  if (which > 0) copy += fmt::format("-{}", which);
  return copy;
}

std::vector<std::string> recovery_copies_beside(const std::string& path) {
  auto dest = destination_of(path);
  if (!dest || !dest->exists) return {};
  const auto [dir, name] = split_folder(dest->target);
  DIR* folder = ::opendir(dir.c_str());
  if (folder == nullptr) return {};
  // One pass over the folder: the file's names in it (its other hard links have its inode), and
  // the entries that may be recovery copies.
  std::vector<std::string> names{name};
  std::vector<std::string> saving;
  const std::string prefix = dir == "/" ? "/" : dir + "/";
  while (const dirent* entry = ::readdir(folder)) {
    const std::string entry_name = entry->d_name;
    struct stat st {};
    if (entry->d_ino == dest->st.st_ino && entry_name != name && ::stat((prefix + entry_name).c_str(), &st) == 0 &&
        st.st_dev == dest->st.st_dev && st.st_ino == dest->st.st_ino)
      names.push_back(entry_name);
    if (entry_name.find(recovery_copy_suffix) != std::string::npos) saving.push_back(entry_name);
  }
  ::closedir(folder);
  std::sort(saving.begin(), saving.end());
  // The copies keep the folder as the path gave it (a name alone stays a name alone).
  const std::string shown_prefix = dest->target.substr(0, dest->target.size() - name.size());
  std::vector<std::string> copies;
  for (const std::string& entry : saving) {
    const bool recovery_name = std::ranges::any_of(names, [&](const std::string& n) {
      for (int which = 0; which < recovery_copy_names; ++which)
        if (entry == recovery_copy_path(n, which)) return true;
      return false;
    });
    struct stat st {};
    // A copy is a file of its own: not a link, not a folder, not the file itself under that name.
    if (recovery_name && ::lstat((prefix + entry).c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
        !(st.st_dev == dest->st.st_dev && st.st_ino == dest->st.st_ino))
      copies.push_back(shown_prefix + entry);
  }
  return copies;
}

std::string too_large_text(std::size_t limit) {
  return fmt::format("File too large (the limit is {} MiB)", limit >> 20);
}

namespace {

/// Reads `fd` into `data` from `count` on until `capacity` bytes are there, the end is met
/// (`at_end`) or a read fails (`err`); answers the bytes now there.
std::size_t fill(int fd, char* data, std::size_t count, std::size_t capacity, bool& at_end, int& err) {
  while (count < capacity) {
    const ssize_t n = ::read(fd, data + count, capacity - count);
    if (n < 0) {
      if (errno == EINTR) continue;
      err = errno;
      break;
    }
    if (n == 0) {
      at_end = true;
      break;
    }
    count += static_cast<std::size_t>(n);
  }
  return count;
}

/// The room for the next read of a file `read` bytes into, full without its end: the file grew
/// since its size was taken.
std::size_t grown_room(std::size_t read, std::size_t limit) {
  return std::min(read + std::max<std::size_t>(read / 2, std::size_t{1} << 16), limit + 1);
}

/// The checks of `read_file` before a byte is read: the open descriptor and its size, or the error.
std::expected<std::pair<int, std::uint64_t>, std::string> open_to_read(const std::string& path, std::size_t limit) {
  // Non-blocking, so that opening a pipe without a writer returns at once; it is refused below.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return std::unexpected(os_error(errno));
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    const int err = errno;
    ::close(fd);
    return std::unexpected(os_error(err));
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    if (S_ISDIR(st.st_mode)) return std::unexpected(os_error(EISDIR));
    return std::unexpected(std::string(not_regular_text));
  }
  if (st.st_size > 0 && static_cast<std::uint64_t>(st.st_size) > limit) {
    ::close(fd);
    return std::unexpected(too_large_text(limit));
  }
  return std::pair{fd, static_cast<std::uint64_t>(st.st_size)};
}

}  // namespace

std::expected<std::string, std::string> read_to_end(int fd, std::uint64_t expected_size, std::size_t limit) {
  // One byte past the expected end, so a file that kept its size ends on the first read's
  // count and the next read's zero.
  std::size_t room = static_cast<std::size_t>(std::min<std::uint64_t>(expected_size, limit)) + 1;
  std::string out;
  int err = 0;
  bool at_end = false;
  while (!at_end && err == 0) {
    // The buffer is filled by the reads, never cleared first; its length is what they gave.
    const std::size_t kept = out.size();
    out.resize_and_overwrite(
        room, [&](char* data, std::size_t capacity) { return fill(fd, data, kept, capacity, at_end, err); });
    if (err != 0) return std::unexpected(os_error(err));
    if (out.size() > limit) return std::unexpected(too_large_text(limit));
    if (!at_end) room = grown_room(out.size(), limit);
  }
  return out;
}

std::expected<kernel::FileBytes, std::string> read_to_end_mapped(int fd, std::uint64_t expected_size,
                                                                 std::size_t limit) {
  std::size_t room = static_cast<std::size_t>(std::min<std::uint64_t>(expected_size, limit)) + 1;
  kernel::FileBytes out;
  int err = 0;
  bool at_end = false;
  while (!at_end && err == 0) {
    if (out.buffer.size() < room) {
      kernel::MappedBytes larger(room);
      std::copy_n(out.buffer.data(), out.size, larger.data());
      out.buffer = std::move(larger);
    }
    out.size = fill(fd, reinterpret_cast<char*>(out.buffer.data()), out.size, room, at_end, err);
    if (err != 0) return std::unexpected(os_error(err));
    if (out.size > limit) return std::unexpected(too_large_text(limit));
    if (!at_end) room = grown_room(out.size, limit);
  }
  return out;
}

namespace {
/// Opens `path` and reads it whole with `read` (one of the two `read_to_end`s).
template <class Read>
auto read_whole(const std::string& path, std::size_t limit, Read read) -> decltype(read(0, 0, limit)) {
  auto opened = open_to_read(path, limit);
  if (!opened) return std::unexpected(std::move(opened.error()));
  auto out = read(opened->first, opened->second, limit);
  ::close(opened->first);
  return out;
}
}  // namespace

std::expected<std::string, std::string> read_file(const std::string& path, std::size_t limit) {
  return read_whole(path, limit, read_to_end);
}

std::expected<kernel::FileBytes, std::string> read_file_mapped(const std::string& path, std::size_t limit) {
  return read_whole(path, limit, read_to_end_mapped);
}

bool same_file(const std::string& a, const std::string& b) {
  struct stat sa {
  }, sb{};
  if (::stat(a.c_str(), &sa) != 0 || ::stat(b.c_str(), &sb) != 0) return false;
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

}  // namespace zuv::zuv_cli
