// Replacing a file's contents so that a failure never leaves a truncated or half-written file.
#include "zuv_cli/atomic_file.hpp"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "zuv_cli/output.hpp"

namespace zuv::zuv_cli {
namespace {

// Replaces or reads whole files through POSIX calls, reporting a failed step as the system's text
// for its errno. A write first settles the target and its permission bits, then fills a temporary
// file beside the target, syncs it and renames it over the target; that order keeps the old
// contents in place until the new ones are complete. Existing paths that are neither regular files
// nor folders are written directly. The temporary file's holder cleans up on early returns and is
// disarmed in two steps, descriptor first, name last.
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

std::expected<void, std::string> write_in_place(const std::string& path, std::string_view bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
  if (fd < 0) return std::unexpected(os_error(errno));
  // Cleared so that a failure which sets no errno is reported as EIO, not as some earlier error.
  errno = 0;
  const bool ok = write_all(fd, bytes);
  const int err = errno != 0 ? errno : EIO;
  ::close(fd);
  if (!ok) return std::unexpected(os_error(err));
  return {};
}

}  // namespace

std::expected<void, std::string> write_file_atomic(const std::string& path,
                                                   std::span<const std::uint8_t> bytes) {
  return write_file_atomic(
      path, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

std::expected<void, std::string> write_file_atomic(const std::string& path, std::string_view bytes) {
  if (path.empty()) return std::unexpected(os_error(ENOENT));

  // Where the new file goes: the path itself, or the file a symbolic link points to.
  std::string target = path;
  mode_t mode = 0;
  bool exists = false;
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return std::unexpected(os_error(EISDIR));
    if (!S_ISREG(st.st_mode)) return write_in_place(path, bytes);
    exists = true;
    // Keeps the permission, setuid, setgid and sticky bits and drops the file type bits.
    mode = st.st_mode & 07777;
    struct stat lst {};
    // stat followed the link, so only lstat can reveal it; renaming over the link itself would
    // replace the link.
    if (::lstat(path.c_str(), &lst) == 0 && S_ISLNK(lst.st_mode)) {
      char resolved[PATH_MAX];
      if (::realpath(path.c_str(), resolved) == nullptr) return std::unexpected(os_error(errno));
      target = resolved;
    }
  } else if (errno != ENOENT) {
    return std::unexpected(os_error(errno));
  }
  if (!exists) {
    // The umask can be read only by setting it, hence the immediate restore; a mask of 022 gives
    // mode 0644.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    mode = 0666 & ~mask;
  }

  // The folder is needed because rename cannot cross file systems: "out/a" splits into "out" and
  // "a", "/a" into "/" and "a".
  const auto slash = target.rfind('/');
  const std::string dir = slash == std::string::npos ? "." : (slash == 0 ? "/" : target.substr(0, slash));
  const std::string name = slash == std::string::npos ? target : target.substr(slash + 1);

  TempFile tmp;
  std::string pattern = (dir == "/" ? std::string("/") : dir + "/") + "." + name + ".tmp-XXXXXX";
  tmp.fd = ::mkostemp(pattern.data(), O_CLOEXEC);
  if (tmp.fd < 0) return std::unexpected(os_error(errno));
  // mkostemp has filled in the X's by now; set earlier, the path would name a file never created.
  tmp.path = pattern;

  errno = 0;
  if (!write_all(tmp.fd, bytes)) return std::unexpected(os_error(errno != 0 ? errno : EIO));
  if (::fchmod(tmp.fd, mode) != 0) return std::unexpected(os_error(errno));
  if (exists) (void)!::fchown(tmp.fd, st.st_uid, st.st_gid);  // best effort: keep the owner
  if (::fsync(tmp.fd) != 0) return std::unexpected(os_error(errno));
  const int fd = tmp.fd;
  // Disarmed before closing, so the destructor cannot close the same number again if close fails.
  tmp.fd = -1;
  if (::close(fd) != 0) return std::unexpected(os_error(errno));
  if (::rename(tmp.path.c_str(), target.c_str()) != 0) return std::unexpected(os_error(errno));
  tmp.path.clear();

  // Make the rename itself durable; a failure here no longer endangers either version.
  const int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    (void)::fsync(dfd);
    ::close(dfd);
  }
  return {};
}

std::expected<std::string, std::string> read_file(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(os_error(errno));
  struct stat st {};
  if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    ::close(fd);
    return std::unexpected(os_error(EISDIR));
  }
  std::string out;
  // The size is only a hint; the loop reads until end of file, whatever stat reported.
  if (st.st_size > 0) out.reserve(static_cast<std::size_t>(st.st_size));
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      ::close(fd);
      return std::unexpected(os_error(err));
    }
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return out;
}

}  // namespace zuv::zuv_cli
