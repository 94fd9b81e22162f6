// The command line the subcommands share: exit codes, usage errors, help, and the live-mode flags.
#include "zuv_cli/transport/command_line.hpp"

#include <fmt/format.h>

#include "zuv_cli/host/output.hpp"
#include "zuv_cli/transport/texts.hpp"

namespace zuv::zuv_cli {

int usage_error(std::string_view message) {
  std::string text;
  text.reserve(message.size() + 2 + main_usage.size());
  text.append(message);
  text.append("\n\n");
  text.append(main_usage);
  eprint_raw(text);
  return exit_usage;
}

// Scans all arguments before any is parsed, so a help flag wins even beside arguments that would
// be usage errors. Without one, print_failed is not written, so the caller must initialise it.
bool help_requested(Args args, std::string_view usage, bool& print_failed) {
  for (const std::string& a : args) {
    if (a == "-h" || a == "--help") {
      print_failed = !print_raw(usage);
      return true;
    }
  }
  return false;
}

std::optional<std::uint32_t> parse_pid(std::string_view text) {
  // Removes one sign only: "+" alone is then empty and "++5" fails the digit test.
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    // Testing after each digit keeps the value below 2^32 before the next multiplication, so a
    // text of any length cannot overflow the 64 bits. 4294967295 passes and 4294967296 is refused
    // at its last digit.
    if (value > 0xFFFF'FFFFu) return std::nullopt;
  }
  return static_cast<std::uint32_t>(value);
}

// The caller must ensure that pos is inside args.
std::expected<bool, std::string> try_parse_live_flag(Args args, std::size_t& pos, LiveFlags& flags,
                                                     std::string_view prefix) {
  const std::string& a = args[pos];
  if (a == "--instance") {
    if (pos + 1 >= args.size()) return std::unexpected(fmt::format("{}: --instance needs a pid", prefix));
    const std::string& value = args[pos + 1];
    // The next argument is taken as the value whatever it looks like, so "--instance --live" is
    // reported as a bad pid.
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
  // Tests whether an instance was given, not its value, so "--instance 0" without --live is
  // refused too.
  if (launch || instance)
    return std::unexpected(fmt::format("{}: --launch/--instance only make sense with --live", prefix));
  return std::optional<zuv_cli::live::LiveOptions>();
}

}  // namespace zuv::zuv_cli
