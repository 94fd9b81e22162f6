// Live mode: finding the running applications that announce themselves in the runtime folder,
// choosing one, launching one when asked, and the error every live step reports.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "api/envelope.hpp"
#include "kernel/base/error.hpp"

namespace zuv::zuv_cli::live {

/// What a subcommand passes on to live mode when --live was given.
struct LiveOptions {
  std::optional<std::uint32_t> instance;  ///< --instance <pid>
  bool launch = false;                    ///< --launch
};

/// One running application as its instance file describes it.
struct Instance {
  std::string socket;   ///< its listening Unix socket
  std::string token;    ///< the discovery token its hello accepts
  std::string version;  ///< its version text, shown to the user
  std::string path;     ///< where the instance file lies
  std::uint32_t pid = 0;
};

/// The kinds of live failure. `Broken` is a connection that an earlier time-out or protocol
/// fault left out of step with its peer: later requests on it are refused instead of reading
/// a late reply as their own.
enum class LiveErrorKind {
  Io,
  Timeout,
  Protocol,
  HelloRefused,
  ConnectionClosed,
  NoInstance,
  AmbiguousInstance,
  NoSuchPid,
  LaunchFailed,
  Broken,
};

/// Name and display pattern of each kind; "{}" stands for the error's detail.
inline constexpr kernel::ErrorText kLiveErrorTexts[] = {
    {"Io", "{}"},
    {"Timeout", "{}"},
    {"Protocol", "{}"},
    {"HelloRefused", "the running instance refused hello: {}"},
    {"ConnectionClosed", "the connection closed before a reply arrived"},
    {"NoInstance",
     "no running Zuv instance was found. Start Zuv and try again, or pass --launch to start it automatically."},
    {"AmbiguousInstance", "multiple Zuv instances are running; pass --instance <pid> to pick one:\n{}"},
    {"NoSuchPid", "no running Zuv instance has pid {}"},
    {"LaunchFailed", "--launch failed: {}"},
    {"Broken", "the live connection is no longer usable after an earlier failure ({}); start again to reconnect"},
};
constexpr std::span<const kernel::ErrorText> error_texts(LiveErrorKind) { return kLiveErrorTexts; }

/// Why live mode could not serve a request.
struct LiveError {
  LiveErrorKind kind = LiveErrorKind::Io;
  std::string detail;               ///< what fills the pattern's "{}"
  std::vector<Instance> instances;  ///< AmbiguousInstance: the instances found

  static LiveError io(std::string text) { return {LiveErrorKind::Io, std::move(text), {}}; }
  /// Io with the operating system's text of `errnum`.
  static LiveError os(int errnum);
  static LiveError timeout(std::string text) { return {LiveErrorKind::Timeout, std::move(text), {}}; }
  static LiveError protocol(std::string text) { return {LiveErrorKind::Protocol, std::move(text), {}}; }
  static LiveError launch_failed(std::string text) { return {LiveErrorKind::LaunchFailed, std::move(text), {}}; }
  static LiveError of(LiveErrorKind kind) { return {kind, {}, {}}; }

  /// The display text every caller shows.
  [[nodiscard]] std::string text() const;
};

/// Time limits of live mode. Callers use the defaults; tests shorten them to reach the
/// time-out paths quickly.
struct Limits {
  std::chrono::milliseconds connect{5'000};  ///< connecting to the socket
  std::chrono::milliseconds io{60'000};      ///< writing one request; reading one whole reply line
  std::chrono::milliseconds launch{30'000};  ///< a launched application announcing itself
  std::chrono::milliseconds poll{200};       ///< between discoveries while waiting for it
};

/// How a limit appears in messages: "5s" for whole seconds, "250ms" otherwise.
[[nodiscard]] std::string limit_text(std::chrono::milliseconds limit);

/// The user id that owns this process's files (the real user id).
[[nodiscard]] std::uint32_t current_uid();

/// True when the path's metadata (following links) can be read and its owner is `current_uid`.
[[nodiscard]] bool owned_by_us(const std::string& path);

/// The runtime folder: "zuv" inside ZUV_RUNTIME_DIR when set (even empty), else inside
/// XDG_RUNTIME_DIR when set, else inside "/tmp/zuv-run-{uid}".
[[nodiscard]] std::string runtime_dir();

/// Whether a process lives, asked without signalling it.
enum class Liveness { alive, gone, unknown };
/// `kill(pid, 0)`: alive on success or EPERM, gone on ESRCH, unknown otherwise. Pids outside
/// 1..2^31-1 are unknown and never signalled (0 and negative values address process groups).
[[nodiscard]] Liveness process_liveness(std::uint32_t pid);

/// Every usable running instance in the runtime folder, ordered by pid (stable). Instance
/// files of applications that are gone are removed, with their socket when it lies in the
/// runtime folder and is ours; files of another user, unreadable or malformed files, and
/// files whose process cannot be judged are left alone. Never fails.
[[nodiscard]] std::vector<Instance> discover();

/// With a pid: the first instance with it, else NoSuchPid. Without: the only instance, else
/// NoInstance (none) or AmbiguousInstance (all of them).
[[nodiscard]] std::expected<Instance, LiveError> select(std::vector<Instance> instances,
                                                        std::optional<std::uint32_t> pid);

/// Starts `program` (searched on PATH when it holds no slash) with no arguments, detached:
/// standard streams on /dev/null, its own session, not a child of this process (so it is
/// never left a zombie and outlives the tool). The operating system's text when it cannot
/// be started.
[[nodiscard]] std::expected<void, std::string> launch_detached(const std::string& program);

}  // namespace zuv::zuv_cli::live
