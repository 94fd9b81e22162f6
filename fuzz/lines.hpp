// Splitting a fuzz input into the lines a line-based server reads, with a cap on their number.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace zuv::fuzz {

/// The lines of `data` split at "\n" (the last one may lack it); at most `max_lines`, so one input
/// stays a short conversation and a run explores many of them.
inline std::vector<std::string_view> split_lines(const std::uint8_t* data, std::size_t size, std::size_t max_lines) {
  std::vector<std::string_view> lines;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  while (!text.empty() && lines.size() < max_lines) {
    const auto end = text.find('\n');
    lines.push_back(text.substr(0, end));
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

}  // namespace zuv::fuzz
