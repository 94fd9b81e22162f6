// A greeted connection to a running application: the socket, the hello carrying the
// instance's token, one request at a time with its reply, and connecting (an instance found,
// or launched and waited for, then greeted).
#include "zuv_cli/transport/live_session.hpp"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

#include <fmt/format.h>

#include "zuv_cli/host/text_util.hpp"

namespace zuv::zuv_cli::live {
namespace transport {
namespace {

using Clock = std::chrono::steady_clock;

/// Milliseconds left until `deadline` for poll(), at least 0.
int remaining_ms(Clock::time_point deadline) {
  // Rounding up matters: with 0.4 ms left this gives 1, where rounding down would give 0 and make
  // poll() return at once, spinning until the deadline.
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
  if (left <= 0) return 0;
  // The cap keeps the cast within int; a wait cut short by it is taken up again by the loop in
  // wait_ready.
  return left > 1'000'000'000 ? 1'000'000'000 : static_cast<int>(left);
}

/// Waits until the descriptor is ready for `events` or the deadline passes: true when ready,
/// false on the deadline, an errno value on failure.
std::expected<bool, int> wait_ready(int fd, short events, Clock::time_point deadline) {
  for (;;) {
    pollfd p{fd, events, 0};
    const int n = ::poll(&p, 1, remaining_ms(deadline));
    // Readiness includes POLLERR and POLLHUP, which poll() reports unasked. The caller's next
    // socket call then brings out the actual error or end of stream.
    if (n > 0) return true;
    if (n == 0) {
      // poll() can come back empty before the deadline, for instance when remaining_ms capped the
      // wait, so the clock decides and not the zero.
      if (Clock::now() >= deadline) return false;
      continue;
    }
    if (errno != EINTR) return std::unexpected(errno);
  }
}

/// How deep arrays and objects nest in a JSON text, counted outside strings; stops early past
/// `limit`. A reply deeper than the tool ever writes is refused before anything recursive
/// (printing it, for one) can exhaust the stack.
bool nests_deeper_than(std::string_view text, std::size_t limit) {
  // With a limit of 2, "[[[" is refused at the third bracket, while brackets inside a string leave
  // the depth alone. The escaped flag covers one character after a backslash, so \" does not end
  // the string.
  std::size_t depth = 0;
  bool in_string = false, escaped = false;
  for (char c : text) {
    if (in_string) {
      if (escaped)
        escaped = false;
      else if (c == '\\')
        escaped = true;
      else if (c == '"')
        in_string = false;
      continue;
    }
    if (c == '"')
      in_string = true;
    else if (c == '[' || c == '{') {
      if (++depth > limit) return true;
    } else if ((c == ']' || c == '}') && depth > 0) {
      // The depth is unsigned, so a stray closing bracket at depth 0 must not lower it. Brackets
      // are not matched by kind here; malformed text is left to the parser.
      --depth;
    }
  }
  return false;
}

}  // namespace

// The source's descriptor becomes -1, so its destructor closes nothing and exactly one object owns
// the socket. Unread bytes and the broken state travel along, since they belong to the stream.
RawConn::RawConn(RawConn&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      io_limit_(other.io_limit_),
      buffer_(std::move(other.buffer_)),
      scanned_(other.scanned_),
      broken_(other.broken_),
      broken_by_(std::move(other.broken_by_)) {}

RawConn& RawConn::operator=(RawConn&& other) noexcept {
  if (this != &other) {
    // The socket held so far is closed before its number is overwritten, or it would leak. The
    // self-assignment test above keeps this from closing the very descriptor being kept.
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
    io_limit_ = other.io_limit_;
    buffer_ = std::move(other.buffer_);
    scanned_ = other.scanned_;
    broken_ = other.broken_;
    broken_by_ = std::move(other.broken_by_);
  }
  return *this;
}

RawConn::~RawConn() {
  if (fd_ >= 0) ::close(fd_);
}

std::expected<RawConn, LiveError> RawConn::connect(const std::string& path, std::chrono::milliseconds limit,
                                                   std::chrono::milliseconds io_limit) {
  auto failed = [&](int err) { return LiveError::io(fmt::format("connecting to {}: {}", path, std::strerror(err))); };
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // The path must leave room for the terminating zero that the cleared address supplies. A zero
  // byte inside it would cut the name short or, in front, select Linux's abstract namespace. Both
  // cases report ENAMETOOLONG.
  if (path.size() >= sizeof addr.sun_path || path.find('\0') != std::string::npos)
    return std::unexpected(failed(ENAMETOOLONG));
  std::memcpy(addr.sun_path, path.data(), path.size());

  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return std::unexpected(failed(errno));
  // From here the object owns the descriptor, so every return below closes it unless the
  // connection itself is handed out.
  RawConn conn(fd, io_limit);
  const auto deadline = Clock::now() + limit;
  // A Unix socket whose listen queue is full answers EAGAIN to a non-blocking connect instead
  // of waiting; retry until the deadline so a busy application still gets the full limit.
  for (;;) {
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0) return conn;
    const int err = errno;
    if (err == EINTR) continue;
    if (err == EINPROGRESS) {
      auto ready = wait_ready(fd, POLLOUT, deadline);
      if (!ready) return std::unexpected(failed(ready.error()));
      if (!*ready) break;
      // Writability only says that the attempt has ended; SO_ERROR tells whether it succeeded.
      int so_error = 0;
      socklen_t len = sizeof so_error;
      if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &so_error, &len) != 0) return std::unexpected(failed(errno));
      if (so_error != 0) return std::unexpected(failed(so_error));
      return conn;
    }
    if (err != EAGAIN) return std::unexpected(failed(err));
    if (Clock::now() >= deadline) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return std::unexpected(
      LiveError::timeout(fmt::format("connecting to {} timed out after {}", path, limit_text(limit))));
}

// Marks the connection unusable and keeps the error's text, which later fills the Broken message.
// The error is handed back so that callers can return it in the same statement.
LiveError RawConn::fail(LiveError error) {
  broken_ = true;
  broken_by_ = error.text();
  return error;
}

// Sends first and polls only when the socket buffer is full. A send may take part of the line: if
// 6 of 10 bytes go out, the next round sends the remaining 4. One deadline covers all the rounds.
std::expected<void, LiveError> RawConn::write_line(std::string_view line) {
  const auto deadline = Clock::now() + io_limit_;
  while (!line.empty()) {
    // MSG_NOSIGNAL: a peer that has gone is an error value here, never a SIGPIPE.
    const ssize_t n = ::send(fd_, line.data(), line.size(), MSG_NOSIGNAL);
    if (n > 0) {
      line.remove_prefix(static_cast<std::size_t>(n));
      continue;
    }
    if (n == 0) return std::unexpected(LiveError::os(EIO));
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return std::unexpected(LiveError::os(errno));
    auto ready = wait_ready(fd_, POLLOUT, deadline);
    if (!ready) return std::unexpected(LiveError::os(ready.error()));
    if (!*ready) return std::unexpected(LiveError::os(ETIMEDOUT));
  }
  return {};
}

std::expected<std::string, LiveError> RawConn::read_line() {
  // One deadline for the whole line: a peer that trickles bytes cannot hold the tool forever.
  const auto deadline = Clock::now() + io_limit_;
  char chunk[8192];
  for (;;) {
    // The search resumes at scanned_, so bytes already known to hold no newline are not read
    // again: after 8192 such bytes it starts at 8192. Anything behind the newline stays buffered
    // for the next call.
    if (const auto nl = buffer_.find('\n', scanned_); nl != std::string::npos) {
      std::string line = buffer_.substr(0, nl + 1);
      buffer_.erase(0, nl + 1);
      scanned_ = 0;
      return line;
    }
    scanned_ = buffer_.size();
    // Bounds the memory a peer can make the tool use by never ending its line.
    if (buffer_.size() > max_reply_bytes)
      return std::unexpected(LiveError::protocol(fmt::format("reply line longer than {} bytes", max_reply_bytes)));
    const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
    if (n > 0) {
      buffer_.append(chunk, static_cast<std::size_t>(n));
      continue;
    }
    if (n == 0) {
      // The end of the stream ends the line; nothing at all means the peer closed.
      if (buffer_.empty()) return std::unexpected(LiveError::of(LiveErrorKind::ConnectionClosed));
      std::string line = std::move(buffer_);
      buffer_.clear();
      scanned_ = 0;
      return line;
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return std::unexpected(LiveError::os(errno));
    auto ready = wait_ready(fd_, POLLIN, deadline);
    if (!ready) return std::unexpected(LiveError::os(ready.error()));
    if (!*ready)
      return std::unexpected(
          LiveError::timeout(fmt::format("waiting for a reply timed out after {}", limit_text(io_limit_))));
  }
}

// Writes one request and reads one line as its reply. Any failure once writing has begun goes
// through fail(), because a half-sent request or a late reply would put every later exchange out
// of step.
std::expected<api::Response, LiveError> RawConn::send_receive(const api::Request& request) {
  if (broken_) return std::unexpected(LiveError{LiveErrorKind::Broken, broken_by_, {}});
  auto line = encode_request(request);
  // An encoding failure does not break the connection, since nothing has been sent yet.
  if (!line) return std::unexpected(line.error());
  line->push_back('\n');
  if (auto written = write_line(*line); !written) return std::unexpected(fail(written.error()));
  auto reply_line = read_line();
  if (!reply_line) return std::unexpected(fail(reply_line.error()));
  if (auto bad = utf8_error(*reply_line))
    return std::unexpected(fail(LiveError::io(fmt::format("the reply line is not valid UTF-8 ({})", *bad))));
  const std::string_view text = trim_space(*reply_line);
  // Runs before read_response so that the depth is bounded before the text is parsed.
  if (nests_deeper_than(text, max_json_depth))
    return std::unexpected(
        fail(LiveError::protocol(fmt::format("decoding reply: nesting deeper than {} levels", max_json_depth))));
  auto reply = api::read_response(text);
  if (!reply) return std::unexpected(fail(LiveError::protocol(fmt::format("decoding reply: {}", reply.error()))));
  // Ids are compared only when the request carries one. A mismatch means this line answers
  // something else, so the connection is given up.
  if (request.id && reply->id != request.id)
    return std::unexpected(fail(LiveError::protocol(
        fmt::format("reply id {} does not match request id {}", api::debug(reply->id), api::debug(request.id)))));
  return std::move(*reply);
}

// The members are written by hand, which fixes their order, and id and params are left out when
// absent. dump() without indentation escapes newlines within strings, so the text stays on one
// line as the framing needs. It throws on invalid UTF-8, which becomes a Protocol error here.
std::expected<std::string, LiveError> encode_request(const api::Request& request) {
  try {
    std::string line = R"({"jsonrpc":)";
    line += nlohmann::json(request.jsonrpc).dump();
    if (request.id) {
      line += R"(,"id":)";
      line += request.id->to_json().dump();
    }
    line += R"(,"method":)";
    line += nlohmann::json(request.method).dump();
    if (request.params) {
      line += R"(,"params":)";
      line += request.params->dump();
    }
    line += '}';
    return line;
  } catch (const nlohmann::json::exception& e) {
    return std::unexpected(LiveError::protocol(fmt::format("encoding request: {}", e.what())));
  }
}

}  // namespace transport

api::Request build_hello_request(std::string_view client) {
  nlohmann::json params = {{"protocol", 1},
                           {"client", {{"name", client}, {"version", "1.0.0"}}},
                           {"encodings", nlohmann::json::array({"json"})}};
  // The id is needed: LiveSession::handshake waits for a reply, and send_receive checks that it
  // carries this same id.
  return api::Request{"2.0", api::RequestId::text("live-hello"), "zuv.meta.hello", std::move(params)};
}

// Connects, adds the instance's token to the hello and sends it. A session exists only after a
// reply without an error; on every other path the local connection is destroyed and its socket
// closed.
std::expected<LiveSession, LiveError> LiveSession::handshake(Instance instance, api::Request hello,
                                                             const Limits& limits) {
  if (hello.method != "zuv.meta.hello")
    return std::unexpected(LiveError::protocol("the first live frame must be zuv.meta.hello"));
  auto conn = transport::RawConn::connect(instance.socket, limits.connect, limits.io);
  if (!conn) return std::unexpected(conn.error());
  // Indexing by key throws on a JSON value such as an array or string, so params that are not an
  // object are replaced before the token is set.
  if (!hello.params || !hello.params->is_object()) hello.params = nlohmann::json::object();
  (*hello.params)["token"] = instance.token;
  auto reply = conn->send_receive(hello);
  if (!reply) return std::unexpected(reply.error());
  if (reply->error)
    return std::unexpected(LiveError{
        LiveErrorKind::HelloRefused, fmt::format("{} (code {})", reply->error->message, reply->error->code), {}});
  return LiveSession(std::move(instance), std::move(*reply), std::move(*conn));
}

std::expected<std::optional<api::Response>, LiveError> LiveSession::dispatch(api::Request request) {
  // send_receive always waits for a reply line, so a request without an id is not passed to it;
  // the caller gets an empty optional.
  if (!request.id) return std::optional<api::Response>();
  auto reply = conn_.send_receive(request);
  if (!reply) return std::unexpected(reply.error());
  return std::optional<api::Response>(std::move(*reply));
}

// A running instance takes precedence: launching is considered only when discover() finds none,
// even if --launch was given.
std::expected<std::unique_ptr<LiveSession>, LiveError> connect_live(const LiveOptions& options, api::Request hello,
                                                                    const Limits& limits) {
  auto greet = [&](Instance instance, api::Request h) -> std::expected<std::unique_ptr<LiveSession>, LiveError> {
    auto session = LiveSession::handshake(std::move(instance), std::move(h), limits);
    if (!session) return std::unexpected(session.error());
    return std::make_unique<LiveSession>(std::move(*session));
  };
  if (auto found = discover(); !found.empty()) {
    auto chosen = select(std::move(found), options.instance);
    if (!chosen) return std::unexpected(chosen.error());
    return greet(std::move(*chosen), std::move(hello));
  }
  if (!options.launch) return std::unexpected(LiveError::of(LiveErrorKind::NoInstance));

  const char* app = std::getenv("ZUV_APP");
  if (app == nullptr || utf8_error(app))
    return std::unexpected(LiveError::launch_failed(
        "no default launch command on this platform \u2014 set ZUV_APP to the Zuv executable path"));
  const std::string program = app;
  // Success means only that the program was started. It still has to announce itself and accept a
  // connection, which the loop below waits for.
  if (auto started = launch_detached(program); !started)
    return std::unexpected(
        LiveError::launch_failed(fmt::format("launching \"{}\" (from ZUV_APP): {}", program, started.error())));

  const auto deadline = std::chrono::steady_clock::now() + limits.launch;
  for (;;) {
    if (auto found = discover(); !found.empty()) {
      auto chosen = select(std::move(found), options.instance);
      if (!chosen) return std::unexpected(chosen.error());
      // The hello is copied, not moved, because a failed greeting may need it again in the next
      // round.
      auto session = greet(std::move(*chosen), hello);
      // An application may announce itself before it can answer, so a failed greeting is retried
      // until the deadline. After that the greeting's own error is returned, which says more than
      // the general time-out below.
      if (session || std::chrono::steady_clock::now() >= deadline) return session;
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      return std::unexpected(LiveError::launch_failed(
          fmt::format("timed out waiting for the launched instance to become ready ({})", limit_text(limits.launch))));
    }
    // With the default limits this looks about every 200 ms for up to 30 s, so roughly 150 times
    // at most.
    std::this_thread::sleep_for(limits.poll);
  }
}

}  // namespace zuv::zuv_cli::live
