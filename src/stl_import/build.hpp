// From an STL triangle soup to an import scene: weld, separate shells, heal each, split the
// non-manifold ones, nest closed shells into bodies with cavities, name the meshes.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "kernel/model/import_scene.hpp"
#include "mesh_heal/mesh.hpp"
#include "stl_import/parse.hpp"

namespace zuv::stl_import::build {

using kernel::Point3;
using mesh_heal::Ring;

/// One connected part of the welded soup, with the five healing lists.
struct Shell {
  std::vector<Point3> positions;
  std::vector<Ring> faces;
  std::vector<std::uint32_t> face_materials;
  std::vector<std::vector<mesh_heal::Uv>> face_uvs;
  std::vector<std::vector<Ring>> holes;
};

/// One output body: a shell with its cavities (their faces reversed), or an open piece.
struct Assembly {
  std::vector<Point3> positions;
  std::vector<Ring> faces;
  std::vector<std::vector<Ring>> holes;
};

struct SceneAndWarnings {
  kernel::import::ImportScene scene;
  std::vector<std::string> warnings;
};

/// The scene of a soup in file units: coordinates times `scale` (metres per unit), one root mesh
/// per body and per open piece, named after `name` ("Imported" without one), "{} (2)" onwards.
[[nodiscard]] SceneAndWarnings build_scene(parse::RawTriangles raw, const std::optional<std::string>& name,
                                           double scale);

/// max(M·1e-6, 1e-7) with M the largest absolute coordinate (NaN skipped, 0 for no points).
[[nodiscard]] double stl_weld_tol(std::span<const Point3> points);

/// Whether every sampled point (at most 256, evenly strided) has |winding number| > 0.5 with
/// respect to the outer rings of `container`. False for no points.
[[nodiscard]] bool shell_strictly_inside(std::span<const Point3> points, const Assembly& container);

/// The mesh recipe of one output body: no name yet, no materials, frames or tags.
[[nodiscard]] kernel::import::MeshRecipe recipe_from_arrays(std::vector<Point3> positions, std::vector<Ring> faces,
                                                            std::vector<std::vector<Ring>> holes);

}  // namespace zuv::stl_import::build
