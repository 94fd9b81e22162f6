// Conversion of hand-made SketchUp models: definitions per (definition, material), singular
// placements, materials and textures, texture coordinates, tags, warnings and rebasing.
#include <gtest/gtest.h>

#include <cmath>

#include "kernel/document/document.hpp"
#include "kernel/document/ingest.hpp"
#include "skp_import/convert.hpp"
#include "skp_import/import.hpp"
#include "skp_import/material.hpp"

namespace zuv::skp_import {
namespace {

using kernel::import::GroupNode;
using kernel::import::ImportNode;
using kernel::import::InstanceNode;
using kernel::import::MeshRecipe;
using tarvik::model::Model;

constexpr double kIn = 0.0254;
constexpr std::uint32_t kBoxDef = 10, kOuterDef = 20;

// The eight corners of the unit cube in metres, bit 0 → x, bit 1 → y, bit 2 → z, and its six
// faces wound counter-clockwise about their outward normals.
tarvik::mesh::Mesh cube_mesh(std::uint16_t layer = 0, std::optional<std::uint16_t> front = std::nullopt) {
  tarvik::mesh::Mesh m;
  for (int i = 0; i < 8; ++i) m.points.push_back({double(i & 1), double((i >> 1) & 1), double((i >> 2) & 1)});
  const std::pair<std::vector<std::uint32_t>, std::array<double, 3>> faces[] = {
      {{0, 2, 3, 1}, {0, 0, -1}}, {{4, 5, 7, 6}, {0, 0, 1}},  {{0, 1, 5, 4}, {0, -1, 0}},
      {{2, 6, 7, 3}, {0, 1, 0}},  {{0, 4, 6, 2}, {-1, 0, 0}}, {{1, 3, 7, 5}, {1, 0, 0}}};
  for (const auto& [ring, n] : faces) {
    tarvik::mesh::MeshFace f;
    f.outer = ring;
    f.normal = n;
    f.layer = layer;
    f.front_material = front;
    m.faces.push_back(f);
  }
  return m;
}

std::array<double, 13> placement(double tx_in, double scale = 1.0) {
  return {scale, 0, 0, 0, scale, 0, 0, 0, scale, tx_in, 0, 0, 1};
}

tarvik::RunInstance placed(std::uint32_t def, double tx_in, std::uint16_t material = 0, double scale = 1.0) {
  tarvik::RunInstance in;
  in.definition = def;
  in.transform = placement(tx_in, scale);
  in.material = material;
  return in;
}

// A model with one definition (the unit cube, archive index 10) and a top level that places it
// `top` times, each top-level placement also listed in `instances` inside the top-level run.
struct ModelBuilder {
  Model m;

  ModelBuilder() {
    m.definitions.push_back({kBoxDef, "Box", std::string(32, '0')});
    m.def_by_ref.emplace_back(kBoxDef, 0);
    tarvik::GeometryRun box;
    box.definition = kBoxDef;
    box.mesh = cube_mesh();
    box.start = 100;
    box.end = 200;
    m.runs.push_back(box);
    tarvik::GeometryRun top;
    top.start = 300;
    top.end = 400;
    m.runs.push_back(top);
    m.layers.push_back({"Layer0", {}, true});
  }
  // A top-level placement of definition `def`.
  ModelBuilder& place(std::uint32_t def, double tx_in, std::uint16_t material = 0, double scale = 1.0) {
    m.runs.back().instances.push_back(placed(def, tx_in, material, scale));
    tarvik::Instance in;
    in.definition = def;
    in.transform = placement(tx_in, scale);
    in.transform_at = 300 + 10 * m.instances.size();
    if (material != 0) in.material = material;
    m.instances.push_back(in);
    return *this;
  }
  // Definition 20: one placement of the box inside it and no geometry of its own.
  ModelBuilder& with_outer() {
    m.definitions.push_back({kOuterDef, "Outer", std::string(32, '1')});
    m.def_by_ref.emplace_back(kOuterDef, 1);
    tarvik::GeometryRun outer;
    outer.definition = kOuterDef;
    outer.start = 200;
    outer.end = 300;
    outer.instances.push_back(placed(kBoxDef, 10));
    m.runs.insert(m.runs.end() - 1, outer);
    return *this;
  }
  ModelBuilder& material(std::uint16_t key, tarvik::Material mat) {
    m.material_keys.emplace_back(key, m.materials.size());
    m.materials.push_back(std::move(mat));
    return *this;
  }
};

const InstanceNode& instance(const ImportNode& n) {
  const auto* i = std::get_if<InstanceNode>(&n.node);
  EXPECT_NE(i, nullptr);
  static const InstanceNode none;
  return i ? *i : none;
}

TEST(Convert, PlacementsShareADefinitionPerInheritedMaterial) {
  ModelBuilder b;
  b.material(5, {"red", std::array<std::uint8_t, 4>{255, 0, 0, 255}, 1.0, std::nullopt})
      .place(kBoxDef, 0)
      .place(kBoxDef, 40)
      .place(kBoxDef, 80, 5);
  // Placements stored inside a placed definition's run are that definition's, not the model's;
  // those of the top-level run and those outside every run are the model's.
  for (const std::size_t at : {150, 99, 200, 10'000}) {
    tarvik::Instance nested = b.m.instances[0];
    nested.transform_at = at;
    b.m.instances.push_back(nested);
  }
  const convert::Output out = convert::convert(b.m);
  ASSERT_EQ(out.roots.size(), 6u);
  ASSERT_EQ(out.definitions.size(), 2u);
  EXPECT_EQ(instance(out.roots[0]).definition, 0u);
  EXPECT_EQ(instance(out.roots[1]).definition, 0u);
  EXPECT_EQ(instance(out.roots[2]).definition, 1u);
  EXPECT_NEAR(instance(out.roots[1]).transform.t.x, 40 * kIn, 1e-12);
  EXPECT_EQ(out.definitions[0].name, "Box");
  // The definition is built in its own frame; the inherited material is the object's default.
  const auto& mesh = std::get<MeshRecipe>(out.definitions[1].nodes.at(0).node);
  EXPECT_EQ(mesh.faces.size(), 6u);
  EXPECT_EQ(mesh.material, 0u);
  EXPECT_EQ(std::get<MeshRecipe>(out.definitions[0].nodes.at(0).node).material, kernel::import::kNoMaterial);
  EXPECT_TRUE(out.warnings.empty());
}

TEST(Convert, SingularPlacementDropsNestedPlacementsUntilAnotherRestoresThem) {
  ModelBuilder b;
  b.with_outer().place(kOuterDef, 0, 0, 0.0).place(kOuterDef, 100);
  // The outer definition has no geometry: under the singular placement it would be empty.
  // Give it a face so that it exists and can take the nested placement back later.
  b.m.runs[1].mesh = cube_mesh();
  const convert::Output out = convert::convert(b.m);
  ASSERT_EQ(out.warnings.size(), 1u);
  EXPECT_EQ(out.warnings[0],
            "'Outer' has a singular placement matrix; its 1 nested placement(s) were dropped (restored if another "
            "placement can express them)");
  ASSERT_EQ(out.roots.size(), 2u);
  const std::size_t outer = instance(out.roots[0]).definition;
  EXPECT_EQ(instance(out.roots[1]).definition, outer);
  // The mesh first, then the nested box placed in the outer definition's own frame.
  const auto& nodes = out.definitions.at(outer).nodes;
  ASSERT_EQ(nodes.size(), 2u);
  const InstanceNode& nested = instance(nodes[1]);
  EXPECT_EQ(out.definitions.at(nested.definition).name, "Box");
  EXPECT_NEAR(nested.transform.t.x, 10 * kIn, 1e-12);
  EXPECT_NEAR(nested.transform.at(0, 0), 1.0, 1e-12);
}

TEST(Convert, DefinitionThatPlacesItselfYieldsNoNodeInside) {
  // Once placed plainly; once singular first, so that the second placement restores.
  for (const double first_scale : {1.0, 0.0}) {
    ModelBuilder b;
    b.m.runs[0].instances.push_back(placed(kBoxDef, 50));
    b.place(kBoxDef, 0, 0, first_scale).place(kBoxDef, 100);
    auto scene = from_model(b.m);
    ASSERT_TRUE(scene);
    ASSERT_EQ(scene->definitions.size(), 1u);
    ASSERT_EQ(scene->definitions[0].nodes.size(), 1u) << first_scale;  // the cube only
    EXPECT_TRUE(std::holds_alternative<MeshRecipe>(scene->definitions[0].nodes[0].node));
    auto result = std::move(*scene).into_result();
    kernel::Document doc;
    EXPECT_TRUE(kernel::ingest(doc, std::move(result.scene), {})) << first_scale;
  }
}

TEST(Convert, GroupsBakeTheirPlacementAndCarryTheirTags) {
  ModelBuilder b;
  b.m.layers.push_back({"Walls", {}, false});
  b.m.layer_keys = {{0, 0}, {7, 1}};
  b.place(kBoxDef, 0);
  b.m.instances[0].is_group = true;
  b.m.instances[0].layer = 7;
  b.m.instances[0].name = "Crate";
  b.m.instances[0].transform[9] = 1 / kIn;  // one metre along x
  const convert::Output out = convert::convert(b.m);
  ASSERT_EQ(out.roots.size(), 1u);
  // A group of one mesh becomes that mesh, with the group's name and tags, in world position.
  const auto& mesh = std::get<MeshRecipe>(out.roots[0].node);
  EXPECT_EQ(mesh.name, "Crate");
  EXPECT_EQ(mesh.tags, (std::vector<kernel::TagPath>{{"Walls"}}));
  double min_x = 1e9;
  for (const auto& p : mesh.positions) min_x = std::min(min_x, p.x);
  EXPECT_NEAR(min_x, 1.0, 1e-12);
  EXPECT_TRUE(out.definitions.empty());
  // Layers after the first become tags, hidden when the layer is.
  ASSERT_EQ(out.tags.size(), 1u);
  EXPECT_EQ(out.tags[0].path, (kernel::TagPath{"Walls"}));
  EXPECT_TRUE(out.tags[0].hidden);
}

TEST(Convert, LooseGeometryIsTheModelMeshWithItsFacesLayer) {
  ModelBuilder b;
  b.m.layers.push_back({"Layer1", {}, true});
  b.m.layer_keys = {{0, 0}, {3, 0}, {4, 1}};
  b.m.runs.back().mesh = cube_mesh(4);
  b.m.guides.push_back({{1, 2, 3}, {0, 0, 1}});
  const convert::Output out = convert::convert(b.m);
  ASSERT_EQ(out.roots.size(), 1u);
  const auto& mesh = std::get<MeshRecipe>(out.roots[0].node);
  EXPECT_EQ(mesh.name, "Model");
  EXPECT_EQ(mesh.tags, (std::vector<kernel::TagPath>{{"Layer1"}}));
  // Faces on two layers give no tags.
  b.m.runs.back().mesh.faces[0].layer = 3;
  EXPECT_TRUE(std::get<MeshRecipe>(convert::convert(b.m).roots.at(0).node).tags.empty());
  ASSERT_EQ(out.guides.size(), 1u);
  const auto& g = std::get<kernel::GuideLine>(out.guides[0]);
  EXPECT_EQ(g.origin, (kernel::Point3{1, 2, 3}));
}

TEST(Convert, NonManifoldMeshesAreSplitWithAWarning) {
  ModelBuilder b;
  // Two cubes meeting along one edge: that edge has four faces.
  tarvik::mesh::Mesh two = cube_mesh();
  const tarvik::mesh::Mesh other = cube_mesh();
  for (const auto& p : other.points) two.points.push_back({p[0] + 1, p[1] + 1, p[2]});
  for (auto f : other.faces) {
    for (auto& v : f.outer) v += 8;
    two.faces.push_back(f);
  }
  // Share the edge's two corners: (1,1,0) and (1,1,1) are corners 3 and 7 of the first cube and
  // corners 0 and 4 of the second.
  for (auto& f : two.faces)
    for (auto& v : f.outer) v = v == 8 ? 3 : v == 12 ? 7 : v;
  b.m.runs.back().mesh = two;
  const convert::Output out = convert::convert(b.m);
  ASSERT_EQ(out.roots.size(), 2u);
  ASSERT_EQ(out.warnings.size(), 1u);
  EXPECT_EQ(out.warnings[0],
            "'Model' is non-manifold; imported as 2 open shells (split at non-manifold edges, geometry unchanged)");
}

TEST(Convert, MalformedSectionsAreWarnedEightTimesThenCounted) {
  ModelBuilder b;
  b.m.runs.back().mesh = cube_mesh();
  for (std::size_t i = 0; i < 9; ++i) b.m.diagnostics.push_back(tarvik::diag::Truncated{100 + i});
  b.m.diagnostics.push_back(tarvik::diag::ContinuousWalk{4});
  const convert::Output out = convert::convert(b.m);
  ASSERT_EQ(out.warnings.size(), 9u);
  EXPECT_EQ(out.warnings[0], "parser recovered from a malformed section: Truncated { at: 100 }");
  EXPECT_EQ(out.warnings[7], "parser recovered from a malformed section: Truncated { at: 107 }");
  EXPECT_EQ(out.warnings[8], "parser recovered from 1 more malformed sections (content from them may be missing)");
}

TEST(Import, NothingSurvivedOnlyWhenSectionsWereMalformed) {
  ModelBuilder b;
  b.m.layers.push_back({"Layer1", {}, true});
  const auto clean = from_model(b.m);
  ASSERT_TRUE(clean);
  EXPECT_TRUE(clean->roots.empty());
  EXPECT_EQ(clean->tags.size(), 1u);
  b.m.diagnostics.push_back(tarvik::diag::Resync{10, 20, "[bad]"});
  b.m.diagnostics.push_back(tarvik::diag::Truncated{30});
  const auto damaged = from_model(b.m);
  ASSERT_FALSE(damaged);
  EXPECT_EQ(damaged.error().kind, SkpErrorKind::NothingSurvived);
  EXPECT_EQ(damaged.error().text(),
            "no importable geometry survived parsing (2 malformed sections skipped) — the file may be damaged; "
            "re-saving it from SketchUp usually rewrites it cleanly");
  // A guide is something that survived.
  b.m.guides.push_back({{0, 0, 0}, {1, 0, 0}});
  EXPECT_TRUE(from_model(b.m));
}

TEST(Import, ClosedDefinitionsIngestWatertight) {
  ModelBuilder b;
  b.place(kBoxDef, 0).place(kBoxDef, 40);
  b.m.runs.back().mesh = cube_mesh();
  auto scene = from_model(b.m);
  ASSERT_TRUE(scene);
  auto result = std::move(*scene).into_result();
  kernel::Document doc;
  auto ingested = kernel::ingest(doc, std::move(result.scene), {});
  ASSERT_TRUE(ingested);
  // The loose cube at world level and the one cube inside the shared definition.
  EXPECT_EQ(ingested->first.objects_created, 2u);
  EXPECT_EQ(ingested->first.watertight, 2u);
}

TEST(Materials, ColoursTexturesAndMissingImages) {
  const std::vector<std::uint8_t> png = {0x89, 0x50, 0x4E, 0x47, 1, 2, 3};
  ModelBuilder b;
  b.material(1, {"glass", std::array<std::uint8_t, 4>{10, 20, 30, 255}, 0.5, std::nullopt})
      .material(2, {"brick", std::nullopt, 1.0,
                    tarvik::Texture{std::pair{78.74015748031496, 39.37007874015748}, "brick.png", png}})
      .material(3, {"wood", std::nullopt, 2.0, tarvik::Texture{std::nullopt, std::nullopt, std::nullopt}})
      .material(4, {"jpeg", std::nullopt, 1.0, tarvik::Texture{std::nullopt, "a.jpg", std::vector<std::uint8_t>{1}}});
  // A second key for the material without image or file name: it is still missing once.
  b.m.material_keys.emplace_back(6, 2);
  b.m.material_keys.emplace_back(9, 99);  // past the materials: left out
  const material::MatTable t = material::build(b.m);
  ASSERT_EQ(t.materials.size(), 5u);
  EXPECT_EQ(t.by_key.size(), 5u);
  EXPECT_EQ(t.find(6), 4u);
  EXPECT_FALSE(t.find(9));
  EXPECT_EQ(t.materials[0].color, (kernel::Rgba{10, 20, 30, 128}));  // 127.5 rounds away from zero
  EXPECT_FALSE(t.materials[0].texture);
  ASSERT_TRUE(t.materials[1].texture);
  EXPECT_EQ(t.materials[1].texture->format, kernel::ImageFormat::Png);
  EXPECT_NEAR(t.materials[1].texture->size[0], 2.0, 1e-12);
  EXPECT_NEAR(t.materials[1].texture->size[1], 1.0, 1e-12);
  EXPECT_EQ(t.materials[1].color, (kernel::Rgba{255, 255, 255, 255}));
  EXPECT_EQ(t.materials[2].color, (kernel::Rgba{200, 200, 200, 255}));  // opacity clamped to 1
  EXPECT_FALSE(t.materials[2].texture);
  EXPECT_EQ(t.materials[3].texture->format, kernel::ImageFormat::Jpg);
  EXPECT_EQ(t.textures_missing, (std::vector<std::string>{"wood"}));
  EXPECT_EQ(t.texture_sizes[1], (std::pair{78.74015748031496, 39.37007874015748}));
  EXPECT_FALSE(t.texture_sizes[0]);
}

TEST(Convert, TextureCoordinatesFollowTheFacePlacement) {
  // A one-metre texture on the ground face: u and v run with x and y in metres.
  ModelBuilder b;
  b.material(1, {"tile", std::nullopt, 1.0,
                 tarvik::Texture{std::pair{39.37007874015748, 39.37007874015748}, "tile.png",
                                 std::vector<std::uint8_t>{0x89, 0x50, 0x4E, 0x47}}});
  b.m.runs.back().mesh = cube_mesh(0, 1);
  // The top face's stored placement scales the texture twice as wide.
  b.m.runs.back().mesh.faces[1].texture = tarvik::mesh::FaceTexture{{2, 0, 0, 0, 1, 0, 0, 0, 1}, {}, {}, {}};
  const convert::Output out = convert::convert(b.m);
  const auto& mesh = std::get<MeshRecipe>(out.roots.at(0).node);
  ASSERT_EQ(mesh.face_uv_frames.size(), 6u);
  bool top_seen = false;
  for (std::size_t f = 0; f < mesh.faces.size(); ++f) {
    ASSERT_TRUE(mesh.face_uv_frames[f]) << f;
    EXPECT_EQ(mesh.face_materials[f], 0u);
    const kernel::Point3 a = mesh.positions[mesh.faces[f][0]];
    if (!(a.z == 1.0 && mesh.positions[mesh.faces[f][1]].z == 1.0 && mesh.positions[mesh.faces[f][2]].z == 1.0))
      continue;
    top_seen = true;
    const auto& fr = *mesh.face_uv_frames[f];
    EXPECT_NEAR(fr.u_gradient.x, 0.5, 1e-9);
    EXPECT_NEAR(fr.v_gradient.y, 1.0, 1e-9);
  }
  EXPECT_TRUE(top_seen);
}

TEST(Rebase, MeshesKeepTheirTextureCoordinatesAndInstancesCompose) {
  MeshRecipe m = convert::recipe_from_arrays(
      "quad", {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}},
      mesh_heal::FaceLists{{{0, 1, 2, 3}}, {kernel::import::kNoMaterial}, {{{0, 0}, {2, 0}, {2, 2}, {0, 2}}}, {{}}},
      kernel::import::kNoMaterial, {});
  ASSERT_TRUE(m.face_uv_frames.at(0));
  const kernel::Transform shift = kernel::Transform::translation({5, 0, 0});
  const auto moved = std::get<MeshRecipe>(convert::rebase_to_local(ImportNode{m}, shift).node);
  EXPECT_EQ(moved.positions[1], (kernel::Point3{6, 0, 0}));
  const auto& fr = *moved.face_uv_frames.at(0);
  EXPECT_NEAR(fr.u_gradient.dot(moved.positions[1].to_vec()) + fr.u_offset, 2.0, 1e-9);
  EXPECT_NEAR(fr.v_gradient.dot(moved.positions[2].to_vec()) + fr.v_offset, 2.0, 1e-9);

  GroupNode g;
  g.children.push_back(ImportNode{InstanceNode{0, std::nullopt, kernel::Transform::translation({1, 0, 0}), {}, false}});
  const auto rebased = convert::rebase_to_local(ImportNode{g}, shift);
  EXPECT_NEAR(instance(std::get<GroupNode>(rebased.node).children.at(0)).transform.t.x, 6.0, 1e-12);
}

}  // namespace
}  // namespace zuv::skp_import
