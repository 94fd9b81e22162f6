// The structured ("continuous") walk of a .skp object stream, from the layer list onwards.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "skp_reader/carchive.hpp"

namespace zuv::tarvik::walk2 {

/// Where a definition's object lies in the stream, and its slot.
struct DefSpan {
  std::size_t slot = 0;
  std::size_t start = 0, end = 0;
};

/// A completed walk: the archive with everything read, and where each part lies.
struct Continuous {
  std::unique_ptr<carchive::CArchive> archive;
  /// Number of reserved indices in front of the layer list, so that archive indices equal the
  /// file's own object numbers.
  std::size_t base = 0;
  std::vector<std::size_t> layer_slots;
  std::vector<DefSpan> spans;
  std::vector<carchive::Child> root_children;
  /// Slot count and stream offsets around the root list.
  std::size_t root_first_slot = 0;
  std::size_t root_start = 0, root_end = 0;
  std::uint32_t root_count = 0;
};

/// Why the walk gave up: a stage label, the offset, and a reason text.
struct WalkFailure {
  std::string stage;
  std::size_t at = 0;
  std::string reason;
};

/// Walks the stream, checking every step against plausibility limits.
std::expected<Continuous, WalkFailure> walk(std::span<const std::uint8_t> data);

}  // namespace zuv::tarvik::walk2
