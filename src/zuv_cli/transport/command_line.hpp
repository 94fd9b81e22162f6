// The command line the subcommands share: exit codes, usage errors, help, and the live-mode flags.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "zuv_cli/transport/live.hpp"

namespace zuv::zuv_cli {

/// Exit codes of the process.
inline constexpr int exit_ok = 0;
inline constexpr int exit_failure = 1;
inline constexpr int exit_usage = 2;

/// Arguments as texts, program name excluded.
using Args = std::span<const std::string>;

/// Writes the message, a blank line and the main usage text to standard error; returns 2.
[[nodiscard]] int usage_error(std::string_view message);

/// True, after printing `usage` to standard output, when any argument is exactly "-h" or
/// "--help". `print_failed` is set when standard output could not be written.
[[nodiscard]] bool help_requested(Args args, std::string_view usage, bool& print_failed);

/// The live-mode flags as parsed.
struct LiveFlags {
  std::optional<std::uint32_t> instance;
  bool live = false;
  bool launch = false;

  /// Live options when --live was given; nothing for headless; a usage message when
  /// --launch or --instance come without --live.
  [[nodiscard]] std::expected<std::optional<zuv_cli::live::LiveOptions>, std::string> into_options(
      std::string_view prefix) const;
};

/// Reads one live flag at `pos`, advancing past it: true when one was read, false (position
/// unchanged) when the argument is not a live flag, or a usage message for a bad --instance.
[[nodiscard]] std::expected<bool, std::string> try_parse_live_flag(Args args, std::size_t& pos, LiveFlags& flags,
                                                                   std::string_view prefix);

/// Reads a process id: decimal digits with an optional leading "+", at most 4294967295.
[[nodiscard]] std::optional<std::uint32_t> parse_pid(std::string_view text);

}  // namespace zuv::zuv_cli
