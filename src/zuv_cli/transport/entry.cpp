// Process entry of zuv-cli: routing on the first word, help and version, suggestions for
// mistyped subcommands, and the mcp subcommand's command line.
#include "zuv_cli/transport/entry.hpp"

#include <array>

#include <fmt/format.h>

#include "kernel/base/out_of_memory.hpp"
#include "kernel/base/version.hpp"
#include "zuv_cli/transport/command_line.hpp"
#include "zuv_cli/transport/dispatch.hpp"
#include "zuv_cli/transport/mcp.hpp"
#include "zuv_cli/host/output.hpp"
#include "zuv_cli/transport/run.hpp"
#include "zuv_cli/host/text_util.hpp"
#include "zuv_cli/transport/texts.hpp"

namespace zuv::zuv_cli {

namespace {

int route(Args args) {
  if (args.empty()) return usage_error("zuv-cli: missing subcommand");
  const std::string& word = args.front();
  const Args rest = args.subspan(1);
  if (word == "-h" || word == "--help" || word == "help") return print_raw(main_usage) ? exit_ok : exit_failure;
  if (word == "-V" || word == "--version")
    return print_line(std::string("zuv-cli ") + kVersion) ? exit_ok : exit_failure;
  if (word == "run") return run_subcommand(rest);
  if (word == "dispatch") return dispatch_subcommand(rest);
  if (word == "mcp") return mcp_subcommand(rest);
  return usage_error(unknown_subcommand(word));
}

}  // namespace

int main(Args args) {
  // Commands answer running out of memory themselves (the connection turns it into an error reply
  // with the document put back); what is left is the front end's own work around them, reading
  // a script or printing a reply, which ends the process with a message instead of an abort.
  const auto out_of_memory = [] {
    eprint_line("zuv-cli: out of memory");
    return exit_failure;
  };
  return kernel::unless_out_of_memory([&] { return route(args); }, out_of_memory);
}

std::string unknown_subcommand(std::string_view word) {
  static constexpr std::array<std::string_view, 3> candidates{"run", "dispatch", "mcp"};
  std::optional<std::string_view> best;
  std::size_t best_distance = 3;
  for (std::string_view c : candidates) {
    const std::size_t d = edit_distance(word, c);
    if (d <= 2 && d < best_distance) {
      best = c;
      best_distance = d;
    }
  }
  if (best) return fmt::format("zuv-cli: unknown command \"{}\". Did you mean \"{}\"?", word, *best);
  return fmt::format("zuv-cli: unknown command \"{}\"", word);
}

int mcp_subcommand(Args args) {
  bool print_failed = false;
  if (help_requested(args, mcp_usage, print_failed)) return print_failed ? exit_failure : exit_ok;
  constexpr std::string_view prefix = "zuv-cli mcp";
  LiveFlags flags;
  for (std::size_t pos = 0; pos < args.size();) {
    auto read = try_parse_live_flag(args, pos, flags, prefix);
    if (!read) return usage_error(read.error());
    if (!*read) return usage_error(fmt::format("zuv-cli mcp: unrecognized argument \"{}\"", args[pos]));
  }
  auto options = flags.into_options(prefix);
  if (!options) return usage_error(options.error());
  return mcp::run_stdio(*options);
}

}  // namespace zuv::zuv_cli
