// Random stacks of unions and subtractions of boxes and faceted cylinders, exported in every
// format and read back (STL by hand, 3MF by lib3mf, GLB by hand after the glTF validator, USDZ by
// TinyUSDZ): the triangles of each watertight solid meet edge to edge.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <string>

#include "kernel/document/document.hpp"
#include "kernel/ops/boolean.hpp"
#include "mesh_export/export.hpp"
#include "readers.hpp"
#include "support/bytes.hpp"
#include "support/edge_match.hpp"
#include "tessellate/refacet.hpp"
#include "tessellate/solids.hpp"

namespace zuv::mesh_export {
namespace {

using fixtures::edge_match;
using fixtures::edge_match_soup;
using fixtures::EdgeMatch;
using Json = nlohmann::json;

/// Draws from a fixed seed. Half the coordinates sit on a grid of eighths, so that faces of
/// different operands often share a plane or a line: the coplanar merges and the straight
/// vertices they leave are where matching edges are easiest to lose.
class Draw {
 public:
  explicit Draw(std::uint32_t seed) : rng_(seed) {}
  double unit() { return static_cast<double>(rng_() >> 8) / 16777216.0; }
  double between(double lo, double hi) {
    const double x = lo + (hi - lo) * unit();
    return snap_ ? std::round(x * 8.0) / 8.0 : x;
  }
  int below(int n) { return static_cast<int>(rng_() % static_cast<std::uint32_t>(n)); }
  void set_snap(bool on) { snap_ = on; }

 private:
  std::mt19937 rng_;
  bool snap_ = false;
};

struct Stack {
  kernel::Object solid;
  std::string recipe;  ///< what was applied, for failure messages
};

/// A box with random corners in [0, 1]³ shifted by `dx` along x, then three or four unions and
/// subtractions of boxes and 8- to 32-sided cylinders (along z, or turned to lie along x). An
/// operation the boolean refuses is left out.
Stack random_stack(std::uint32_t seed, double dx) {
  Draw d(seed);
  d.set_snap(seed % 2 == 0);
  const auto box = [&] {
    const double x = d.between(0.0, 0.6), y = d.between(0.0, 0.6), z = d.between(0.0, 0.6);
    return tessellate::testing::make_box(
        {dx + x, y, z}, {dx + x + d.between(0.25, 0.5), y + d.between(0.25, 0.5), z + d.between(0.25, 0.5)});
  };
  Stack s{box(), "box"};
  const int ops = 3 + d.below(2);
  for (int k = 0; k < ops; ++k) {
    const std::uint8_t op = d.below(3) == 0 ? kernel::boolean::kUnion : kernel::boolean::kSubtract;
    kernel::Transform place = kernel::Transform::identity();
    kernel::Object operand;
    std::string what;
    if (d.below(2) == 0) {
      operand = box();
      what = "box";
    } else {
      const int segments = 8 + 4 * d.below(7);
      const double radius = d.between(0.125, 0.375), height = d.between(0.5, 1.25);
      operand = tessellate::testing::make_cylinder(
          {.segments = segments, .radius = radius, .height = height, .centre = {0, 0, -0.5 * height}});
      const kernel::Vec3 at{dx + d.between(0.0, 1.0), d.between(0.0, 1.0), d.between(0.0, 1.0)};
      // (x, y, z) -> (z, x, y) turns the axis to x; both are exact and keep handedness.
      place = d.below(2) == 0 ? kernel::Transform::translation(at)
                              : kernel::Transform::from_array({0, 0, 1, 1, 0, 0, 0, 1, 0, at.x, at.y, at.z});
      what = "cylinder " + std::to_string(segments);
    }
    auto next = kernel::boolean::execute(op, s.solid, operand, place);
    if (!next || next->watertight != kernel::WatertightState::Watertight) continue;
    s.solid = std::move(*next);
    s.recipe += (op == kernel::boolean::kUnion ? " + " : " - ") + what;
  }
  return s;
}

/// A 200 × 200 × 10 mm plate shifted by `dx` along x, drilled by a 3 × 3 grid of 64-sided holes of
/// radius 5 mm. The rims of each column line up, so its top and bottom faces get needle triangles
/// whose corners the 32-bit floats of STL, GLB and USDZ put on one line.
Stack drilled_plate(double dx) {
  Stack s{tessellate::testing::make_box({dx, 0, 0}, {dx + 0.2, 0.2, 0.01}), "drilled plate"};
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) {
      // Each row's centre a few units in the last place off the column's line, as the rounding of
      // a sketch plane leaves them.
      const kernel::Point3 centre{dx + 0.2 / 3 * (i + 0.5) + 2e-17 * j, 0.2 / 3 * (j + 0.5), -0.001};
      const auto hole =
          tessellate::testing::make_cylinder({.segments = 64, .radius = 0.005, .height = 0.012, .centre = centre});
      auto next = kernel::boolean::execute(kernel::boolean::kSubtract, s.solid, hole, kernel::Transform::identity());
      if (!next) {
        ADD_FAILURE() << "hole " << i << ", " << j << ": " << next.error().message();
        return s;
      }
      s.solid = std::move(*next);
    }
  }
  return s;
}

/// The triangles of a binary STL as a soup of 32-bit floats.
std::vector<float> stl_corners(const std::vector<std::uint8_t>& bytes) {
  const std::uint32_t count = fixtures::u32_at(bytes, 80);
  EXPECT_EQ(bytes.size(), 84u + 50u * count);
  std::vector<float> corners(9 * std::size_t{count});
  for (std::size_t t = 0; t < count && 84 + 50 * (t + 1) <= bytes.size(); ++t) {
    std::memcpy(&corners[9 * t], bytes.data() + 84 + 50 * t + 12, 36);
  }
  return corners;
}

/// Each mesh of a GLB as one soup: its primitives' indexed triangles over their positions.
std::vector<std::vector<float>> glb_meshes(const std::vector<std::uint8_t>& b) {
  const std::uint32_t json_len = fixtures::u32_at(b, 12);
  const Json j = Json::parse(std::string(b.begin() + 20, b.begin() + 20 + json_len));
  const std::uint8_t* bin = b.data() + 20 + json_len + 8;
  const auto view = [&](int accessor) {
    const Json& a = j["accessors"][accessor];
    const Json& v = j["bufferViews"][a["bufferView"].get<int>()];
    return std::pair{bin + v["byteOffset"].get<std::size_t>(), a["count"].get<std::size_t>()};
  };
  std::vector<std::vector<float>> out;
  for (const Json& mesh : j["meshes"]) {
    std::vector<float> soup;
    for (const Json& prim : mesh["primitives"]) {
      const auto [pos, vertices] = view(prim["attributes"]["POSITION"].get<int>());
      const auto [idx, count] = view(prim["indices"].get<int>());
      EXPECT_EQ(j["accessors"][prim["indices"].get<int>()]["componentType"], 5125);  // 32-bit indices
      for (std::size_t i = 0; i < count; ++i) {
        std::uint32_t k = 0;
        std::memcpy(&k, idx + 4 * i, 4);
        if (k >= vertices) {
          ADD_FAILURE() << "index " << k << " past " << vertices << " vertices";
          continue;
        }
        float p[3];
        std::memcpy(p, pos + 12 * std::size_t{k}, 12);
        soup.insert(soup.end(), p, p + 3);
      }
    }
    out.push_back(std::move(soup));
  }
  return out;
}

/// The numbers of a JSON list, or of a list of lists, in order.
template <class T>
std::vector<T> flat(const Json& list) {
  std::vector<T> out;
  for (const Json& x : list) {
    if (x.is_array()) {
      for (const Json& y : x) out.push_back(y.get<T>());
    } else {
      out.push_back(x.get<T>());
    }
  }
  return out;
}

EdgeMatch indexed(const Json& positions, const Json& indices) {
  const auto p = flat<float>(positions);
  const auto i = flat<std::uint32_t>(indices);
  return edge_match(std::span<const float>(p), std::span<const std::uint32_t>(i));
}

TEST(EdgeMatch, RandomUnionsAndSubtractionsExportEdgeToEdgeInEveryFormat) {
  constexpr std::uint32_t kStacks = 32;
  constexpr std::uint32_t kSegments = 48;
  kernel::Document doc;
  std::vector<std::string> recipes;
  for (std::uint32_t seed = 0; seed <= kStacks; ++seed) {
    Stack s = seed == 0 ? drilled_plate(0.0) : random_stack(seed, 3.0 * seed);
    ASSERT_TRUE(s.solid.validate()) << "seed " << seed << ": " << s.recipe;
    // The shared path, with the modelled facets and with re-faceted walls.
    for (std::uint32_t spt : {0u, kSegments}) {
      auto tris = tessellate::refacet::export_triangles(s.solid, spt);
      ASSERT_TRUE(tris) << "seed " << seed << ": " << tris.error().message();
      const EdgeMatch m = edge_match_soup(std::span<const double>(*tris));
      EXPECT_TRUE(m.closed()) << "seed " << seed << " (" << s.recipe << "), " << spt << " segments: " << m.text();
    }
    recipes.push_back("seed " + std::to_string(seed) + " (" + s.recipe + ")");
    doc.insert_object_record(std::move(s.solid));
  }

  // The stacks lie 3 m apart, so the STL of them all meets edge to edge exactly when each does.
  auto stl = export_document(doc, "stl", kSegments);
  ASSERT_TRUE(stl) << stl.error().message();
  const std::vector<float> stl_soup = stl_corners(*stl);
  const EdgeMatch stl_match = edge_match_soup(std::span<const float>(stl_soup));
  EXPECT_TRUE(stl_match.closed()) << "STL: " << stl_match.text();

  auto threemf = export_document(doc, "3mf", kSegments);
  ASSERT_TRUE(threemf) << threemf.error().message();
  const Json model = testing::read_3mf(*threemf);
  ASSERT_EQ(model.value("ok", false), true) << model.dump().substr(0, 400);
  ASSERT_EQ(model["objects"].size(), kStacks + 1);
  for (std::size_t k = 0; k <= kStacks; ++k) {
    const Json& o = model["objects"][k];
    const EdgeMatch m = indexed(o["vertices"], o["triangles"]);
    EXPECT_TRUE(m.closed()) << "3MF " << recipes[k] << ": " << m.text();
  }

  auto glb = export_document(doc, "glb", kSegments);
  ASSERT_TRUE(glb) << glb.error().message();
  EXPECT_EQ(testing::validate_glb(*glb).value("errors", -1), 0);
  const auto meshes = glb_meshes(*glb);
  ASSERT_EQ(meshes.size(), kStacks + 1);
  for (std::size_t k = 0; k <= kStacks; ++k) {
    const EdgeMatch m = edge_match_soup(std::span<const float>(meshes[k]));
    EXPECT_TRUE(m.closed()) << "GLB " << recipes[k] << ": " << m.text();
  }

  auto usdz = export_document(doc, "usdz", kSegments);
  ASSERT_TRUE(usdz) << usdz.error().message();
  const Json stage = testing::read_usdz(*usdz);
  ASSERT_EQ(stage.value("ok", false), true) << stage.dump().substr(0, 400);
  ASSERT_EQ(stage["meshes"].size(), kStacks + 1);
  for (std::size_t k = 0; k <= kStacks; ++k) {
    const Json& mesh = stage["meshes"][k];
    for (const Json& n : mesh["faceVertexCounts"]) ASSERT_EQ(n, 3);
    const EdgeMatch m = indexed(mesh["points"], mesh["faceVertexIndices"]);
    EXPECT_TRUE(m.closed()) << "USDZ " << recipes[k] << ": " << m.text();
  }
}

}  // namespace
}  // namespace zuv::mesh_export
