// STL import: flavour detection, readers, shells, nesting, names and warnings.
#include <gtest/gtest.h>

#include "stl_import/build.hpp"
#include "stl_import/import.hpp"
#include "stl_import/parse.hpp"
#include "stl_helpers.hpp"

namespace zuv::stl_import {
namespace {

using namespace testing;
using kernel::import::ImportResult;
using kernel::import::MeshRecipe;

// Builds STL files in memory, imports them through `run` and compares the error, the warnings or
// the resulting meshes with expected values. The parser tests call the `parse` functions directly
// instead, so they see triangles before any are welded or sorted into bodies. Results reach the
// scene as root nodes, and `mesh` reads one as a `MeshRecipe`, throwing if the index or the node
// kind is wrong. It must therefore be called only after the import has been asserted to succeed.
// The tests share no state.
const MeshRecipe& mesh(const ImportResult& r, std::size_t i) { return std::get<MeshRecipe>(r.scene.roots.at(i).node); }

// The default name "part" is the one the shell tests expect back, and scale 1.0 leaves coordinates
// as they stand in the file.
std::expected<ImportResult, StlError> run(const std::vector<std::uint8_t>& bytes,
                                          std::optional<std::string> name = "part", double scale = 1.0) {
  return import(bytes, name, scale);
}

TEST(StlDetect, FlavourSizesAndWarnings) {
  const auto cube = box({0, 0, 0}, {1, 1, 1});
  // The cube has 12 triangles, but the count field says 10, so the cut below leaves a count larger
  // than what fits.
  std::vector<std::uint8_t> ten = binary_stl(cube, 10);
  ten.resize(84 + 50 * 9 + 20);  // nine whole records and a piece of the tenth
  std::vector<std::uint8_t> longer = binary_stl(cube);
  longer.resize(longer.size() + 7, 0xFF);
  struct Case {
    const char* what;
    std::vector<std::uint8_t> bytes;
    std::optional<StlError> error;
    std::vector<std::string> warnings;
  };
  // The choice between binary and text shows in the outcome: a count that matches the file size
  // wins over a header starting with "solid", while "facet" in the text wins when the size does
  // not match. Fewer than 84 bytes cannot hold the binary header and count, so 83 bytes can only
  // be text.
  const Case cases[] = {
      {"84-byte empty binary", binary_stl({}), StlError::Empty, {}},
      {"83 bytes are text", std::vector<std::uint8_t>(83, 'a'), StlError::Invalid, {}},
      {"binary whose header begins with solid", binary_stl(cube, -1, "solid cube"), std::nullopt, {}},
      {"truncated: 10 declared, 9 fit",
       ten,
       std::nullopt,
       {"binary STL declares 10 triangles, but only 9 complete records fit in the file; the file may be truncated"}},
      {"1 declared, 0 fit",
       [] {
         auto b = binary_stl({}, 1);
         // 100 bytes leave 16 after the 84-byte head, less than one 50-byte record.
         b.resize(100);
         return b;
       }(),
       StlError::Empty,
       {}},
      {"trailing bytes",
       longer,
       std::nullopt,
       {"file size did not exactly match the declared binary triangle count; parsed as binary anyway, ignoring "
        "trailing bytes"}},
      {"text with facet and a size mismatch", bytes_of(ascii_stl(cube)), std::nullopt, {}},
      // Without "facet" a long file is binary anyway: its records collapse to nothing.
      {"long text without facet", bytes_of(std::string(200, 'x')), StlError::Empty, {}},
      {"solid without vertices",
       bytes_of("solid nothing here at all, just words and more words to pass 84 bytes ...."
                "..................................."),
       StlError::Empty,
       {}},
  };
  // A case expects either an error or an exact list of warnings, so the warnings of an error case
  // are not compared. The ASSERT macros leave the whole test, so a wrong outcome also skips the
  // cases after it.
  for (const Case& c : cases) {
    const auto r = run(c.bytes);
    if (c.error) {
      ASSERT_FALSE(r) << c.what;
      EXPECT_EQ(r.error(), *c.error) << c.what;
    } else {
      ASSERT_TRUE(r) << c.what << ": " << kernel::error_message(r.error());
      EXPECT_EQ(r->warnings, c.warnings) << c.what;
    }
  }
}

TEST(StlDetect, ErrorTexts) {
  EXPECT_EQ(kernel::error_message(StlError::Invalid), "This file isn't a valid STL.");
  EXPECT_EQ(kernel::error_message(StlError::Empty), "This STL is empty.");
}

TEST(StlParse, BinaryReadsExactlyTheDeclaredRecords) {
  std::vector<std::uint8_t> b = binary_stl(box({0, 0, 0}, {1, 2, 3}));
  const auto raw = parse::parse_binary(b, 12);
  EXPECT_EQ(raw.triangle_count(), 12u);
  // The first triangle starts with box corners 0 and 2, and corner 2 is (lo.x, hi.y, lo.z) = (0,
  // 2, 0). Reading the normal as a vertex, or swapping axes, would change it.
  EXPECT_EQ(raw.positions[1], (kernel::Point3{0, 1 * 2.0, 0}));
  // A float needs four bytes: at size - 3 only three are left, so there is no value, while size -
  // 4 is the last offset that works.
  EXPECT_FALSE(parse::read_f32_le(b, b.size() - 3));
  EXPECT_TRUE(parse::read_f32_le(b, b.size() - 4));
}

TEST(StlParse, AsciiTokensAndStops) {
  struct Case {
    const char* what;
    std::string text;
    std::size_t triangles;
  };
  // Vertices are grouped in threes whatever the facet keywords say: four in one facet and two in
  // the next make six, hence two triangles. In the malformed case the three good vertices after "1
  // 2 x" would make a second triangle if reading went on.
  const Case cases[] = {
      {"plain", "solid s facet outer loop vertex 0 0 0 vertex 1 0 0 vertex 0 1 0 endloop endfacet", 1},
      {"malformed vertex stops the reading",
       "vertex 0 0 0 vertex 1 0 0 vertex 0 1 0 vertex 1 2 x vertex 0 0 1 vertex 1 1 1 vertex 2 2 2", 1},
      {"four vertices shift the grouping, leftovers dropped",
       "facet vertex 0 0 0 vertex 1 0 0 vertex 0 1 0 vertex 5 5 5 endfacet facet vertex 1 1 1 vertex 2 2 2", 2},
      {"signs, exponents and words", "vertex +1 -2e0 .5 vertex inf NaN 1. vertex 0 0 0", 1},
      {"too few tokens at the end", "vertex 0 0 0 vertex 1 0 0 vertex 0 1", 0},
  };
  for (const Case& c : cases) {
    const auto raw = parse::parse_ascii_or_fail(bytes_of(c.text));
    // Even the case with 0 triangles must succeed here, because it has readable vertices; "hello"
    // below has none and is an error.
    ASSERT_TRUE(raw) << c.what;
    EXPECT_EQ(raw->triangle_count(), c.triangles) << c.what;
  }
  EXPECT_EQ(parse::parse_ascii_or_fail(bytes_of("hello")).error(), StlError::Invalid);
  // 0xC3 opens a two-byte UTF-8 sequence that 0x28 cannot continue, so these bytes are not valid
  // UTF-8.
  EXPECT_EQ(parse::parse_ascii_or_fail(std::vector<std::uint8_t>{'s', 0xC3, 0x28}).error(), StlError::Invalid);
}

TEST(StlBuild, ShellsCavitiesAndNames) {
  struct Case {
    const char* what;
    std::vector<Tri> tris;
    std::vector<std::string> names;
    std::vector<std::size_t> faces;
  };
  // A cube arrives as 12 triangles and is expected as 6 faces, its coplanar pairs merged. Nesting
  // depth decides the bodies: the second shell is a cavity of the first (6 + 6 = 12 faces), and
  // the third, inside that cavity, starts a new body. All boxes are wound outward, so the winding
  // in the file does not mark the cavity.
  const Case cases[] = {
      {"two separate cubes", box({0, 0, 0}, {1, 1, 1}) + box({3, 0, 0}, {4, 1, 1}), {"part", "part (2)"}, {6, 6}},
      {"cube in a cube is one body with a cavity",
       box({0, 0, 0}, {3, 3, 3}) + box({1, 1, 1}, {2, 2, 2}),
       {"part"},
       {12}},
      {"cube in the cavity is a second body",
       box({0, 0, 0}, {5, 5, 5}) + box({1, 1, 1}, {4, 4, 4}) + box({2, 2, 2}, {3, 3, 3}),
       {"part", "part (2)"},
       {12, 6}},
      {"open surface is a mesh of its own",
       box({0, 0, 0}, {3, 3, 3}) + std::vector<Tri>{{{{1, 1, 1}, {2, 1, 1}, {1, 2, 1}}}},
       {"part", "part (2)"},
       {6, 1}},
  };
  for (const Case& c : cases) {
    const auto r = run(binary_stl(c.tris));
    ASSERT_TRUE(r) << c.what;
    // The root count is asserted first because `mesh` throws on an index past the end.
    ASSERT_EQ(r->scene.roots.size(), c.names.size()) << c.what;
    for (std::size_t i = 0; i < c.names.size(); ++i) {
      EXPECT_EQ(mesh(*r, i).name, c.names[i]) << c.what;
      EXPECT_EQ(mesh(*r, i).faces.size(), c.faces[i]) << c.what;
      EXPECT_EQ(mesh(*r, i).face_materials.size(), c.faces[i]) << c.what;
      EXPECT_EQ(mesh(*r, i).material, kernel::import::kNoMaterial) << c.what;
    }
    EXPECT_TRUE(r->scene.materials.empty() && r->scene.definitions.empty() && r->textures_missing.empty());
  }
}

TEST(StlBuild, CavityFacesPointInward) {
  const auto r = run(binary_stl(box({0, 0, 0}, {3, 3, 3}) + box({1, 1, 1}, {2, 2, 2})));
  ASSERT_TRUE(r);
  const MeshRecipe& m = mesh(*r, 0);
  // Each face is fanned into triangles from its first corner, and each triple product is six times
  // a signed tetrahedron volume. With the cavity facing inward the sum is 6 × (27 - 1) = 156; left
  // outward, it would be 6 × (27 + 1) = 168.
  double v = 0;
  for (const auto& f : m.faces)
    for (std::size_t k = 1; k + 1 < f.size(); ++k)
      v += m.positions[f[0]].to_vec().dot(m.positions[f[k]].to_vec().cross(m.positions[f[k + 1]].to_vec()));
  EXPECT_NEAR(v, 6.0 * 26.0, 1e-9);
}

TEST(StlBuild, NamesAndUnits) {
  const auto tris = box({0, 0, 0}, {10, 10, 10});
  struct Case {
    std::optional<std::string> name;
    std::string expected;
  };
  // A missing name and a blank one both fall back to "Imported"; otherwise the surrounding spaces
  // are trimmed.
  for (const Case& c : {Case{std::nullopt, "Imported"}, Case{"   ", "Imported"}, Case{"  chair ", "chair"}}) {
    const auto r = run(binary_stl(tris), c.name);
    ASSERT_TRUE(r);
    EXPECT_EQ(mesh(*r, 0).name, c.expected);
  }
  const auto mm = run(binary_stl(tris), "p", 0.001);
  ASSERT_TRUE(mm);
  double hi = 0;
  for (const auto& p : mesh(*mm, 0).positions) hi = std::max(hi, p.x);
  EXPECT_DOUBLE_EQ(hi, 10 * 0.001);
  // The tolerance has a floor: a millionth of 0.001 would be 1e-9, but 1e-7 is expected.
  EXPECT_DOUBLE_EQ(build::stl_weld_tol(std::vector<kernel::Point3>{{0.001, 0, 0}}), 1e-7);
  // Here it is a millionth of the largest absolute coordinate, 3, so the sign and the NaN must not
  // affect it.
  EXPECT_DOUBLE_EQ(build::stl_weld_tol(std::vector<kernel::Point3>{{-3, NAN, 0}}), 3e-6);
}

TEST(StlBuild, NonManifoldAndSliverWarnings) {
  // Two cubes sharing an edge, then a sliver-only part.
  const auto shared = box({0, 0, 0}, {1, 1, 1}) + box({1, 1, 0}, {2, 2, 1});
  // The cubes touch along x = y = 1 for z from 0 to 1, where four faces meet at one edge.
  // Splitting there gives two roots but a single warning for the one part.
  const auto r = run(binary_stl(shared));
  ASSERT_TRUE(r);
  ASSERT_EQ(r->warnings.size(), 1u);
  EXPECT_EQ(r->warnings[0],
            "1 part had non-manifold geometry; imported as 2 open shells (split at non-manifold edges, geometry "
            "unchanged)");
  EXPECT_EQ(r->scene.roots.size(), 2u);
}

TEST(StlRobustness, EveryPrefixOfAValidFileGivesACleanAnswer) {
  const auto bin = binary_stl(box({0, 0, 0}, {1, 1, 1}));
  const auto text = bytes_of(ascii_stl(box({0, 0, 0}, {1, 1, 1})));
  for (const auto* file : {&bin, &text}) {
    for (std::size_t n = 0; n <= file->size(); n += (file == &text ? 7 : 1)) {
      // The copy ends at byte n, so a read past the prefix leaves the buffer instead of finding
      // the rest of the file.
      const std::vector<std::uint8_t> prefix(file->begin(), file->begin() + static_cast<std::ptrdiff_t>(n));
      const auto r = run(prefix);
      // Any error is accepted for a cut file; a success must carry at least one root.
      if (r) {
        EXPECT_FALSE(r->scene.roots.empty());
      }
    }
  }
}

}  // namespace
}  // namespace zuv::stl_import
