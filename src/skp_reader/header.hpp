// The header in front of the object stream of a 2013–2017 .skp file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>

namespace zuv::tarvik::header {

struct Header {
  /// The version text exactly as stored, braces included (e.g. "{17.3.116}").
  std::string version;
  /// The 16-byte identifier as 32 lower-case hexadecimal digits.
  std::string id;
};

/// A header string record at `off`: FF FE FF, a one-byte unit count (no escape), UTF-16LE text.
/// Returns the text and the offset behind it.
std::optional<std::pair<std::string, std::size_t>> read_str_record(std::span<const std::uint8_t> data, std::size_t off);

/// The version and identifier; nullopt when the first two records or the identifier are missing.
std::optional<Header> parse_header(std::span<const std::uint8_t> data);

/// Offset of the object stream: 4 bytes behind the third header record.
std::optional<std::size_t> object_stream_start(std::span<const std::uint8_t> data);

}  // namespace zuv::tarvik::header
