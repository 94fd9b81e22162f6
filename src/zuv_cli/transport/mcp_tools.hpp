// The seven MCP tools: their listing (names, descriptions, input schemas) and the routing of
// a tool call to its protocol method.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "api/registry.hpp"
#include "api/repeated_keys.hpp"

namespace zuv::zuv_cli::mcp {

/// An error answer of the MCP layer itself (never carries data).
struct JsonRpcErr {
  std::string message;
  std::int64_t code = 0;

  static JsonRpcErr invalid_params(std::string message) { return {std::move(message), -32602}; }
  static JsonRpcErr internal(std::string message) { return {std::move(message), -32603}; }
};

/// The tool list of "tools/list": tools 1-4 always; snapshot, print and line drawing only when
/// the registry declares their method and the profile grants it. Order fixed.
[[nodiscard]] nlohmann::json generate_tools(const api::Registry& registry, api::Profile profile);

/// A tool call resolved to the protocol request it sends.
struct ToolRoute {
  std::string method;
  nlohmann::json params;
  api::RepeatedKeys repeated = {};  ///< the keys the call's text repeated inside `params`
};

/// The method and params a call of tool `name` with `arguments` (inside which the keys
/// `repeated` holds were repeated) sends. Unknown names give -32602 "unknown tool \"{}\"";
/// zuv_query checks its "method" against the registry (read-only commands only).
[[nodiscard]] std::expected<ToolRoute, JsonRpcErr> route_tool(const api::Registry& registry, std::string_view name,
                                                              const nlohmann::json& arguments,
                                                              const api::RepeatedKeys& repeated);

/// The result of a tool that ran: one text content item holding the compact reply.
[[nodiscard]] nlohmann::json tool_result(const nlohmann::json& reply);

}  // namespace zuv::zuv_cli::mcp
