// The MCP server: newline-delimited JSON-RPC on standard input and output for an AI client.
#include "zuv_cli/transport/mcp.hpp"

#include <cerrno>
#include <cstring>
#include <unistd.h>

#include <fmt/format.h>

#include "api/connection.hpp"
#include "kernel/base/json_free.hpp"
#include "kernel/base/out_of_memory.hpp"
#include "kernel/base/version.hpp"
#include "zuv_cli/transport/client_write.hpp"
#include "zuv_cli/host/output.hpp"
#include "zuv_cli/host/text_util.hpp"
#include "zuv_cli/transport/texts.hpp"

namespace zuv::zuv_cli::mcp {
namespace {

using json = nlohmann::json;

// Answers newline-delimited JSON-RPC messages one at a time, each reply going out before the next
// line is handled. run_stdio picks the backend and loops: LineReader yields a line,
// McpServer::handle_line parses it, and call selects the protocol method. A tool call passes
// through route_tool and dispatch_tool to the backend, and its reply returns as text inside a tool
// result. The server remembers the id and kind of the message in hand, so out_of_memory_reply can
// still answer after handle_line has been abandoned.
constexpr std::string_view protocol_version = "2024-11-05";

/// Reads standard input line by line with a bound on the line length.
class LineReader {
 public:
  enum class Status { line, too_long, end, error };

  struct Result {
    Status status;
    std::string text;  ///< the line without its line feed, or the error text
  };

  // Gathers a line across as many reads as it takes. Bytes after the line feed stay in the buffer
  // for the next call, so one reader must serve the whole input. A last line without a line feed
  // is still returned, and the call after it reports the end.
  Result next() {
    std::string line;
    bool overflow = false;
    for (;;) {
      if (pos_ == len_) {
        if (eof_) break;
        const ssize_t n = ::read(STDIN_FILENO, buf_, sizeof buf_);
        if (n < 0) {
          if (errno == EINTR) continue;
          // A closed or unreadable descriptor counts as the end of input.
          if (errno == EBADF) {
            eof_ = true;
            break;
          }
          return {Status::error, std::strerror(errno)};
        }
        if (n == 0) {
          eof_ = true;
          break;
        }
        pos_ = 0;
        len_ = static_cast<std::size_t>(n);
      }
      const char* start = buf_ + pos_;
      const void* nl = std::memchr(start, '\n', len_ - pos_);
      const std::size_t take = nl ? static_cast<std::size_t>(static_cast<const char*>(nl) - start) : len_ - pos_;
      if (!overflow) {
        // Tested before appending, so a line of exactly 67108864 bytes passes and one more byte
        // does not. Once over, the gathered text is dropped and the rest of the line is only
        // scanned for its line feed, so the next call starts at a line's beginning.
        if (line.size() + take > max_line_bytes) {
          overflow = true;
          line.clear();
          line.shrink_to_fit();
        } else {
          line.append(start, take);
        }
      }
      pos_ += take;
      if (nl) {
        // Steps over the line feed, which is neither returned nor counted towards the limit. An
        // empty line thus comes back as a line with empty text, not as the end.
        ++pos_;
        return {overflow ? Status::too_long : Status::line, std::move(line)};
      }
    }
    if (overflow) return {Status::too_long, {}};
    if (line.empty()) return {Status::end, {}};
    return {Status::line, std::move(line)};
  }

 private:
  char buf_[65536];
  // The unread bytes are buf_[pos_, len_); when the two are equal, another read is due.
  std::size_t pos_ = 0;
  std::size_t len_ = 0;
  // Kept across calls, so that no further read is tried after the end, even when that call still
  // had a last line to return.
  bool eof_ = false;
};

// The version and capabilities are fixed and do not depend on what the client sent. json::object()
// is spelled out because empty braces would become null instead of an empty object.
json initialize_result(bool live) {
  std::string instructions(mcp_instructions);
  if (live) instructions.append(mcp_live_instructions);
  return {{"protocolVersion", protocol_version},
          {"capabilities", {{"tools", json::object()}}},
          {"serverInfo", {{"name", "zuv-cli"}, {"version", kVersion}}},
          {"instructions", std::move(instructions)}};
}

json result_response(const json& id, json result) {
  return {{"id", id}, {"jsonrpc", "2.0"}, {"result", std::move(result)}};
}

}  // namespace

std::string encode_frame(const json& value) { return compact(value); }

json error_response(const json& id, std::int64_t code, std::string_view message) {
  return {{"error", {{"code", code}, {"message", message}}}, {"id", id}, {"jsonrpc", "2.0"}};
}

McpServer::McpServer(std::unique_ptr<Backend> backend, api::Profile profile)
    : backend_(std::move(backend)), registry_(api::Registry::protocol_1()), profile_(profile) {}

// A command's refusal is not an error here: it is a reply like any other and is returned as a
// value. The unexpected branch is for a failed transport, a missing reply or a file that could not
// be written.
std::expected<json, JsonRpcErr> McpServer::dispatch_tool(ToolRoute route) {
  std::optional<std::string> path;
  if (backend_->live()) {
    // The application reads the params itself, from the plain value sent to it.
    auto [stripped, taken] = run::take_client_write_path(route.method, std::move(route.params));
    route.params = std::move(stripped);
    route.repeated = {};
    path = std::move(taken);
  }
  // Each tool request carries the fixed id "mcp"; the client's own id goes on the outer response
  // in handle_line.
  api::Request request{"2.0", api::RequestId::text("mcp"), std::move(route.method), std::move(route.params),
                       std::move(route.repeated)};
  auto reply = backend_->dispatch(std::move(request));
  if (!reply)
    return std::unexpected(JsonRpcErr::internal(fmt::format("live transport error: {}", reply.error().text())));
  // A reply is absent only for a request without id, and this one has an id.
  if (!*reply) return std::unexpected(JsonRpcErr::internal("internal error: envelope dropped unexpectedly"));
  json value = (*reply)->to_json();
  if ((*reply)->result) kernel::free_json(*(*reply)->result);
  // The file is written on this side only after the application succeeded. The client then gets
  // the saved path in place of the bytes; a refusal falls through and is returned whole.
  if (path && !(*reply)->is_error()) {
    if (auto written = run::write_live_bytes(value, *path); !written)
      return std::unexpected(JsonRpcErr::internal(written.error()));
    return json{{"id", "mcp"}, {"jsonrpc", "2.0"}, {"result", {{"saved", *path}}}};
  }
  return value;
}

std::expected<json, JsonRpcErr> McpServer::call(std::string_view method, const json& params,
                                                const api::RepeatedKeys& repeated) {
  if (method == "initialize") return initialize_result(backend_->live());
  // Every MCP peer must answer ping with an empty result; clients use it as a liveness check.
  if (method == "ping") return json::object();
  if (method == "tools/list") return json{{"tools", generate_tools(registry_, profile_)}};
  if (method == "tools/call") {
    // The type is tested again below because a params value that is not an object gives end()
    // here, and name must not be read then.
    auto name = params.is_object() ? params.find("name") : params.end();
    if (!params.is_object() || name == params.end() || !name->is_string())
      return std::unexpected(JsonRpcErr::invalid_params("tools/call needs a \"name\""));
    auto args = params.find("arguments");
    const json arguments = args == params.end() ? json::object() : *args;
    // The notes on repeated keys are narrowed in step with the JSON: handle_line took those of
    // "params", and this takes those of "arguments".
    auto route = route_tool(registry_, name->get_ref<const std::string&>(), arguments, repeated.of_member("arguments"));
    if (!route) return std::unexpected(route.error());
    auto reply = dispatch_tool(std::move(*route));
    if (!reply) return std::unexpected(reply.error());
    json result = tool_result(*reply);
    kernel::free_json(*reply);
    return result;
  }
  return std::unexpected(JsonRpcErr{fmt::format("unknown method \"{}\"", method), -32601});
}

std::optional<json> McpServer::handle_line(std::string_view line) {
  // Reset before anything can fail: if memory runs out while the line is parsed, the answer
  // carries a null id instead of the previous request's.
  answering_id_ = json(nullptr);
  answering_tool_ = false;
  line = trim_space(line);
  if (line.empty()) return std::nullopt;
  auto read = parse_json_noting_repeats(line);
  if (!read) return error_response(nullptr, -32700, fmt::format("parse error: {}", read.error()));
  const json& message = read->value;
  if (!message.is_object()) return std::nullopt;

  const auto id_it = message.find("id");
  // Only a missing "id" makes a notification; a message with "id": null is answered, with a null
  // id.
  const bool notification = id_it == message.end();
  const auto method_it = message.find("method");
  const std::string method =
      method_it != message.end() && method_it->is_string() ? method_it->get<std::string>() : std::string();
  if (notification) {
    answering_id_.reset();
  } else {
    // A copy, since the parsed message is gone by the time out_of_memory_reply runs.
    answering_id_ = *id_it;
  }
  // Set before the call, because the shape of an out-of-memory answer depends on it.
  answering_tool_ = method == "tools/call";
  if (method == "notifications/initialized") return std::nullopt;
  const auto params_it = message.find("params");
  const json params = params_it == message.end() ? json::object() : *params_it;

  auto outcome = call(method, params, read->repeated.of_member("params"));
  // Tested after the call on purpose: a tools/call without an id still runs and takes effect, and
  // only its outcome is dropped, errors included.
  if (notification) return std::nullopt;
  if (!outcome) return error_response(*id_it, outcome.error().code, outcome.error().message);
  return result_response(*id_it, std::move(*outcome));
}

std::optional<json> McpServer::out_of_memory_reply() const {
  if (!answering_id_) return std::nullopt;
  if (!answering_tool_) return error_response(*answering_id_, api::code::internal, api::msg::out_of_memory);
  // Built like a reply from dispatch_tool, with the inner id "mcp". For a tools/call with id 7 the
  // outer response has id 7 and a result whose text holds the error reply.
  const api::Response reply = api::error_reply(api::RequestId::text("mcp"), api::transact::TxError::out_of_memory());
  return result_response(*answering_id_, tool_result(reply.to_json()));
}

int run_stdio(const std::optional<live::LiveOptions>& options) {
  std::unique_ptr<Backend> backend;
  api::Profile profile = api::Profile::Core;
  if (options) {
    auto started = start_live_backend(*options);
    if (!started) {
      eprint_line(fmt::format("zuv-cli mcp --live: {}", started.error()));
      return 1;
    }
    backend = std::move(started->first);
    profile = started->second;
  } else {
    backend = make_headless_backend();
  }
  McpServer server(std::move(backend), profile);
  LineReader reader;
  for (;;) {
    auto read = reader.next();
    switch (read.status) {
      case LineReader::Status::end: return 0;
      case LineReader::Status::error:
        eprint_line(fmt::format("zuv-cli mcp: stdin read error: {}", read.text));
        return 1;
      case LineReader::Status::too_long: {
        const json reply =
            error_response(nullptr, -32700, fmt::format("parse error: line longer than {} bytes", max_line_bytes));
        if (!print_line(encode_frame(reply))) return 1;
        // Continues the outer loop: an overlong line costs the client one error reply, not the
        // session.
        continue;
      }
      case LineReader::Status::line: break;
    }
    // Checked before parsing. Unlike an overlong line, invalid UTF-8 ends the session with exit
    // code 1 and no reply on standard output.
    if (utf8_error(read.text)) {
      eprint_line("zuv-cli mcp: stdin read error: stream did not contain valid UTF-8");
      return 1;
    }
    // A command answers running out of memory itself; the reply's wrapping and writing are
    // answered here, and the session goes on.
    const auto frame = kernel::unless_out_of_memory(
        [&]() -> std::optional<std::string> {
          auto reply = server.handle_line(read.text);
          if (!reply) return std::nullopt;
          // Encoded inside the guarded step, so running out of memory while making the text also
          // leads to the fallback below.
          std::string text = encode_frame(*reply);
          kernel::free_json(*reply);
          return text;
        },
        [&]() -> std::optional<std::string> {
          auto reply = server.out_of_memory_reply();
          if (!reply) return std::nullopt;
          return encode_frame(*reply);
        });
    if (frame && !print_line(*frame)) return 1;
  }
}

}  // namespace zuv::zuv_cli::mcp
