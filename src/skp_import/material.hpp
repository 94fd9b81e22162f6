// The material table of a SketchUp import: the model's materials as scene materials, and the
// map from the file's 16-bit material keys to them.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "kernel/model/material.hpp"
#include "skp_reader/model.hpp"

namespace zuv::skp_import::material {

/// Built once per conversion; read only afterwards.
struct MatTable {
  /// Material key → scene material index.
  std::map<std::uint16_t, std::uint32_t> by_key;
  std::vector<kernel::Material> materials;
  /// Texture names of textured materials without image bytes, each once, in order of meeting.
  std::vector<std::string> textures_missing;
  /// Per scene material: the model material's texture size in inches, when it has one.
  std::vector<std::optional<std::pair<double, double>>> texture_sizes;

  /// The scene material of a key; none for a key the table does not hold.
  [[nodiscard]] std::optional<std::uint32_t> find(std::uint16_t key) const;
};

/// One scene material per (key, material position) pair of the model's `material_keys` whose
/// position is in range, in order; a repeated key maps to its later material.
[[nodiscard]] MatTable build(const tarvik::model::Model& model);

/// The scene material of one model material (colour with opacity, embedded texture).
[[nodiscard]] kernel::Material scene_material(const tarvik::Material& m);

}  // namespace zuv::skp_import::material
