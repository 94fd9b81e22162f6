// Process entry of zuv-cli: routing on the first word, help and version, suggestions for
// mistyped subcommands, and the mcp subcommand.
#pragma once

#include <string>
#include <string_view>

#include "zuv_cli/transport/command_line.hpp"

namespace zuv::zuv_cli {

/// Routes on the first argument and returns the process exit code.
[[nodiscard]] int main(Args args);

/// The usage-error message for an unknown first word, with a suggestion when one of
/// "run", "dispatch", "mcp" is within edit distance 2 (the smallest; earlier wins a tie).
[[nodiscard]] std::string unknown_subcommand(std::string_view word);

/// `zuv-cli mcp [--live [--launch] [--instance <pid>]]`.
[[nodiscard]] int mcp_subcommand(Args args);

}  // namespace zuv::zuv_cli
