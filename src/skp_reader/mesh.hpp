// Face meshes built from the topology records (vertices, edges, edge uses, loops, faces) of a
// range of archive slots.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "skp_reader/carchive.hpp"

namespace zuv::tarvik::mesh {

/// The stored texture placement of a face: values 1–9 are the front side's 3×3 matrix and 10–18
/// the back side's; pins are four numbers each.
struct FaceTexture {
  std::vector<double> values;
  std::vector<std::array<double, 4>> front_pins, back_pins;
  std::array<std::uint32_t, 2> tail{};
};

struct MeshEdge {
  std::uint32_t pid = 0;
  std::uint32_t start = 0, end = 0;
  std::uint16_t layer = 0;
  std::uint8_t flag5 = 0, flag6 = 0;
  bool flag2 = false;
};

struct MeshFace {
  std::vector<std::uint32_t> outer;
  std::vector<std::vector<std::uint32_t>> holes;
  std::optional<FaceTexture> texture;
  /// Unit plane normal (zero when the stored normal is zero); rings wind counter-clockwise about it.
  std::array<double, 3> normal{};
  std::optional<std::uint16_t> front_material, back_material;
  std::uint32_t pid = 0;
  std::uint16_t layer = 0;
  bool flag2 = false;
};

struct Mesh {
  std::vector<std::array<double, 3>> points;  // metres
  std::vector<MeshFace> faces;
  std::vector<MeshEdge> edges;
};

/// The mesh of the slots [first, end) (clamped to the table). `offset` maps an unresolved
/// reference with index ≥ offset to slot index − offset + 1, for ranges read without the objects
/// in front of them.
Mesh build_range(const carchive::SlotTable& slots, std::optional<std::size_t> offset, std::size_t first,
                 std::size_t end);

/// The Newell vector of a ring of vertex numbers (not normalised; zero for an empty ring).
std::array<double, 3> newell(std::span<const std::uint32_t> ring, std::span<const std::array<double, 3>> points);

}  // namespace zuv::tarvik::mesh
