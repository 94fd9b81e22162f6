// A greeted connection to a running application: the socket, the hello carrying the
// instance's token, one request at a time with its reply, and connecting (an instance found,
// or launched and waited for, then greeted).
#pragma once

#include <chrono>
#include <cstddef>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "api/envelope.hpp"
#include "zuv_cli/transport/live.hpp"

namespace zuv::zuv_cli::live {

namespace transport {

/// Longest reply line read from an application; a longer one is a protocol fault rather than
/// memory without bound. Large enough for any document's bytes in base64.
inline constexpr std::size_t max_reply_bytes = std::size_t{1} << 30;

/// One connected Unix stream socket carrying one JSON-RPC message per line each way. The
/// descriptor is non-blocking and close-on-exec; every wait has a deadline. Move-only;
/// dropping it closes the socket.
class RawConn {
 public:
  RawConn() = default;
  RawConn(int fd, std::chrono::milliseconds io_limit) : fd_(fd), io_limit_(io_limit) {}
  RawConn(RawConn&& other) noexcept;
  RawConn& operator=(RawConn&& other) noexcept;
  RawConn(const RawConn&) = delete;
  RawConn& operator=(const RawConn&) = delete;
  ~RawConn();

  /// Connects to the socket at `path` within `limit`: Timeout "connecting to {} timed out
  /// after {}" or Io "connecting to {}: {}".
  [[nodiscard]] static std::expected<RawConn, LiveError> connect(const std::string& path,
                                                                 std::chrono::milliseconds limit,
                                                                 std::chrono::milliseconds io_limit);

  /// Writes the request as one line and reads one reply line. Any failure after the request
  /// may have gone out leaves the connection broken: the stream can no longer be paired with
  /// requests, so every later call fails with Broken instead of taking a late reply as its own.
  [[nodiscard]] std::expected<api::Response, LiveError> send_receive(const api::Request& request);

  /// False once a failure has broken the connection.
  [[nodiscard]] bool usable() const { return fd_ >= 0 && !broken_; }

 private:
  [[nodiscard]] std::expected<void, LiveError> write_line(std::string_view line);
  [[nodiscard]] std::expected<std::string, LiveError> read_line();
  [[nodiscard]] LiveError fail(LiveError error);

  int fd_ = -1;
  std::chrono::milliseconds io_limit_{60'000};
  std::string buffer_;       ///< bytes read past the last line, kept for the next reply
  std::size_t scanned_ = 0;  ///< prefix of `buffer_` already searched for a line feed
  bool broken_ = false;
  std::string broken_by_;  ///< the text of the failure that broke the connection
};

/// The request as its wire line (without the line feed): members "jsonrpc", "id", "method",
/// "params" in this order, keys inside the params ascending. Protocol "encoding request: {}"
/// when the params hold text that is not UTF-8.
[[nodiscard]] std::expected<std::string, LiveError> encode_request(const api::Request& request);

}  // namespace transport

/// The hello the tool sends as `client`: protocol 1, the client's name and version, the JSON
/// encoding; the handshake adds the token.
[[nodiscard]] api::Request build_hello_request(std::string_view client);

/// A greeted connection to one instance; the document it reaches is the user's open one.
class LiveSession {
 public:
  /// Connects to the instance, sends `hello` (which must be "zuv.meta.hello") with the
  /// instance's token set in its params, and keeps the reply. An error reply is HelloRefused.
  [[nodiscard]] static std::expected<LiveSession, LiveError> handshake(Instance instance, api::Request hello,
                                                                       const Limits& limits = {});

  /// Sends one request and returns its reply; a request without id is not sent and has none.
  [[nodiscard]] std::expected<std::optional<api::Response>, LiveError> dispatch(api::Request request);

  [[nodiscard]] const Instance& instance() const { return instance_; }
  /// The application's reply to the hello.
  [[nodiscard]] const api::Response& hello_reply() const { return hello_reply_; }

 private:
  LiveSession(Instance instance, api::Response hello_reply, transport::RawConn conn)
      : instance_(std::move(instance)), hello_reply_(std::move(hello_reply)), conn_(std::move(conn)) {}

  Instance instance_;
  api::Response hello_reply_;
  transport::RawConn conn_;
};

/// Finds (or with `launch`, starts and waits for) an instance and greets it with `hello`.
[[nodiscard]] std::expected<std::unique_ptr<LiveSession>, LiveError> connect_live(const LiveOptions& options,
                                                                                  api::Request hello,
                                                                                  const Limits& limits = {});

}  // namespace zuv::zuv_cli::live
