// The real SketchUp 2017 sample files read through the structured walk, with the geometry their
// authors describe.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <set>

#include "skp_helpers.hpp"
#include "skp_reader/model.hpp"

namespace zuv::tarvik::model {
namespace {

using P = std::array<double, 3>;

// A failed parse is a non-fatal failure here: the message names the file and the error, and the
// caller goes on with an empty Model. Tests that index into layers, runs or faces therefore assert
// the sizes first.
Model read(const std::string& name) {
  const auto bytes = testing::fixture(name);
  auto m = Model::parse(bytes);
  EXPECT_TRUE(m) << name << ": " << (m ? "" : kernel::error_message(m.error()));
  return m ? std::move(*m) : Model{};
}

// Every face of every run, with its run for positions.
struct FaceRef {
  // Both pointers reach into the Model the faces were gathered from. It must outlive the FaceRef
  // and its runs must not change, which is why each test keeps the Model in a local before it
  // calls faces().
  const GeometryRun* run;
  const mesh::MeshFace* face;
  // Vertex numbers are local to one run's mesh, so the same number in another run is a different
  // point.
  P at(std::uint32_t v) const { return run->mesh.points[v]; }
};
std::vector<FaceRef> faces(const Model& m) {
  std::vector<FaceRef> out;
  for (const auto& r : m.runs)
    for (const auto& f : r.mesh.faces) out.push_back({&r, &f});
  return out;
}

// A set makes the comparison independent of the ring's first vertex and its direction. Metres are
// rounded to whole millimetres, so 0.9999996 becomes 1000 and compares exactly. Height is dropped
// and repeated corners collapse, so tests check z and area separately.
std::set<std::pair<long, long>> corners_xy_mm(const FaceRef& f) {
  std::set<std::pair<long, long>> out;
  for (auto v : f.face->outer) out.emplace(std::lround(f.at(v)[0] * 1000), std::lround(f.at(v)[1] * 1000));
  return out;
}

// Area of a ring from its Newell vector.
double ring_area(const FaceRef& f, const std::vector<std::uint32_t>& ring) {
  // The Newell vector is twice as long as the ring's area, whatever plane the ring lies in: a unit
  // square gives length 2, and half of that is 1. Taking the length loses the winding direction.
  const auto n = mesh::newell(ring, f.run->mesh.points);
  return 0.5 * std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
}

TEST(Fixtures, EveryFileCompletesTheStructuredWalk) {
  for (const std::string& name : testing::fixture_names()) {
    const Model m = read(name);
    ASSERT_FALSE(m.diagnostics.empty()) << name;
    // Only the first diagnostic is fixed, so a file may report more after it and still pass.
    EXPECT_TRUE(std::holds_alternative<diag::ContinuousWalk>(m.diagnostics.front()))
        << name << ": " << to_string(m.diagnostics.front());
    EXPECT_EQ(m.header.version, "{17.3.116}") << name;
    // The identifier is 16 bytes written as two hex digits each.
    EXPECT_EQ(m.header.id.size(), 32u) << name;
    ASSERT_FALSE(m.layers.empty()) << name;
    EXPECT_EQ(m.layers.front().name, "Layer0") << name;
  }
}

TEST(Fixtures, SmallSquareIsOneUnitSquareOnTheGround) {
  const Model m = read("small_square.skp");
  ASSERT_EQ(m.layers.size(), 2u);
  EXPECT_EQ(m.layers[1].name, "Layer1");
  EXPECT_TRUE(m.definitions.empty());
  const auto fs = faces(m);
  // This has to be fatal, since fs[0] is read from here on.
  ASSERT_EQ(fs.size(), 1u);
  EXPECT_EQ(corners_xy_mm(fs[0]), (std::set<std::pair<long, long>>{{0, 0}, {0, 1000}, {1000, 1000}, {1000, 0}}));
  EXPECT_TRUE(fs[0].face->holes.empty());
  // corners_xy_mm ignores z, so the height needs its own check.
  for (auto v : fs[0].face->outer) EXPECT_NEAR(fs[0].at(v)[2], 0.0, 1e-12);
  // The corner set alone would also accept a crossing ring. (0,0), (1,1), (1,0), (0,1) has the
  // same four corners, but its two halves cancel to area 0.
  EXPECT_NEAR(ring_area(fs[0], fs[0].face->outer), 1.0, 1e-9);
  // No materials anywhere: the consecutive layout links nothing and reports nothing.
  EXPECT_TRUE(m.materials.empty());
  EXPECT_TRUE(m.material_keys.empty());
  // The single entry is the ContinuousWalk note that EveryFileCompletesTheStructuredWalk expects
  // first, so nothing was reported about materials.
  EXPECT_EQ(m.diagnostics.size(), 1u);
}

TEST(Fixtures, DeletedIsTheOpenCube) {
  const Model m = read("deleted.skp");
  const auto fs = faces(m);
  ASSERT_EQ(fs.size(), 5u);
  std::set<std::array<long, 3>> normals;
  for (const auto& f : fs) {
    // Rounding turns each nearly axis-parallel unit normal into an exact key. With five faces and
    // five expected keys, no two faces can share a direction.
    normals.insert({std::lround(f.face->normal[0]), std::lround(f.face->normal[1]), std::lround(f.face->normal[2])});
    EXPECT_EQ(f.face->outer.size(), 4u);
    EXPECT_NEAR(ring_area(f, f.face->outer), 1.0, 1e-9);
    for (auto v : f.face->outer)
      for (double c : f.at(v)) EXPECT_TRUE(std::fabs(c) < 1e-9 || std::fabs(c - 1) < 1e-9);
  }
  // Bottom and four sides: no face at the top (normal +z).
  EXPECT_EQ(normals, (std::set<std::array<long, 3>>{{0, 0, -1}, {1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}}));
  // The five rings hold 20 corner entries, yet only 8 points exist, because faces share their
  // vertices. The 12 edges include the four around the open top.
  EXPECT_EQ(m.runs.back().mesh.points.size(), 8u);
  EXPECT_EQ(m.runs.back().mesh.edges.size(), 12u);
  EXPECT_TRUE(m.materials.empty());
}

TEST(Fixtures, FaceWithSevenHoles) {
  const Model m = read("face_with_holes.skp");
  ASSERT_EQ(m.layers.size(), 1u);
  const auto fs = faces(m);
  ASSERT_EQ(fs.size(), 1u);
  EXPECT_EQ(fs[0].face->holes.size(), 7u);
  // The outer ring encloses every hole: it is the largest, and rings wind one way about the normal.
  const double outer = ring_area(fs[0], fs[0].face->outer);
  for (const auto& h : fs[0].face->holes) {
    // Areas come from a vector length and are positive for either winding, so this compares size
    // only.
    EXPECT_LT(ring_area(fs[0], h), outer);
    const auto n = mesh::newell(h, fs[0].run->mesh.points);
    // The dot product tests the direction that ring_area cannot see: a hole wound against the face
    // normal would give a negative sum.
    EXPECT_GT(n[0] * fs[0].face->normal[0] + n[1] * fs[0].face->normal[1] + n[2] * fs[0].face->normal[2], 0.0);
  }
}

TEST(Fixtures, WindowGroupHoldsFourUnitSquares) {
  // The four squares are stored as loose faces at four heights, each labelled "WINDOWS" in an
  // attribute dictionary, with the window material on both sides.
  const Model m = read("window_group.skp");
  const auto fs = faces(m);
  ASSERT_EQ(fs.size(), 4u);
  std::set<long> heights;
  for (const auto& f : fs) {
    EXPECT_EQ(corners_xy_mm(f), (std::set<std::pair<long, long>>{{0, 0}, {0, 1000}, {1000, 1000}, {1000, 0}}));
    // Equal heights would collapse in the set, so the comparison after the loop also proves that
    // the four faces lie at four different levels.
    heights.insert(std::lround(f.at(f.face->outer[0])[2] * 1000));
    ASSERT_TRUE(f.face->front_material);
    // A face stores the material's key in the file, not its position in materials. material_keys
    // pairs that key with the index, so the lookup takes two steps.
    auto key = std::find_if(m.material_keys.begin(), m.material_keys.end(),
                            [&](const auto& k) { return k.first == *f.face->front_material; });
    ASSERT_NE(key, m.material_keys.end());
    EXPECT_EQ(m.materials[key->second].name, "window_material");
  }
  EXPECT_EQ(heights, (std::set<long>{0, 280, 560, 840}));
}

TEST(Fixtures, DefaultMaterialsGivesOneFaceTheGlass) {
  const Model m = read("default_materials.skp");
  const auto fs = faces(m);
  ASSERT_EQ(fs.size(), 2u);
  std::size_t with = 0;
  // Each face adds 0 or 1, so the test does not depend on which of the two faces comes first.
  for (const auto& f : fs) with += f.face->front_material.has_value();
  EXPECT_EQ(with, 1u);
  std::vector<std::string> names;
  for (const auto& mt : m.materials) names.push_back(mt.name);
  // The order counts as well as the names, because the opacity below is read from index 1.
  EXPECT_EQ(names, (std::vector<std::string>{"back_window_material", "window_material"}));
  EXPECT_DOUBLE_EQ(m.materials[1].opacity, 0.8);
}

TEST(Fixtures, EmptyModelPlacesTheDefaultFigureOnce) {
  const Model m = read("empty.skp");
  ASSERT_EQ(m.definitions.size(), 1u);
  EXPECT_EQ(m.definitions[0].name, "Chris");
  ASSERT_EQ(m.instances.size(), 1u);
  const Instance& in = m.instances[0];
  EXPECT_EQ(in.definition_name, "Chris");
  // An instance refers to its definition by slot number, not by index into definitions.
  EXPECT_EQ(in.definition, *m.definitions[0].slot);

  NodeBudget budget;
  // The placement's own transform is combined with an identity parent, and 0 stands in when the
  // instance has no material of its own.
  const Node n =
      m.node_for(in.definition, in.transform, kIdentity, in.material.value_or(0), false, 0, false, 0, budget);
  ASSERT_TRUE(n.found);
  EXPECT_EQ(n.name, "Chris");
  EXPECT_EQ(m.runs[n.run].mesh.faces.size(), 32u);
  // The fourth column of the world matrix is the translation in metres. With an identity parent it
  // must agree with the instance's origin.
  EXPECT_NEAR(n.world[0][3], in.origin[0], 1e-5);
  EXPECT_NEAR(n.world[1][3], in.origin[1], 1e-5);
  // The last run is the top level: it holds the placement.
  EXPECT_FALSE(m.runs.back().definition);
  EXPECT_EQ(m.runs.back().instances.size(), 1u);
}

TEST(Fixtures, UglyWorkplaneKeepsTheSplitEdgePolygon) {
  const Model m = read("ugly_workplane.skp");
  const auto fs = faces(m);
  // Only the presence of one six-vertex outer ring is required. Joining neighbouring edges into
  // one would shorten the ring and fail the test.
  const auto six = std::count_if(fs.begin(), fs.end(), [](const FaceRef& f) { return f.face->outer.size() == 6; });
  EXPECT_GE(six, 1);
}

}  // namespace
}  // namespace zuv::tarvik::model
