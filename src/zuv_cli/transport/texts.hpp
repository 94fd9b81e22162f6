// Fixed texts the tool prints: usage texts and the MCP server instructions.
#pragma once

#include <string_view>

namespace zuv::zuv_cli {

/// The main usage text (help, and the tail of every usage error). Ends with a line feed.
extern const std::string_view main_usage;
/// Usage texts of the three subcommands, printed for `<subcommand> --help`.
extern const std::string_view mcp_usage;
extern const std::string_view run_usage;
extern const std::string_view dispatch_usage;
/// The "instructions" of the MCP initialize result, headless; 2,969 bytes.
extern const std::string_view mcp_instructions;
/// Appended to the instructions for the live backend; begins with a line feed; 415 bytes.
extern const std::string_view mcp_live_instructions;

}  // namespace zuv::zuv_cli
