// The reading context of a .skp file: its version text and class version map.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <utility>

namespace zuv::tarvik::ctx {

struct Ctx {
  /// The header's version text without its surrounding braces.
  std::string version;
  /// Class name → version, from the CVersionMap that opens the stream (a repeated name keeps the later).
  std::map<std::string, std::uint32_t, std::less<>> version_map;

  /// The context of a file with the 2013–2017 layout; nullopt when any part of it is missing.
  static std::optional<Ctx> of(std::span<const std::uint8_t> data);
};

/// Whether the bytes lack the MFC CArchive layout, and where the object stream starts when they
/// have it: the stream of every 2013–2017 file opens with a new-class tag 0xFFFF.
struct Container {
  bool foreign = true;
  std::size_t stream = 0;
};
Container detect_container(std::span<const std::uint8_t> data);

}  // namespace zuv::tarvik::ctx
