// The error of the geometry-buffer reader.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace zuv::kernel {

/// Error of `decode_object` (geometry buffer reader).
struct DecodeError {
  enum class Kind { UnsupportedVersion, Truncated, Corrupt, InvalidGeometry };
  Kind kind = Kind::Truncated;
  std::uint32_t version = 0;  // UnsupportedVersion: the version read
  std::uint64_t offset = 0;   // Corrupt: byte offset from the buffer start
  std::string reason;         // Corrupt: fixed reason text; InvalidGeometry: the topology error's message

  [[nodiscard]] static DecodeError unsupported_version(std::uint32_t v) { return {Kind::UnsupportedVersion, v, 0, {}}; }
  [[nodiscard]] static DecodeError truncated() { return {Kind::Truncated, 0, 0, {}}; }
  [[nodiscard]] static DecodeError corrupt(std::uint64_t at, std::string_view why) {
    return {Kind::Corrupt, 0, at, std::string(why)};
  }
  [[nodiscard]] static DecodeError invalid_geometry(std::string topology_message) {
    return {Kind::InvalidGeometry, 0, 0, std::move(topology_message)};
  }

  /// "geometry buffer version 7 is not supported (this build reads 6)", "geometry buffer is truncated",
  /// "geometry buffer corrupt at byte 9: base material id out of range", "decoded geometry is invalid: ...".
  [[nodiscard]] std::string message() const;

  friend bool operator==(const DecodeError&, const DecodeError&) = default;
};

/// Variant name, e.g. "Corrupt".
[[nodiscard]] std::string_view error_name(const DecodeError& e);
[[nodiscard]] inline std::string error_message(const DecodeError& e) { return e.message(); }

}  // namespace zuv::kernel
