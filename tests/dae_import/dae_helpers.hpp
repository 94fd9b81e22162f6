// Shared pieces of the COLLADA importer tests: documents built from fragments, imports of texts
// and fixture files, and walks over the resulting scene.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "dae_import/import.hpp"

namespace zuv::dae_import::testing {

using kernel::import::GroupNode;
using kernel::import::ImportNode;
using kernel::import::InstanceNode;
using kernel::import::MeshRecipe;

inline std::span<const std::uint8_t> as_bytes(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

/// A COLLADA 1.4.1 document with the given asset content and library elements.
inline std::string collada(const std::string& body, const std::string& asset = "<up_axis>Z_UP</up_axis>") {
  return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
         "<COLLADA xmlns=\"http://www.collada.org/2005/11/COLLADASchema\" version=\"1.4.1\">\n"
         "<asset>" +
         asset + "</asset>\n" + body + "</COLLADA>\n";
}

/// A mesh geometry with positions (x y z …) and one primitive element given whole; the vertices
/// element is "#{id}-v".
inline std::string geometry(const std::string& id, const std::string& positions, const std::string& primitive,
                            const std::string& extra_sources = "") {
  std::size_t n = 0;
  std::istringstream in(positions);
  for (double v; in >> v;) ++n;
  return "<geometry id=\"" + id + "\"><mesh><source id=\"" + id + "-p\"><float_array id=\"" + id + "-a\" count=\"" +
         std::to_string(n) + "\">" + positions + "</float_array><technique_common><accessor source=\"#" + id +
         "-a\" count=\"" + std::to_string(n / 3) + "\" stride=\"3\"/></technique_common></source>" + extra_sources +
         "<vertices id=\"" + id + "-v\"><input semantic=\"POSITION\" source=\"#" + id + "-p\"/></vertices>" +
         primitive + "</mesh></geometry>";
}

/// A triangles element over "#{id}-v" with `count` triangles and the index text `p`.
inline std::string triangles(const std::string& id, int count, const std::string& p, const std::string& material = "") {
  return "<triangles count=\"" + std::to_string(count) + "\"" +
         (material.empty() ? "" : " material=\"" + material + "\"") + "><input semantic=\"VERTEX\" source=\"#" + id +
         "-v\" offset=\"0\"/><p>" + p + "</p></triangles>";
}

/// The unit tetrahedron's corners and its four outward triangles.
inline const std::string kTetraPositions = "0 0 0 1 0 0 0 1 0 0 0 1";
inline const std::string kTetraIndices = "0 2 1 0 1 3 0 3 2 1 2 3";

/// Visual-scene library with one scene "#s" holding the nodes, and the scene element.
inline std::string visual_scene(const std::string& nodes) {
  return "<library_visual_scenes><visual_scene id=\"s\">" + nodes +
         "</visual_scene></library_visual_scenes><scene><instance_visual_scene url=\"#s\"/></scene>";
}

inline std::expected<DaeScene, DaeError> import_text(const std::string& text, const TextureFiles& files = {}) {
  return import(as_bytes(text), files);
}

/// Imports and fails the test on an error.
inline DaeScene imported(const std::string& text, const TextureFiles& files = {}) {
  auto r = import_text(text, files);
  if (!r) {
    ADD_FAILURE() << r.error().display();
    return {};
  }
  return std::move(*r);
}

inline std::string read_file(const std::filesystem::path& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

inline std::filesystem::path fixture(const std::string& name) {
  const char* src = std::getenv("ZUV_SOURCE_DIR");
  const std::filesystem::path root =
      src ? src : std::filesystem::path(__FILE__).parent_path().parent_path().parent_path();
  return root / "tests/dae_import" / name;
}

/// Every mesh of the nodes, depth first.
inline void collect_meshes(const std::vector<ImportNode>& nodes, std::vector<const MeshRecipe*>& out) {
  for (const ImportNode& n : nodes) {
    if (const auto* m = std::get_if<MeshRecipe>(&n.node)) out.push_back(m);
    if (const auto* g = std::get_if<GroupNode>(&n.node)) collect_meshes(g->children, out);
  }
}

struct Box {
  kernel::Point3 min{1e300, 1e300, 1e300};
  kernel::Point3 max{-1e300, -1e300, -1e300};
};

inline Box bounds(const std::vector<const MeshRecipe*>& meshes) {
  Box b;
  for (const MeshRecipe* m : meshes) {
    for (const kernel::Point3& p : m->positions) {
      b.min = {std::min(b.min.x, p.x), std::min(b.min.y, p.y), std::min(b.min.z, p.z)};
      b.max = {std::max(b.max.x, p.x), std::max(b.max.y, p.y), std::max(b.max.z, p.z)};
    }
  }
  return b;
}

inline Box scene_bounds(const DaeScene& s) {
  std::vector<const MeshRecipe*> meshes;
  collect_meshes(s.scene.roots, meshes);
  return bounds(meshes);
}

inline void expect_box(const Box& b, const kernel::Point3& lo, const kernel::Point3& hi, double tol = 1e-9) {
  EXPECT_NEAR(b.min.x, lo.x, tol);
  EXPECT_NEAR(b.min.y, lo.y, tol);
  EXPECT_NEAR(b.min.z, lo.z, tol);
  EXPECT_NEAR(b.max.x, hi.x, tol);
  EXPECT_NEAR(b.max.y, hi.y, tol);
  EXPECT_NEAR(b.max.z, hi.z, tol);
}

}  // namespace zuv::dae_import::testing
