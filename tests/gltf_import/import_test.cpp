// glTF import end to end: definitions and baked meshes, the axis turn, materials, warnings,
// error texts, the project's own GLB export read back, and every truncated prefix of a GLB.
#include "gltf_import/import.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "gltf_import/material.hpp"
#include "kernel/base/base64.hpp"
#include "mesh_export/export_fixtures.hpp"
#include "mesh_export/glb.hpp"
#include "mesh_export/palette.hpp"

namespace zuv::gltf_import {
namespace {

using kernel::import::GroupNode;
using kernel::import::ImportResult;
using kernel::import::InstanceNode;
using kernel::import::MeshRecipe;
using Json = nlohmann::json;

std::span<const std::uint8_t> as_bytes(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

std::string base64(const std::vector<std::uint8_t>& b) {
  static constexpr char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (std::size_t i = 0; i < b.size(); i += 3) {
    const std::uint32_t g = std::uint32_t{b[i]} << 16 | (i + 1 < b.size() ? std::uint32_t{b[i + 1]} << 8 : 0) |
                            (i + 2 < b.size() ? b[i + 2] : 0);
    out += kDigits[g >> 18 & 63];
    out += kDigits[g >> 12 & 63];
    out += i + 1 < b.size() ? kDigits[g >> 6 & 63] : '=';
    out += i + 2 < b.size() ? kDigits[g & 63] : '=';
  }
  return out;
}

/// A unit tetrahedron: four float positions and twelve u16 indices, as one data-URI buffer.
/// `extra_index` appends one more triangle whose last index is that value.
Json tetra_gltf(std::optional<std::uint16_t> extra_index = std::nullopt) {
  std::vector<std::uint8_t> bin;
  const auto put = [&](const auto& v) {
    const auto* p = reinterpret_cast<const std::uint8_t*>(&v);
    bin.insert(bin.end(), p, p + sizeof(v));
  };
  for (float f : {0.f, 0.f, 0.f, 1.f, 0.f, 0.f, 0.f, 1.f, 0.f, 0.f, 0.f, 1.f}) put(f);
  std::vector<std::uint16_t> idx{0, 2, 1, 0, 1, 3, 1, 2, 3, 0, 3, 2};
  if (extra_index) idx.insert(idx.end(), {0, 1, *extra_index});
  for (auto i : idx) put(i);
  while (bin.size() % 4) bin.push_back(0);
  return Json::parse(R"({"asset":{"version":"2.0"},
    "buffers":[{"byteLength":)" +
                     std::to_string(bin.size()) + R"(,"uri":"data:application/octet-stream;base64,)" + base64(bin) +
                     R"("}],
    "bufferViews":[{"buffer":0,"byteOffset":0,"byteLength":48},{"buffer":0,"byteOffset":48,"byteLength":)" +
                     std::to_string(idx.size() * 2) + R"(}],
    "accessors":[{"bufferView":0,"componentType":5126,"count":4,"type":"VEC3"},
                 {"bufferView":1,"componentType":5123,"count":)" +
                     std::to_string(idx.size()) +
                     R"(,"type":"SCALAR"}],
    "meshes":[{"name":"tet","primitives":[{"attributes":{"POSITION":0},"indices":1}]}]})");
}

ImportResult import_json(const Json& j) {
  const std::string text = j.dump();
  auto r = import(as_bytes(text));
  EXPECT_TRUE(r) << (r ? "" : r.error().display());
  return r ? std::move(*r) : ImportResult{};
}

double max_z(const MeshRecipe& m) {
  double z = -1e300;
  for (const auto& p : m.positions) z = std::max(z, p.z);
  return z;
}

TEST(GltfImport, SharedMeshBecomesDefinitionWithInstances) {
  Json j = tetra_gltf();
  j["nodes"] = Json::parse(R"([{"name":"a","mesh":0},{"name":"b","mesh":0,"translation":[0,1,0]}])");
  j["scenes"] = Json::parse(R"([{"nodes":[0,1]}])");
  const ImportResult r = import_json(j);
  ASSERT_EQ(r.scene.definitions.size(), 1u);
  EXPECT_EQ(r.scene.definitions[0].name, "tet");
  ASSERT_EQ(r.scene.roots.size(), 2u);
  const auto& b = std::get<InstanceNode>(r.scene.roots[1].node);
  EXPECT_EQ(b.name, "b");
  // (0, 1, 0) up in the file is +Z in the document.
  EXPECT_NEAR(b.transform.t.z, 1.0, 1e-12);
  EXPECT_NEAR(b.transform.t.y, 0.0, 1e-12);
  // The definition stays in the mesh's own coordinates: its top is the file's z = 1.
  const auto& def_mesh = std::get<MeshRecipe>(r.scene.definitions[0].nodes[0].node);
  EXPECT_NEAR(max_z(def_mesh), 1.0, 1e-12);
  EXPECT_TRUE(r.warnings.empty());
}

TEST(GltfImport, SingleUseIsBakedAndEmptyNodesNest) {
  Json j = tetra_gltf();
  j["nodes"] = Json::parse(R"([{"children":[1]},{"name":"holder","children":[2,0]},
                               {"mesh":0,"translation":[0,5,0]},{}])");
  j["scenes"] = Json::parse(R"([{"nodes":[0,3]}])");
  const ImportResult r = import_json(j);
  EXPECT_TRUE(r.scene.definitions.empty());
  ASSERT_EQ(r.scene.roots.size(), 1u);  // node 3 has nothing and disappears
  const auto& outer = std::get<GroupNode>(r.scene.roots[0].node);
  EXPECT_EQ(outer.name, "node_0");
  const auto& holder = std::get<GroupNode>(outer.children.at(0).node);
  EXPECT_EQ(holder.name, "holder");
  ASSERT_EQ(holder.children.size(), 1u);  // the cycle back to node 0 is dropped
  const auto& mesh = std::get<MeshRecipe>(holder.children[0].node);
  EXPECT_EQ(mesh.name, "tet");
  EXPECT_EQ(mesh.faces.size(), 4u);
  EXPECT_NEAR(max_z(mesh), 6.0, 1e-9);  // baked: y 0..1 plus 5 turned to z
}

/// A chain of `depth` nodes, each the only child of the one before and lifted 1 mm, with the
/// tetrahedron on the last.
Json chain_gltf(std::size_t depth) {
  Json j = tetra_gltf();
  Json nodes = Json::array();
  for (std::size_t i = 0; i + 1 < depth; ++i)
    nodes.push_back(Json{{"children", Json::array({i + 1})}, {"translation", Json::array({0, 0.001, 0})}});
  nodes.push_back(Json{{"mesh", 0}, {"translation", Json::array({0, 0.001, 0})}});
  j["nodes"] = std::move(nodes);
  j["scenes"] = Json::parse(R"([{"nodes":[0]}])");
  return j;
}

/// `levels` nodes that each list the next one `copies` times, above a last node that holds
/// `mesh` when given: copies^levels paths from a file of a few hundred bytes per level.
Json multiplying_gltf(std::size_t levels, std::size_t copies, std::optional<std::size_t> mesh) {
  Json j = tetra_gltf();
  Json nodes = Json::array();
  for (std::size_t i = 0; i < levels; ++i)
    nodes.push_back(Json{{"children", Json(std::vector<std::size_t>(copies, i + 1))}});
  nodes.push_back(mesh ? Json{{"mesh", *mesh}} : Json::object());
  j["nodes"] = std::move(nodes);
  j["scenes"] = Json::parse(R"([{"nodes":[0]}])");
  return j;
}

TEST(GltfImport, NodesNestUpTo512Levels) {
  // The deepest chain allowed arrives whole, its groups named in order and the lifts summed.
  const ImportResult r = import_json(chain_gltf(512));
  ASSERT_EQ(r.scene.roots.size(), 1u);
  std::size_t depth = 0;
  const kernel::import::ImportNode* n = &r.scene.roots[0];
  while (const auto* g = std::get_if<GroupNode>(&n->node)) {
    ASSERT_EQ(g->children.size(), 1u);
    EXPECT_EQ(g->name, "node_" + std::to_string(depth));
    n = &g->children[0];
    ++depth;
  }
  EXPECT_EQ(depth, 511u);
  EXPECT_NEAR(max_z(std::get<MeshRecipe>(n->node)), 1.0 + double(0.001f) * 512, 1e-9);  // file values are floats

  // One level more, or a chain deep enough to overflow any walk that recurses per level, is a
  // parse failure; a chain of empty nodes is refused the same as one that holds a mesh.
  for (const std::size_t deeper : {513, 20'000}) {
    Json j = chain_gltf(deeper);
    const auto refused = import(as_bytes(j.dump()));
    ASSERT_FALSE(refused) << deeper;
    EXPECT_EQ(refused.error().kind, GltfErrorKind::Parse);
    EXPECT_EQ(refused.error().display(), "glTF parse error: nodes nested deeper than 512");
    j["nodes"].back().erase("mesh");
    ASSERT_FALSE(import(as_bytes(j.dump()))) << deeper;
  }
}

TEST(GltfImport, MultiplyingNodeGraphsAreRefusedBeforeTheyExpand) {
  // Every path to a node counts one entry, with or without a mesh; past 1,000,000 the import is
  // refused with the merge's own message, having walked no more than the limit.
  struct Case {
    const char* what;
    Json gltf;
    bool refused;
  };
  const Case cases[] = {
      {"doubling 24 levels above a mesh", multiplying_gltf(24, 2, 0), true},
      {"doubling 40 levels above a mesh", multiplying_gltf(40, 2, 0), true},
      {"doubling 40 levels of empty nodes", multiplying_gltf(40, 2, std::nullopt), true},
      {"999,999 uses under a root: exactly 1,000,000 entries", multiplying_gltf(1, 999'999, std::nullopt), false},
      {"1,000,000 uses under a root", multiplying_gltf(1, 1'000'000, std::nullopt), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto r = import(as_bytes(c.gltf.dump()));
    if (!c.refused) {
      ASSERT_TRUE(r) << r.error().display();
      EXPECT_TRUE(r->scene.roots.empty());  // nothing below the root holds a mesh
      continue;
    }
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, GltfErrorKind::ExpansionExceeded);
    EXPECT_EQ(r.error().display(), "glTF parse error: this would multiply past 1000000 rendered component parts");
  }
  // Below the limit a shared mesh still becomes one definition placed once per path.
  const ImportResult r = import_json(multiplying_gltf(3, 2, 0));
  ASSERT_EQ(r.scene.definitions.size(), 1u);
  std::size_t instances = 0;
  std::vector<const kernel::import::ImportNode*> open;
  for (const auto& root : r.scene.roots) open.push_back(&root);
  while (!open.empty()) {
    const kernel::import::ImportNode* n = open.back();
    open.pop_back();
    instances += std::holds_alternative<InstanceNode>(n->node);
    if (const auto* g = std::get_if<GroupNode>(&n->node))
      for (const auto& c : g->children) open.push_back(&c);
  }
  EXPECT_EQ(instances, 8u);
}

TEST(GltfImport, SkippedTrianglesWarnOnceAndStripsAreIgnored) {
  Json j = tetra_gltf(9);
  j["meshes"][0]["primitives"].push_back(Json::parse(R"({"attributes":{"POSITION":0},"mode":5})"));
  j["nodes"] = Json::parse(R"([{"mesh":0}])");
  j["scenes"] = Json::parse(R"([{"nodes":[0]}])");
  const ImportResult r = import_json(j);
  EXPECT_EQ(r.warnings, (std::vector<std::string>{"'tet' index buffer references vertices past the end of its "
                                                  "vertex array; 1 triangle skipped"}));
  EXPECT_EQ(std::get<MeshRecipe>(r.scene.roots.at(0).node).faces.size(), 4u);
}

// A writer that padded each chunk of its buffer: '=' in the middle of a data URI. Read as zero
// digits such text keeps its length and shifts the bytes; it is unreadable, like any other URI
// the importer cannot decode.
TEST(GltfImport, DataUriPaddedInTheMiddleIsUnreadable) {
  Json j = tetra_gltf();
  j["nodes"] = Json::parse(R"([{"mesh":0}])");
  j["scenes"] = Json::parse(R"([{"nodes":[0]}])");
  const std::string whole = j["buffers"][0]["uri"];
  const std::string prefix = whole.substr(0, whole.find(',') + 1);
  const auto bin = kernel::base64_decode(whole.substr(prefix.size())).value();
  const std::string chunked = prefix + base64({bin.begin(), bin.begin() + 1}) + base64({bin.begin() + 1, bin.end()});
  ASSERT_NE(chunked.find("==", prefix.size()), std::string::npos);
  EXPECT_EQ(import_json(j).scene.roots.size(), 1u);

  j["buffers"][0]["uri"] = chunked;
  const ImportResult r = import_json(j);
  EXPECT_EQ(r.textures_missing, (std::vector<std::string>{chunked}));
  EXPECT_TRUE(r.scene.roots.empty());
}

TEST(GltfImport, MaterialsReuseAndConvertColours) {
  Json j = Json::parse(R"({"asset":{"version":"2.0"},"materials":[
      {"name":"first","pbrMetallicRoughness":{"baseColorFactor":[0.5,0.5,0.5,0.5]}},
      {"name":"second","pbrMetallicRoughness":{"baseColorFactor":[0.5,0.5,0.5,0.5]}},
      {"pbrMetallicRoughness":{"baseColorFactor":[-1,2,0,1],"baseColorTexture":{"index":0}}}],
    "textures":[{"source":0}],"images":[{"uri":"wood.png"}],
    "buffers":[{"byteLength":4,"uri":"data:text/plain,abcd"}]})");
  const ImportResult r = import_json(j);
  ASSERT_EQ(r.scene.materials.size(), 2u);  // no scenes: materials all the same
  EXPECT_EQ(r.scene.materials[0].name, "first");
  EXPECT_EQ(r.scene.materials[0].color, (kernel::Rgba{188, 188, 188, 128}));  // linear 0.5 is sRGB 188
  EXPECT_EQ(r.scene.materials[1].name, "material_2");
  EXPECT_EQ(r.scene.materials[1].color, (kernel::Rgba{0, 255, 0, 255}));
  EXPECT_FALSE(r.scene.materials[1].texture);
  EXPECT_EQ(r.textures_missing, (std::vector<std::string>{"data:text/plain,abcd", "wood.png"}));
  EXPECT_TRUE(r.scene.roots.empty());
  for (int byte = 0; byte < 256; ++byte) {
    const auto b = static_cast<std::uint8_t>(byte);
    EXPECT_EQ(material::linear_to_srgb_byte(mesh_export::srgb_to_linear(b)), b);
  }
}

TEST(GltfImport, MaterialsOfOneImageShareItsBytes) {
  // Three colours show one PNG; two more show two images over two views of one stretch of a
  // buffer; two the same image, one that cannot be read. One copy of the bytes for the first
  // three, one for the next two, and the unreadable image listed for each material naming it.
  Json j = Json::parse(R"({"asset":{"version":"2.0"},"materials":[
      {"pbrMetallicRoughness":{"baseColorFactor":[1,0,0,1],"baseColorTexture":{"index":0}}},
      {"pbrMetallicRoughness":{"baseColorFactor":[0,1,0,1],"baseColorTexture":{"index":0}}},
      {"pbrMetallicRoughness":{"baseColorFactor":[0,0,1,1],"baseColorTexture":{"index":0}}},
      {"pbrMetallicRoughness":{"baseColorFactor":[1,0,0,1],"baseColorTexture":{"index":2}}},
      {"pbrMetallicRoughness":{"baseColorFactor":[1,0,0,1],"baseColorTexture":{"index":3}}},
      {"pbrMetallicRoughness":{"baseColorFactor":[1,0,0,1],"baseColorTexture":{"index":1}}},
      {"pbrMetallicRoughness":{"baseColorFactor":[0,1,0,1],"baseColorTexture":{"index":1}}}],
    "textures":[{"source":0},{"source":1},{"source":2},{"source":3}],
    "buffers":[{"byteLength":8,"uri":"data:application/octet-stream;base64,iVBORw0KGgo="}],
    "bufferViews":[{"buffer":0,"byteLength":8},{"buffer":0,"byteLength":8}],
    "images":[{"uri":"data:image/png;base64,iVBORw0KGgo="},{"uri":"wood.png"},
              {"bufferView":0,"mimeType":"image/png"},{"bufferView":1,"mimeType":"image/png"}]})");
  const ImportResult r = import_json(j);
  ASSERT_EQ(r.scene.materials.size(), 7u);
  const std::vector<std::uint8_t> png{0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  for (std::size_t i = 0; i < 5; ++i) {
    ASSERT_TRUE(r.scene.materials[i].texture) << i;
    EXPECT_EQ(*r.scene.materials[i].texture->bytes, png) << i;
  }
  const auto bytes = [&](std::size_t i) { return r.scene.materials[i].texture->bytes.get(); };
  EXPECT_EQ(bytes(1), bytes(0));
  EXPECT_EQ(bytes(2), bytes(0));
  EXPECT_EQ(bytes(4), bytes(3));
  EXPECT_FALSE(r.scene.materials[5].texture);
  EXPECT_EQ(r.textures_missing, (std::vector<std::string>{"wood.png", "wood.png"}));
}

TEST(GltfImport, FailuresGiveTheirTexts) {
  struct Case {
    std::string bytes;
    const char* display;
  };
  const Case cases[] = {
      {std::string("glTF\2\0\0\0\x14\0\0\0\4\0\0\0BIN\0abcd", 20), "glTF parse error: was not expecting BIN\\0 chunk"},
      {R"({"asset":{},"meshes":[{"primitives":[{"attributes":{}}]},{"primitives":[{"attributes":{},"indices":3}]}]})",
       "glTF parse error: invalid glTF: meshes[1].primitives[0].indices: Index out of bounds;"},
      {R"({"asset":{},"scene":1,"nodes":[{"mesh":2}]})",
       "glTF parse error: invalid glTF: nodes[0].mesh: Index out of bounds; scene: Index out of bounds;"},
  };
  for (const Case& c : cases) {
    const auto r = import(as_bytes(c.bytes));
    ASSERT_FALSE(r) << c.display;
    EXPECT_EQ(r.error().display(), c.display);
  }
}

/// The project's GLB writer: a coloured box read back with its geometry and colour.
std::vector<std::uint8_t> exported_box() {
  mesh_export::MaterialTable table;
  kernel::Material m;
  m.name = "paint";
  m.color = {10, 128, 250, 255};
  const kernel::MaterialId id = table.insert(m);
  mesh_export::ExportSolid box = mesh_export::testing::box_solid("Box", {0, 0, 0}, {1, 2, 3}, {10, 128, 250, 255});
  box.materials.assign(box.colours.size(), id);
  const auto glb = mesh_export::write_glb(std::span(&box, 1), table);
  EXPECT_TRUE(glb);
  return glb ? *glb : std::vector<std::uint8_t>{};
}

TEST(GltfImport, ReadsBackTheProjectsGlbExport) {
  const auto glb = exported_box();
  const auto r = import(glb);
  ASSERT_TRUE(r) << r.error().display();
  bool found = false;
  for (const auto& mat : r->scene.materials) found |= mat.color == kernel::Rgba{10, 128, 250, 255};
  EXPECT_TRUE(found);
  ASSERT_EQ(r->scene.roots.size(), 1u);
  const auto& mesh = std::get<MeshRecipe>(r->scene.roots[0].node);
  EXPECT_EQ(mesh.faces.size(), 6u);  // twelve triangles merged back into six sides
  kernel::Point3 lo{1e9, 1e9, 1e9}, hi{-1e9, -1e9, -1e9};
  for (const auto& p : mesh.positions) {
    lo = {std::min(lo.x, p.x), std::min(lo.y, p.y), std::min(lo.z, p.z)};
    hi = {std::max(hi.x, p.x), std::max(hi.y, p.y), std::max(hi.z, p.z)};
  }
  EXPECT_NEAR(lo.x, 0, 1e-6);
  EXPECT_NEAR(lo.y, 0, 1e-6);
  EXPECT_NEAR(lo.z, 0, 1e-6);
  EXPECT_NEAR(hi.x, 1, 1e-6);
  EXPECT_NEAR(hi.y, 2, 1e-6);
  EXPECT_NEAR(hi.z, 3, 1e-6);
  EXPECT_EQ(r->scene.materials.at(mesh.face_materials.at(0)).color, (kernel::Rgba{10, 128, 250, 255}));
}

TEST(GltfImport, EveryTruncatedPrefixFailsCleanly) {
  const auto glb = exported_box();
  ASSERT_FALSE(glb.empty());
  for (std::size_t n = 0; n < glb.size(); ++n) {
    const auto r = import(std::span(glb).first(n));
    ASSERT_FALSE(r) << n;
    EXPECT_TRUE(r.error().display().starts_with("glTF parse error: ")) << n;
  }
}

}  // namespace
}  // namespace zuv::gltf_import
