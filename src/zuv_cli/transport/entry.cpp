// Process entry of zuv-cli: routing on the first word, help and version, usage errors,
// suggestions for mistyped subcommands and the live-mode flags shared by all subcommands.
#include "zuv_cli/transport/entry.hpp"

#include <array>

#include <fmt/format.h>

#include "kernel/base/version.hpp"
#include "zuv_cli/transport/dispatch.hpp"
#include "zuv_cli/transport/mcp.hpp"
#include "zuv_cli/host/output.hpp"
#include "zuv_cli/transport/run.hpp"
#include "zuv_cli/host/text_util.hpp"
#include "zuv_cli/transport/texts.hpp"

namespace zuv::zuv_cli {

int main(Args args) {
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

int usage_error(std::string_view message) {
  std::string text;
  text.reserve(message.size() + 2 + main_usage.size());
  text.append(message);
  text.append("\n\n");
  text.append(main_usage);
  eprint_raw(text);
  return exit_usage;
}

bool help_requested(Args args, std::string_view usage, bool& print_failed) {
  for (const std::string& a : args) {
    if (a == "-h" || a == "--help") {
      print_failed = !print_raw(usage);
      return true;
    }
  }
  return false;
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

std::optional<std::uint32_t> parse_pid(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    if (value > 0xFFFF'FFFFu) return std::nullopt;
  }
  return static_cast<std::uint32_t>(value);
}

std::expected<bool, std::string> try_parse_live_flag(Args args, std::size_t& pos, LiveFlags& flags,
                                                     std::string_view prefix) {
  const std::string& a = args[pos];
  if (a == "--instance") {
    if (pos + 1 >= args.size()) return std::unexpected(fmt::format("{}: --instance needs a pid", prefix));
    const std::string& value = args[pos + 1];
    auto pid = parse_pid(value);
    if (!pid) return std::unexpected(fmt::format("{}: --instance value \"{}\" is not a pid", prefix, value));
    flags.instance = *pid;
    pos += 2;
    return true;
  }
  if (a == "--launch") {
    flags.launch = true;
    ++pos;
    return true;
  }
  if (a == "--live") {
    flags.live = true;
    ++pos;
    return true;
  }
  return false;
}

std::expected<std::optional<zuv_cli::live::LiveOptions>, std::string> LiveFlags::into_options(
    std::string_view prefix) const {
  if (live) return std::optional<zuv_cli::live::LiveOptions>(zuv_cli::live::LiveOptions{instance, launch});
  if (launch || instance)
    return std::unexpected(fmt::format("{}: --launch/--instance only make sense with --live", prefix));
  return std::optional<zuv_cli::live::LiveOptions>();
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
