// Geometry runs: stretches of the object stream read and checked without the structured walk,
// or the ranges of slots the structured walk read for each definition.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "skp_reader/carchive.hpp"
#include "skp_reader/diagnostic.hpp"
#include "skp_reader/mesh.hpp"

namespace zuv::tarvik {

/// One CComponentInstance or CGroup placed inside a run.
struct RunInstance {
  std::array<double, 13> transform{};
  std::uint32_t definition = 0;
  std::uint16_t material = 0, layer = 0;
  bool is_group = false;
  bool flag2 = false;
};

struct GeometryRun {
  std::optional<std::size_t> frame_count;
  /// Archive index of the definition whose entity list the run holds.
  std::optional<std::size_t> definition;
  mesh::Mesh mesh;
  std::vector<RunInstance> instances;
  std::vector<std::uint32_t> curve_values;
  std::size_t start = 0, end = 0;
  std::size_t objects_read = 0;
  std::size_t vertices = 0, edges = 0, faces = 0, loops = 0, edge_uses = 0, arc_curves = 0, dimensions = 0, texts = 0,
              section_planes = 0, images = 0, construction_points = 0;
  std::size_t satisfied = 0, constraints = 0;
};

namespace walk {
/// One stretch as read, before it is checked.
struct Run {
  std::optional<std::size_t> frame_count;
  std::optional<std::size_t> definition;
  carchive::SlotTable slots;
  std::vector<carchive::Child> children;
  std::vector<Diagnostic> diagnostics;
  std::size_t start = 0, end = 0;
};
}  // namespace walk

/// Scans the whole file for stretches of the object stream, reads and checks each one, and
/// returns the accepted runs with what the scan had to work around. Never fails.
std::pair<std::vector<GeometryRun>, std::vector<Diagnostic>> geometry_runs_with_diagnostics(
    std::span<const std::uint8_t> data);

/// The run over the slots [first, end) of a structurally read table (references resolve with
/// offset 1).
GeometryRun run_from_slots(const carchive::SlotTable& slots, std::size_t first, std::size_t end,
                           std::size_t start_offset, std::size_t end_offset, std::size_t objects_read,
                           std::optional<std::size_t> frame_count, std::optional<std::size_t> definition);

}  // namespace zuv::tarvik
