// Live mode: finding the running applications that announce themselves in the runtime folder,
// choosing one, launching one when asked, and the error every live step reports.
#include "zuv_cli/transport/live.hpp"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include <fmt/format.h>

#include "zuv_cli/host/atomic_file.hpp"
#include "zuv_cli/host/text_util.hpp"

namespace zuv::zuv_cli::live {
namespace {

/// Instance files are a few hundred bytes; anything far larger is not one.
constexpr std::size_t max_instance_file_bytes = 64 * 1024;

/// The instance a file describes, or nothing when it lacks a member or has one of the wrong type.
std::optional<Instance> parse_instance(const std::string& text, const std::string& path) {
  auto value = parse_json(text);
  if (!value || !value->is_object()) return std::nullopt;
  auto text_member = [&](const char* key) -> std::optional<std::string> {
    auto it = value->find(key);
    if (it == value->end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
  };
  auto socket = text_member("socket");
  auto token = text_member("token");
  auto version = text_member("version");
  auto pid = value->find("pid");
  if (!socket || !token || !version || pid == value->end() || !pid->is_number_integer()) return std::nullopt;
  if (!pid->is_number_unsigned() && pid->get<std::int64_t>() < 0) return std::nullopt;
  const std::uint64_t raw = pid->get<std::uint64_t>();
  // A pid past the 32-bit range would alias a smaller one if cut down: unusable instead.
  if (raw > UINT32_MAX) return std::nullopt;
  return Instance{std::move(*socket), std::move(*token), std::move(*version), path, static_cast<std::uint32_t>(raw)};
}

bool is_instance_file_name(std::string_view name) {
  return name.starts_with("instance-") && name.ends_with(".json") && name.size() >= 14 && !utf8_error(name);
}

std::string parent_of(const std::string& path) {
  const auto slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

/// Removes the announcement of an application that is gone.
void remove_stale(const Instance& instance, const std::string& dir) {
  if (same_file(parent_of(instance.socket), dir) && owned_by_us(instance.socket))
    (void)::unlink(instance.socket.c_str());
  (void)::unlink(instance.path.c_str());
}

}  // namespace

std::string limit_text(std::chrono::milliseconds limit) {
  if (limit.count() % 1000 == 0) return fmt::format("{}s", limit.count() / 1000);
  return fmt::format("{}ms", limit.count());
}

LiveError LiveError::os(int errnum) { return io(std::strerror(errnum)); }

std::string LiveError::text() const {
  const std::string_view pattern = kernel::error_message(kind);
  std::string fill = detail;
  if (kind == LiveErrorKind::AmbiguousInstance) {
    fill.clear();
    for (const Instance& i : instances) {
      if (!fill.empty()) fill += '\n';
      fill += fmt::format("  pid {} \u2014 version {}", i.pid, i.version);
    }
  }
  const auto at = pattern.find("{}");
  if (at == std::string_view::npos) return std::string(pattern);
  std::string out;
  out.reserve(pattern.size() + fill.size());
  out.append(pattern.substr(0, at));
  out.append(fill);
  out.append(pattern.substr(at + 2));
  return out;
}

std::uint32_t current_uid() { return static_cast<std::uint32_t>(::getuid()); }

bool owned_by_us(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && st.st_uid == current_uid();
}

std::string runtime_dir() {
  std::string base;
  if (const char* z = std::getenv("ZUV_RUNTIME_DIR"))
    base = z;
  else if (const char* x = std::getenv("XDG_RUNTIME_DIR"))
    base = x;
  else
    base = fmt::format("/tmp/zuv-run-{}", current_uid());
  if (base.empty()) return "zuv";
  if (base.back() != '/') base += '/';
  return base + "zuv";
}

Liveness process_liveness(std::uint32_t pid) {
  // kill() with 0 or a negative number addresses whole process groups: never ask about those.
  if (pid == 0 || pid > static_cast<std::uint32_t>(INT_MAX)) return Liveness::unknown;
  if (::kill(static_cast<pid_t>(pid), 0) == 0) return Liveness::alive;
  if (errno == EPERM) return Liveness::alive;
  if (errno == ESRCH) return Liveness::gone;
  return Liveness::unknown;
}

std::vector<Instance> discover() {
  std::vector<Instance> found;
  const std::string dir = runtime_dir();
  if (!owned_by_us(dir)) return found;
  DIR* listing = ::opendir(dir.c_str());
  if (listing == nullptr) return found;
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(listing);
    if (entry == nullptr) break;
    const std::string_view name = entry->d_name;
    if (!is_instance_file_name(name)) continue;
    const std::string path = dir + "/" + std::string(name);
    if (!owned_by_us(path)) continue;
    auto text = read_file(path, max_instance_file_bytes);
    if (!text) continue;
    auto instance = parse_instance(*text, path);
    if (!instance) continue;
    switch (process_liveness(instance->pid)) {
      case Liveness::gone: remove_stale(*instance, dir); continue;
      case Liveness::unknown: continue;
      case Liveness::alive: break;
    }
    if (!owned_by_us(instance->socket)) continue;
    found.push_back(std::move(*instance));
  }
  ::closedir(listing);
  std::stable_sort(found.begin(), found.end(), [](const Instance& a, const Instance& b) { return a.pid < b.pid; });
  return found;
}

std::expected<Instance, LiveError> select(std::vector<Instance> instances, std::optional<std::uint32_t> pid) {
  if (pid) {
    for (Instance& i : instances)
      if (i.pid == *pid) return std::move(i);
    return std::unexpected(LiveError{LiveErrorKind::NoSuchPid, std::to_string(*pid), {}});
  }
  if (instances.empty()) return std::unexpected(LiveError::of(LiveErrorKind::NoInstance));
  if (instances.size() > 1)
    return std::unexpected(LiveError{LiveErrorKind::AmbiguousInstance, {}, std::move(instances)});
  return std::move(instances.front());
}

std::expected<void, std::string> launch_detached(const std::string& program) {
  // The exec failure (or success, by close-on-exec) comes back through this pipe.
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) return std::unexpected(std::string(std::strerror(errno)));
  const pid_t middle = ::fork();
  if (middle < 0) {
    const int err = errno;
    ::close(report[0]);
    ::close(report[1]);
    return std::unexpected(std::string(std::strerror(err)));
  }
  if (middle == 0) {
    // Only async-signal-safe calls from here on. The grandchild runs the program; the middle
    // process exits at once so the program is never this process's child (no zombie).
    ::close(report[0]);
    if (::setsid() < 0) _exit(127);
    const pid_t app = ::fork();
    if (app < 0) {
      const int err = errno;
      (void)!::write(report[1], &err, sizeof err);
      _exit(127);
    }
    if (app > 0) _exit(0);
    // Its standard streams are not ours: ours may be the MCP transport.
    const int null_fd = ::open("/dev/null", O_RDWR);
    if (null_fd < 0) {
      const int err = errno;
      (void)!::write(report[1], &err, sizeof err);
      _exit(127);
    }
    for (int fd = 0; fd < 3; ++fd) (void)::dup2(null_fd, fd);
    if (null_fd > 2) ::close(null_fd);
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    (void)::sigaction(SIGPIPE, &dfl, nullptr);
    (void)::sigaction(SIGXFSZ, &dfl, nullptr);
    char* const argv[] = {const_cast<char*>(program.c_str()), nullptr};
    ::execvp(program.c_str(), argv);
    const int err = errno;
    (void)!::write(report[1], &err, sizeof err);
    _exit(127);
  }
  ::close(report[1]);
  int status = 0;
  while (::waitpid(middle, &status, 0) < 0 && errno == EINTR) {
  }
  int err = 0;
  ssize_t n;
  do {
    n = ::read(report[0], &err, sizeof err);
  } while (n < 0 && errno == EINTR);
  ::close(report[0]);
  if (n == static_cast<ssize_t>(sizeof err)) return std::unexpected(std::string(std::strerror(err)));
  return {};
}

}  // namespace zuv::zuv_cli::live
