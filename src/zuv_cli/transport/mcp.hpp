// The MCP server: newline-delimited JSON-RPC on standard input and output for an AI client.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

#include "api/envelope.hpp"
#include "api/registry.hpp"
#include "zuv_cli/transport/live.hpp"
#include "zuv_cli/transport/mcp_tools.hpp"

namespace zuv::zuv_cli::mcp {

/// Where the commands behind the tools run: a document the server holds itself (headless) or
/// the document open in a running application (live).
class Backend {
 public:
  virtual ~Backend() = default;
  /// Runs one request through the backend; no reply for a request without id.
  [[nodiscard]] virtual std::expected<std::optional<api::Response>, live::LiveError> dispatch(api::Request request) = 0;
  /// True for the live backend: saves and exports to a path are written on this side.
  [[nodiscard]] virtual bool live() const = 0;
};

/// The headless backend: its own connection "zuv-cli:mcp", document and headless host, greeted
/// with the internal zuv.meta.hello and zuv.doc.new. A start-up failure is a broken invariant.
[[nodiscard]] std::unique_ptr<Backend> make_headless_backend();

/// The live backend, greeted and attached, with the profile the application grants (Core when
/// its hello result's "profile" is "core", else App); the text to report when it fails.
[[nodiscard]] std::expected<std::pair<std::unique_ptr<Backend>, api::Profile>, std::string> start_live_backend(
    const live::LiveOptions& options);

/// The profile of a live server from the application's hello reply.
[[nodiscard]] api::Profile live_profile(const api::Response& hello_reply);

/// The server's state for the whole process.
class McpServer {
 public:
  McpServer(std::unique_ptr<Backend> backend, api::Profile profile);

  /// Handles one input line (without its line feed); the reply to write, if any.
  [[nodiscard]] std::optional<nlohmann::json> handle_line(std::string_view line);

  /// The reply to the line `handle_line` was last given when its reply could not be made or
  /// written for want of memory: -32003, as a tool call's result when it was one (as a command
  /// that runs out of memory answers); nothing for a notification.
  [[nodiscard]] std::optional<nlohmann::json> out_of_memory_reply() const;

  /// Runs one protocol request through the backend and returns its whole reply as JSON.
  [[nodiscard]] std::expected<nlohmann::json, JsonRpcErr> dispatch_tool(ToolRoute route);

 private:
  /// `repeated`: the keys the line repeated inside `params`.
  [[nodiscard]] std::expected<nlohmann::json, JsonRpcErr> call(std::string_view method, const nlohmann::json& params,
                                                               const api::RepeatedKeys& repeated);

  std::unique_ptr<Backend> backend_;
  api::Registry registry_;
  api::Profile profile_;
  /// The id of the request being answered (null before it is read; none for a notification),
  /// and whether it is a tool call.
  std::optional<nlohmann::json> answering_id_;
  bool answering_tool_ = false;
};

/// The reply line of a value: compact JSON, keys ascending, never a raw line feed.
[[nodiscard]] std::string encode_frame(const nlohmann::json& value);

/// {"error":{"code":..,"message":..},"id":..,"jsonrpc":"2.0"}; never carries data.
[[nodiscard]] nlohmann::json error_response(const nlohmann::json& id, std::int64_t code, std::string_view message);

/// Serves standard input until it ends (exit code 0); 1 on a read failure of standard input,
/// a write failure of standard output, or a failed live start-up. No options: headless.
[[nodiscard]] int run_stdio(const std::optional<live::LiveOptions>& options);

/// Longest input line the server reads; a longer one is answered as unparsable and skipped,
/// so a runaway client cannot make the server hold unbounded memory.
inline constexpr std::size_t max_line_bytes = std::size_t{64} << 20;

}  // namespace zuv::zuv_cli::mcp
