// COLLADA import end to end: units and axes, the node tree, library nodes as definitions,
// material bindings, warnings, the size limit, the fixtures and every truncated prefix of one.
#include "dae_import/import.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <optional>

#include "dae_helpers.hpp"
#include "dae_import/scene.hpp"
#include "support/node_graphs.hpp"

namespace zuv::dae_import::testing {
namespace {

// A tetrahedron with legs 2, 3 and 5 along x, y and z: its bounds show every axis turn.
const std::string kLegs = "0 0 0 2 0 0 0 3 0 0 0 5";
const std::string kLegsGeometry =
    "<library_geometries>" + geometry("g", kLegs, triangles("g", 4, kTetraIndices)) + "</library_geometries>";

TEST(DaeImport, UnitsAndUpAxesScaleAndTurnToMetresAndZUp) {
  const double inch = double(0.0254f);
  struct Case {
    const char* what;
    std::string asset;
    kernel::Point3 lo, hi;
  };
  const Case cases[] = {
      {"Z up keeps coordinates", "<up_axis>Z_UP</up_axis>", {0, 0, 0}, {2, 3, 5}},
      {"X up maps +X to +Z", "<up_axis>X_UP</up_axis>", {-5, 0, 0}, {0, 3, 2}},
      {"Y up", "<up_axis>Y_UP</up_axis>", {0, -5, 0}, {2, 0, 3}},
      {"no up axis is Y up", "", {0, -5, 0}, {2, 0, 3}},
      {"inches scale by the 32-bit unit",
       "<unit meter=\"0.0254\"/><up_axis>Z_UP</up_axis>",
       {0, 0, 0},
       {2 * inch, 3 * inch, 5 * inch}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const DaeScene s = imported(
        collada(kLegsGeometry + visual_scene("<node id=\"n\"><instance_geometry url=\"#g\"/></node>"), c.asset));
    expect_box(scene_bounds(s), c.lo, c.hi, 1e-12);
  }
  // Not the decimal value: the unit is a 32-bit float widened.
  const DaeScene s = imported(collada(kLegsGeometry + visual_scene("<node><instance_geometry url=\"#g\"/></node>"),
                                      "<unit meter=\"0.0254\"/><up_axis>Z_UP</up_axis>"));
  EXPECT_EQ(scene_bounds(s).max.x, 2 * inch);
  EXPECT_NE(scene_bounds(s).max.x, 2 * 0.0254);
}

TEST(DaeImport, DegenerateUnitsImportWithoutFailing) {
  // A zero unit collapses every mesh away; a negative one mirrors (healing turns the faces back
  // outward); a non-finite one leaves the positions for the ingestion to refuse.
  const std::pair<const char*, std::size_t> cases[] = {{"0", 0}, {"-1", 1}, {"nan", 1}, {"inf", 1}};
  for (const auto& [unit, meshes] : cases) {
    const auto r = import_text(collada(kLegsGeometry + visual_scene("<node><instance_geometry url=\"#g\"/></node>"),
                                       fmt::format("<unit meter=\"{}\"/>", unit)));
    ASSERT_TRUE(r.has_value()) << unit;
    EXPECT_LE(r->scene.roots.size(), meshes) << unit;
  }
}

TEST(DaeImport, NodeTransformsComposeInDocumentOrder) {
  // translate then rotate: the rotation acts first. The child adds its own translation.
  const DaeScene s = imported(collada(
      kLegsGeometry +
      visual_scene("<node id=\"p\"><translate>10 0 0</translate><rotate>0 0 1 90</rotate>"
                   "<node id=\"c\"><translate>0 0 1</translate><instance_geometry url=\"#g\"/></node></node>")));
  // (x, y, z) → (−y, x, z + 1) + (10, 0, 0).
  expect_box(scene_bounds(s), {7, 0, 1}, {10, 2, 6}, 1e-12);
  const std::vector<doc::TransformElement> m{
      {doc::TransformKind::Matrix, {1, 0, 0, 4, 0, 2, 0, 5, 0, 0, 1, 6, 0, 0, 0, 1}}};
  const kernel::Transform t = parse::compose_node_local(m);
  EXPECT_EQ(t.apply_point({1, 1, 1}), (kernel::Point3{5, 7, 7}));
  const std::vector<doc::TransformElement> degenerate{{doc::TransformKind::Rotate, {0, 0, 0, 90}},
                                                      {doc::TransformKind::Identity, {}}};
  EXPECT_EQ(parse::compose_node_local(degenerate), kernel::Transform::identity());
}

TEST(DaeImport, NodeTreeShapesNamesAndTags) {
  const std::string two = "<library_geometries>" + geometry("g", kLegs, triangles("g", 4, kTetraIndices)) +
                          geometry("h", "5 5 5 6 5 5 5 6 5 5 5 6", triangles("h", 4, kTetraIndices)) +
                          "</library_geometries>";
  const DaeScene s = imported(collada(
      two +
      visual_scene(
          "<node id=\"one\" name=\"Lamp_ZUVTAG_Lights\"><instance_geometry url=\"#g\"/></node>"
          "<node id=\"two\" name=\"Pair_ZUVTAG_Set\"><instance_geometry url=\"#g\"/>"
          "<instance_geometry url=\"#h\"/></node>"
          "<node id=\"bare\"><instance_geometry url=\"#h\"/></node>"
          "<node><instance_geometry url=\"#h\"/></node>"
          "<node id=\"empty\"><node id=\"also-empty\"/><instance_geometry url=\"#missing\"/>"
          "<instance_camera url=\"#cam\"/></node>"
          "<node id=\"wrapper\" name=\"Wrapper\"><node name=\"Inner\"><instance_geometry url=\"#h\"/></node></node>")));
  ASSERT_EQ(s.scene.roots.size(), 5u);
  const auto* lamp = std::get_if<MeshRecipe>(&s.scene.roots[0].node);
  ASSERT_NE(lamp, nullptr);
  EXPECT_EQ(lamp->name, "Lamp");
  EXPECT_EQ(lamp->tags, (std::vector<kernel::TagPath>{{"Lights"}}));
  const auto* pair = std::get_if<GroupNode>(&s.scene.roots[1].node);
  ASSERT_NE(pair, nullptr);
  EXPECT_EQ(pair->name, "Pair");
  EXPECT_EQ(pair->tags, (std::vector<kernel::TagPath>{{"Set"}}));
  ASSERT_EQ(pair->children.size(), 2u);
  EXPECT_EQ(std::get<MeshRecipe>(pair->children[1].node).name, "Pair");
  EXPECT_EQ(std::get<MeshRecipe>(pair->children[1].node).tags, pair->tags);
  EXPECT_EQ(std::get<MeshRecipe>(s.scene.roots[2].node).name, "bare");
  EXPECT_EQ(std::get<MeshRecipe>(s.scene.roots[3].node).name, "h");
  // A node with one converted child yields the child itself.
  EXPECT_EQ(std::get<MeshRecipe>(s.scene.roots[4].node).name, "Inner");
}

TEST(DaeImport, MaterialSymbolsBindPerInstance) {
  const std::string text = collada(
      "<library_effects><effect id=\"e\"><profile_COMMON><technique sid=\"t\"><lambert><diffuse><color>1 0 0 1</color>"
      "</diffuse></lambert></technique></profile_COMMON></effect></library_effects><library_materials>"
      "<material id=\"m0\"><instance_effect url=\"#e\"/></material><material id=\"m1\"><instance_effect url=\"#e\"/>"
      "</material></library_materials><library_geometries>" +
      geometry("g", kLegs, triangles("g", 2, "0 2 1 0 1 3", "A") + triangles("g", 2, "0 3 2 1 2 3", "B")) +
      "</library_geometries>" +
      visual_scene("<node id=\"bound\"><instance_geometry url=\"#g\"><bind_material><technique_common>"
                   "<instance_material symbol=\"A\" target=\"#m1\"/><instance_material symbol=\"B\" target=\"m0\"/>"
                   "</technique_common></bind_material></instance_geometry></node>"));
  const DaeScene s = imported(text);
  ASSERT_EQ(s.scene.materials.size(), 2u);
  ASSERT_EQ(s.scene.roots.size(), 1u);
  const auto& m = std::get<MeshRecipe>(s.scene.roots[0].node);
  ASSERT_EQ(m.face_materials.size(), 4u);
  std::size_t bound = 0, unbound = 0;
  for (const std::uint32_t f : m.face_materials) {
    if (f == 1) ++bound;
    if (f == kernel::import::kNoMaterial) ++unbound;
  }
  EXPECT_EQ(bound, 2u);
  EXPECT_EQ(unbound, 2u);  // "m0" is no local reference
  EXPECT_EQ(m.material, kernel::import::kNoMaterial);
}

TEST(DaeImport, LibraryNodesBecomeDefinitionsPlacedByInstances) {
  const DaeScene s = imported(read_file(fixture("chairs_zup.dae")));
  ASSERT_EQ(s.scene.definitions.size(), 1u);
  EXPECT_EQ(s.scene.definitions[0].name, "Chair");
  std::vector<const MeshRecipe*> def_meshes;
  collect_meshes(s.scene.definitions[0].nodes, def_meshes);
  ASSERT_EQ(def_meshes.size(), 1u);
  // The library node's own transform is baked into the definition.
  expect_box(bounds(def_meshes), {0, 0, 1}, {1, 1, 2});
  ASSERT_EQ(s.scene.roots.size(), 2u);
  const auto& first = std::get<InstanceNode>(s.scene.roots[0].node);
  EXPECT_EQ(first.definition, 0u);
  EXPECT_EQ(first.name, "First chair");
  EXPECT_EQ(first.transform, kernel::Transform::translation({10, 0, 0}));
  const auto& second = std::get<InstanceNode>(s.scene.roots[1].node);
  const kernel::Point3 p = second.transform.apply_point({1, 0, 1});
  EXPECT_NEAR(p.x, 0, 1e-12);
  EXPECT_NEAR(p.y, 6, 1e-12);
  EXPECT_NEAR(p.z, 1, 1e-12);
  EXPECT_TRUE(s.warnings.empty());
  EXPECT_TRUE(s.textures_missing.empty());
}

TEST(DaeImport, SelfInstancingLibraryNodeExpandsOneLevel) {
  const DaeScene s = imported(
      collada(kLegsGeometry +
              "<library_nodes><node id=\"loop\"><instance_geometry url=\"#g\"/><instance_node url=\"#loop\"/>"
              "<node><translate>0 0 10</translate><instance_node url=\"#via\"/></node></node>"
              "<node id=\"via\"><instance_node url=\"#loop\"/></node><node id=\"nothing\"/></library_nodes>" +
              visual_scene("<node name=\"x\"><instance_node url=\"#loop\"/><instance_node url=\"#nothing\"/></node>")));
  ASSERT_EQ(s.scene.definitions.size(), 2u);  // loop and via; the empty node makes none
  std::vector<const MeshRecipe*> loop;
  collect_meshes(s.scene.definitions[0].nodes, loop);
  // loop: its mesh, one copy through itself, and one through "via" (whose reference back is skipped).
  EXPECT_EQ(loop.size(), 3u);
  std::vector<const MeshRecipe*> via;
  collect_meshes(s.scene.definitions[1].nodes, via);
  EXPECT_EQ(via.size(), 1u);  // via → loop: its mesh; loop's self-reference and the way back to via are skipped
  ASSERT_EQ(s.scene.roots.size(), 1u);
  EXPECT_EQ(std::get<InstanceNode>(s.scene.roots[0].node).name, "x");
}

/// Library nodes n0 … n{levels} where each of the first `levels` instances the next one twice;
/// the last holds `leaf`. In document order, or last first when `leaf_first`.
std::string doubling_nodes(int levels, const std::string& leaf, bool leaf_first = false) {
  std::vector<std::string> nodes;
  for (int i = 0; i < levels; ++i) {
    nodes.push_back(fmt::format("<node id=\"n{}\"><instance_node url=\"#n{}\"/><instance_node url=\"#n{}\"/></node>", i,
                                i + 1, i + 1));
  }
  nodes.push_back(fmt::format("<node id=\"n{}\">{}</node>", levels, leaf));
  if (leaf_first) std::reverse(nodes.begin(), nodes.end());
  std::string out = "<library_nodes>";
  for (const std::string& n : nodes) out += n;
  return out + "</library_nodes>";
}

/// Library node "a" instancing "b" `uses_of_b` times, and "b" instancing the empty node "c"
/// `uses_of_c` times: (1 + uses_of_c) × uses_of_b parts.
std::string fan_nodes(int uses_of_b, int uses_of_c) {
  std::string out = "<library_nodes><node id=\"a\">";
  for (int i = 0; i < uses_of_b; ++i) out += "<instance_node url=\"#b\"/>";
  out += "</node><node id=\"b\">";
  for (int i = 0; i < uses_of_c; ++i) out += "<instance_node url=\"#c\"/>";
  return out + "</node><node id=\"c\"/></library_nodes>";
}

TEST(DaeImport, ExponentialLibraryNodesAreRefusedNotExpanded) {
  // The expansion is counted before anything is healed: a graph that doubles 40 times above a
  // mesh is refused as fast as one of 24 levels. Node instances count as parts, so no geometry is
  // needed to blow up, and the first library node in document order over the limit is named.
  struct Case {
    const char* what;
    std::string nodes;
    const char* refused;  ///< the node named in the refusal; none when the file imports
  };
  const Case cases[] = {
      {"24 levels, no geometry", doubling_nodes(24, ""), "n0"},
      {"40 levels above a mesh", doubling_nodes(40, "<instance_geometry url=\"#g\"/>"), "n0"},
      {"40 levels listed leaf first", doubling_nodes(40, "", true), "n21"},
      {"exactly 1,000,000 parts", fan_nodes(1000, 999), nullptr},
      {"1,001,000 parts", fan_nodes(1000, 1000), "a"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto r = import_text(collada(kLegsGeometry + c.nodes));
    if (!c.refused) {
      EXPECT_TRUE(r.has_value()) << r.error().display();
      continue;
    }
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().display(), fmt::format("unsupported COLLADA feature: library node '{}' expands to more than "
                                               "1000000 parts or 512 levels",
                                               c.refused));
  }
}

TEST(DaeImport, SharedLibraryNodesCountEveryPlacement) {
  // "top" and "mid" place each other and both place "leaf": whether a count may be reused depends
  // on the path it was made under, and the counts must let through what the walk then builds.
  const DaeScene s =
      imported(collada(kLegsGeometry +
                       "<library_nodes><node id=\"top\"><instance_node url=\"#mid\"/><instance_node url=\"#mid\"/>"
                       "<node><instance_node url=\"#leaf\"/></node></node>"
                       "<node id=\"mid\"><instance_node url=\"#leaf\"/><instance_node url=\"#top\"/></node>"
                       "<node id=\"leaf\"><instance_geometry url=\"#g\"/></node></library_nodes>"));
  ASSERT_EQ(s.scene.definitions.size(), 3u);
  const std::size_t expected[] = {
      // top: its own leaf, and per mid that mid's leaf and top again, whose mids are cut (mid is
      // on the path) leaving top's own leaf: 1 + 2 × (1 + 1).
      5,
      // mid: its leaf, and top with both mids (each only its leaf, the way back to top is cut)
      // and top's own leaf: 1 + (1 + 1 + 1).
      4,
      1,
  };
  for (std::size_t d = 0; d < 3; ++d) {
    std::vector<const MeshRecipe*> meshes;
    collect_meshes(s.scene.definitions[d].nodes, meshes);
    EXPECT_EQ(meshes.size(), expected[d]) << d;
  }
}

/// Library node "d" placing the mesh `meshes` times, and one scene node placing "d" `copies` times.
std::string placed_copies(int meshes, int copies) {
  std::string d = "<node id=\"d\">", scene = "<node>";
  for (int i = 0; i < meshes; ++i) d += "<instance_geometry url=\"#g\"/>";
  for (int i = 0; i < copies; ++i) scene += "<instance_node url=\"#d\"/>";
  return fixtures::dae_file(d + "</node>", scene + "</node>");
}

TEST(DaeImport, WholeImportIsCountedBeforeAnyMeshIsHealed) {
  // Every library node passes the per-node limits, but what the whole import places is counted
  // before any mesh is healed: a scene whose instances place more than a million meshes (as the
  // merge counts them), or more meshes than a saved document holds entries, is refused whole, at
  // the cost of its counting rather than of the 1.3 million meshes the siblings below flatten to.
  struct Case {
    const char* what;
    std::string file;
    std::optional<DaeErrorKind> refused;
    std::uint64_t entries = 0;  ///< the count a `TooManyEntries` refusal carries
  };
  const Case cases[] = {
      {"a definition of 1,000 meshes placed 1,000 times", placed_copies(1000, 1000), std::nullopt},
      {"placed 1,001 times", placed_copies(1000, 1001), DaeErrorKind::ExpansionExceeded},
      // The siblings place 2 × 2^17 meshes each; four placed ones pass a million.
      {"four siblings placed", fixtures::dae_chain_siblings(18, 4, true), DaeErrorKind::ExpansionExceeded},
      {"three siblings placed", fixtures::dae_chain_siblings(18, 3, true), DaeErrorKind::TooManyEntries, 1'048'575},
      // The definitions alone hold 2^18 − 1 meshes for the chain and 2^18 per sibling.
      {"four siblings not placed", fixtures::dae_chain_siblings(18, 4, false), DaeErrorKind::TooManyEntries, 1'310'719},
      {"a chain of 16 not placed", fixtures::dae_chain_siblings(16, 0, false), DaeErrorKind::TooManyEntries, 65'535},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto r = import_text(c.file);
    if (!c.refused) {
      ASSERT_TRUE(r.has_value()) << r.error().display();
      EXPECT_EQ(r->scene.definitions.size(), 1u);
      continue;
    }
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind, *c.refused) << r.error().display();
    EXPECT_EQ(r.error().entries, c.entries);
  }
}

TEST(DaeImport, MeshesPlacedFarFromTheOriginHealAsTheyDoAtTheOrigin) {
  // A 16-sided prism of triangles over shared corners, turned about an oblique axis and moved up to
  // 3e7 m: healed before the move, each copy merges back into 16 sides and 2 caps and keeps the
  // corners of the copy at the origin, moved. (Moved first, the copy at 3e7 m came apart into 46
  // faces: its corners' rounding passes the importer's 1e-9 tolerances.)
  std::string positions, indices;
  for (const int z : {0, 3}) {
    for (int k = 0; k < 16; ++k) {
      const double a = 2 * std::numbers::pi * k / 16;
      positions += fmt::format("{} {} {} ", 5 * std::cos(a), 5 * std::sin(a), z);
    }
  }
  for (int k = 0; k < 16; ++k)
    indices += fmt::format("{0} {1} {2} {0} {2} {3} ", k, (k + 1) % 16, 16 + (k + 1) % 16, 16 + k);
  for (int k = 1; k < 15; ++k) indices += fmt::format("0 {} {} 16 {} {} ", k + 1, k, 16 + k, 17 + k);
  const std::string prism =
      "<library_geometries>" + geometry("p", positions, triangles("p", 60, indices)) + "</library_geometries>";
  struct Case {
    const char* translate;
    kernel::Vec3 offset;
  };
  const Case cases[] = {
      {"0 0 0", {0, 0, 0}},
      {"2000000 0 0", {2e6, 0, 0}},
      {"4000000 1300000 100", {4e6, 1.3e6, 100}},
      {"30000000 10000000 100", {3e7, 1e7, 100}},
  };
  std::string nodes;
  for (const Case& c : cases) {
    nodes += fmt::format(
        "<node><translate>{}</translate><rotate>1 2 3 37</rotate><instance_geometry url=\"#p\"/></node>", c.translate);
  }
  const DaeScene s = imported(collada(prism + visual_scene(nodes)));
  ASSERT_EQ(s.scene.roots.size(), std::size(cases));
  const auto& at_origin = std::get<MeshRecipe>(s.scene.roots[0].node);
  ASSERT_EQ(at_origin.faces.size(), 18u);
  for (std::size_t i = 1; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].translate);
    const auto& moved = std::get<MeshRecipe>(s.scene.roots[i].node);
    EXPECT_EQ(moved.faces, at_origin.faces);
    ASSERT_EQ(moved.positions.size(), at_origin.positions.size());
    for (std::size_t v = 0; v < moved.positions.size(); ++v) {
      EXPECT_EQ(moved.positions[v], at_origin.positions[v] + cases[i].offset);
    }
  }
}

// Three triangles on one edge: a non-manifold fan that splits into three open shells.
std::string fan_geometry(const std::string& id) {
  return geometry(id, "0 0 0 1 0 0 0.5 1 0 0.5 0 1 0.5 -1 -1", triangles(id, 3, "0 1 2 0 1 3 0 1 4"));
}

TEST(DaeImport, NonManifoldMeshesWarnOncePerGeometryAndAtMostEightTimes) {
  {
    const DaeScene s =
        imported(collada("<library_geometries>" + fan_geometry("fan") + "</library_geometries>" +
                         visual_scene("<node name=\"a\"><instance_geometry "
                                      "url=\"#fan\"/></node><node><instance_geometry url=\"#fan\"/></node>")));
    EXPECT_EQ(s.warnings, std::vector<std::string>{"'a' is non-manifold; imported as 3 open shells (split at "
                                                   "non-manifold edges, geometry unchanged)"});
    ASSERT_EQ(s.scene.roots.size(), 2u);
    const auto& g = std::get<GroupNode>(s.scene.roots[0].node);  // three pieces under the node's group
    EXPECT_EQ(g.name, "a");
    EXPECT_EQ(g.children.size(), 3u);
  }
  std::string geometries = "<library_geometries>", nodes;
  for (int i = 0; i < 10; ++i) {
    geometries += fan_geometry(fmt::format("f{}", i));
    nodes += fmt::format("<node><instance_geometry url=\"#f{}\"/></node>", i);
  }
  const DaeScene s = imported(collada(geometries + "</library_geometries>" + visual_scene(nodes)));
  ASSERT_EQ(s.warnings.size(), 9u);
  EXPECT_EQ(s.warnings[0],
            "'f0' is non-manifold; imported as 3 open shells (split at non-manifold edges, geometry unchanged)");
  EXPECT_EQ(s.warnings[8],
            "2 more non-manifold meshes imported as open shells (split at non-manifold edges, geometry unchanged)");
}

TEST(DaeImport, ScenesThatCannotBeFoundGiveNoRootsButKeepTheRest) {
  const std::string library =
      "<library_nodes><node id=\"lib\"><instance_geometry url=\"#g\"/></node></library_nodes>"
      "<library_materials><material id=\"m\"/></library_materials>";
  const std::string node = "<node><instance_geometry url=\"#g\"/></node>";
  const std::string scenes[] = {
      "<library_visual_scenes><visual_scene id=\"s\">" + node + "</visual_scene><visual_scene id=\"s\">" + node +
          "</visual_scene></library_visual_scenes><scene><instance_visual_scene url=\"#s\"/></scene>",
      "<library_visual_scenes><visual_scene id=\"s\">" + node +
          "</visual_scene></library_visual_scenes><scene><instance_visual_scene url=\"s\"/></scene>",
      "<library_visual_scenes><visual_scene id=\"s\">" + node + "</visual_scene></library_visual_scenes>",
  };
  for (const std::string& scene : scenes) {
    const DaeScene s = imported(collada(kLegsGeometry + library + scene));
    EXPECT_TRUE(s.scene.roots.empty()) << scene;
    EXPECT_EQ(s.scene.definitions.size(), 1u);
    EXPECT_EQ(s.scene.materials.size(), 1u);
  }
}

TEST(DaeImport, SizeLimitIsInclusive) {
  EXPECT_FALSE(size_error(536870912).has_value());
  const auto e = size_error(536870913);
  ASSERT_TRUE(e.has_value());
  EXPECT_EQ(e->kind, DaeErrorKind::Unsupported);
  EXPECT_EQ(e->display(),
            "unsupported COLLADA feature: COLLADA file is 536870913 bytes, over the 536870912 byte import limit");
}

TEST(DaeImport, CentimetreYUpCubeFixture) {
  const DaeScene s = imported(read_file(fixture("cube_cm_yup.dae")));
  ASSERT_EQ(s.scene.materials.size(), 2u);
  EXPECT_EQ(s.scene.materials[0].name, "Red");
  EXPECT_EQ(s.scene.materials[0].color, (kernel::Rgba{204, 25, 25, 255}));
  EXPECT_EQ(s.scene.materials[1].name, "Brick");
  EXPECT_FALSE(s.scene.materials[1].texture.has_value());
  EXPECT_EQ(s.textures_missing, std::vector<std::string>{"tex/brick red.png"});
  ASSERT_EQ(s.scene.roots.size(), 1u);
  const auto& box = std::get<MeshRecipe>(s.scene.roots[0].node);
  EXPECT_EQ(box.name, "Box");
  EXPECT_EQ(box.tags, (std::vector<kernel::TagPath>{{"Walls", "Brick"}}));
  EXPECT_EQ(box.positions.size(), 8u);
  ASSERT_EQ(box.faces.size(), 6u);
  // 100 cm, Y up: y in the file becomes z, z becomes −y.
  expect_box(bounds({&box}), {0, -1, 0}, {1, 0, 1}, 1e-7);
  std::size_t brick = 0, framed = 0;
  for (std::size_t f = 0; f < box.faces.size(); ++f) {
    if (box.face_materials[f] == 1) ++brick;
    if (f < box.face_uv_frames.size() && box.face_uv_frames[f]) ++framed;
  }
  EXPECT_EQ(brick, 2u);
  EXPECT_EQ(framed, 6u);

  // With the texture supplied under its file name it is found.
  const DaeScene t = imported(read_file(fixture("cube_cm_yup.dae")),
                              {{"brick red.png", TextureFile{{1, 2, 3}, kernel::ImageFormat::Jpg}}});
  ASSERT_TRUE(t.scene.materials[1].texture.has_value());
  EXPECT_EQ(t.scene.materials[1].texture->format, kernel::ImageFormat::Jpg);
  EXPECT_TRUE(t.textures_missing.empty());
}

TEST(DaeImport, EveryTruncatedPrefixGivesACleanResult) {
  for (const char* name : {"chairs_zup.dae", "cube_cm_yup.dae"}) {
    const std::string text = read_file(fixture(name));
    ASSERT_GT(text.size(), 1000u) << name;
    std::size_t errors = 0;
    for (std::size_t n = 0; n < text.size(); ++n) {
      const auto r = import_text(text.substr(0, n));
      if (!r) {
        ++errors;
        EXPECT_EQ(r.error().kind, DaeErrorKind::Parse);
      }
    }
    EXPECT_EQ(errors, text.size() - 1) << name;  // only the one that lacks just the final line feed is whole
  }
}

}  // namespace
}  // namespace zuv::dae_import::testing
