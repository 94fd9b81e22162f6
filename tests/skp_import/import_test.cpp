// The SketchUp importer on the real SketchUp 2017 sample files: the version gate, the errors,
// what each file becomes, and damaged copies that must import or fail cleanly.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <set>

#include "kernel/document/document.hpp"
#include "kernel/document/ingest.hpp"
#include "skp_import/import.hpp"
#include "skp_reader/skp_helpers.hpp"

namespace zuv::skp_import {
namespace {

using kernel::import::ImportNode;
using kernel::import::InstanceNode;
using kernel::import::MeshRecipe;
using tarvik::testing::Bytes;

// A failed import is recorded without ending the test, and the caller gets an empty scene to go on
// with. That is why tests check a size with ASSERT before they index into the result: an EXPECT
// would run on into an empty vector.
SkpScene read(const std::string& name) {
  auto s = import(tarvik::testing::fixture(name));
  EXPECT_TRUE(s) << name << ": " << (s ? "" : s.error().text());
  return s ? std::move(*s) : SkpScene{};
}

// The result refers into `s`, so the scene has to outlive it; callers keep the scene in a local
// first. With no root, or a first root that is not a mesh, the checks fail and the empty recipe
// stands in, which spares the caller a null pointer.
const MeshRecipe& only_mesh(const SkpScene& s) {
  EXPECT_EQ(s.roots.size(), 1u);
  // Static because a reference to it is returned; a plain local would be gone by then.
  static const MeshRecipe none;
  const auto* m = s.roots.empty() ? nullptr : std::get_if<MeshRecipe>(&s.roots[0].node);
  EXPECT_NE(m, nullptr);
  return m ? *m : none;
}

// The header records of a file claiming `version`, then a stream of junk.
Bytes file_with(std::string_view version) {
  // The tail starts with the ZIP local header signature, so a version that passes the gate still
  // finds no object stream behind it.
  Bytes b;
  b.str("SketchUp Model").str(version);
  for (int i = 0; i < 16; ++i) b.u8(static_cast<std::uint8_t>(0xA0 + i));
  return b.str("x").zeros(4).raw("PK\x03\x04 not an object stream");
}

// The number runs from behind the opening braces, if there are any, to the first dot, and must be
// digits throughout, with a plus sign allowed in front. So "{{18.0}" gives 18 and "{017.0}" gives
// 17, read as decimal and not octal, while "17x" and "{17 .1}" give nothing. 4294967295 still fits
// 32 bits; one more yields nothing instead of wrapping to 0.
TEST(Version, MajorNumberOfTheHeaderText) {
  struct Case {
    const char* text;
    std::optional<std::uint32_t> major;
  };
  const Case cases[] = {{"{17.3.116}", 17},
                        {"{17.0.1234}", 17},
                        {"17", 17},
                        {"+17.5", 17},
                        {"{017.0}", 17},
                        {"{{18.0}", 18},
                        {"{18.0.123}", 18},
                        {"17x", std::nullopt},
                        {"-17", std::nullopt},
                        {"{}", std::nullopt},
                        {"", std::nullopt},
                        {"+", std::nullopt},
                        {"{4294967295.1}", 4294967295u},
                        {"{4294967296.1}", std::nullopt},
                        {"{17 .1}", std::nullopt}};
  for (const Case& c : cases) EXPECT_EQ(major_version(c.text), c.major) << c.text;
}

TEST(Import, ErrorsNameTheirCause) {
  struct Case {
    std::vector<std::uint8_t> bytes;
    SkpErrorKind kind;
    std::string text;
  };
  // Apart from one digit this is a real, importable file, so the refusal can come from its version
  // text alone.
  auto patched = tarvik::testing::fixture("small_square.skp");
  // "{17" in UTF-16LE, the encoding of the header strings.
  static const std::uint8_t k17[] = {'{', 0, '1', 0, '7', 0};
  auto* at = static_cast<std::uint8_t*>(::memmem(patched.data(), patched.size(), k17, sizeof k17));
  ASSERT_NE(at, nullptr);
  // Offset 4 is the low byte of the '7': "{17.3.116}" becomes "{18.3.116}" at the same length, so
  // nothing behind it moves.
  at[4] = '8';
  // The version is judged before the stream. Over the same junk, "{18.0.123}" and "17x" are
  // unsupported versions, while "{17.0.1234}" passes the gate and fails in the parser. The message
  // repeats the version text as the header has it, braces included.
  const Case cases[] = {
      {Bytes().raw("solid cube\n").b, SkpErrorKind::NotSkp, "not a SketchUp .skp file"},
      {{}, SkpErrorKind::NotSkp, "not a SketchUp .skp file"},
      {file_with("{18.0.123}").b, SkpErrorKind::UnsupportedVersion,
       "unsupported SketchUp version {18.0.123}: open it in SketchUp and File ▸ Save As ▸ SketchUp Version 2017, "
       "then import that"},
      {patched, SkpErrorKind::UnsupportedVersion,
       "unsupported SketchUp version {18.3.116}: open it in SketchUp and File ▸ Save As ▸ SketchUp Version 2017, "
       "then import that"},
      {file_with("17x").b, SkpErrorKind::UnsupportedVersion,
       "unsupported SketchUp version 17x: open it in SketchUp and File ▸ Save As ▸ SketchUp Version 2017, then "
       "import that"},
      {file_with("{17.0.1234}").b, SkpErrorKind::Parse,
       ".skp parse error: unsupported .skp container: not the 2013–2017 MFC CArchive layout (a post-2017 SketchUp "
       "file? re-save as SketchUp 2017 to read it here)"},
  };
  for (const Case& c : cases) {
    const auto r = import(c.bytes);
    // error() may be called only when there is no value, so an import that succeeds has to end the
    // test here.
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error().kind, c.kind) << c.text;
    EXPECT_EQ(r.error().text(), c.text);
  }
}

TEST(Fixtures, SmallSquareIsOneFaceAndTheSecondLayerATag) {
  const SkpScene s = read("small_square.skp");
  const MeshRecipe& m = only_mesh(s);
  EXPECT_EQ(m.name, "Model");
  ASSERT_EQ(m.faces.size(), 1u);
  // Comparing a set of rounded thousandths makes the starting vertex, the winding and tiny float
  // errors irrelevant.
  std::set<std::pair<long, long>> corners;
  for (std::size_t v : m.faces[0])
    corners.emplace(std::lround(m.positions[v].x * 1000), std::lround(m.positions[v].y * 1000));
  EXPECT_EQ(corners, (std::set<std::pair<long, long>>{{0, 0}, {0, 1000}, {1000, 1000}, {1000, 0}}));
  // The first layer is the default one: it is no tag. The square lies on it.
  ASSERT_EQ(s.tags.size(), 1u);
  EXPECT_EQ(s.tags[0].path, (kernel::TagPath{"Layer1"}));
  EXPECT_FALSE(s.tags[0].hidden);
  EXPECT_TRUE(m.tags.empty());
  EXPECT_TRUE(s.materials.empty());
  EXPECT_TRUE(s.warnings.empty());
}

TEST(Fixtures, FaceWithSevenHolesStaysOneFace) {
  const SkpScene s = read("face_with_holes.skp");
  const MeshRecipe& m = only_mesh(s);
  ASSERT_EQ(m.faces.size(), 1u);
  // `holes` runs parallel to `faces`: one entry for the one face, which lists its seven hole
  // loops.
  ASSERT_EQ(m.holes.size(), 1u);
  EXPECT_EQ(m.holes[0].size(), 7u);
}

TEST(Fixtures, DeletedIsTheOpenCube) {
  const SkpScene s = read("deleted.skp");
  const MeshRecipe& m = only_mesh(s);
  EXPECT_EQ(m.faces.size(), 5u);
  // Five squares have 20 corners between them; eight positions mean that neighbouring faces share
  // vertices instead of holding copies.
  EXPECT_EQ(m.positions.size(), 8u);
}

TEST(Fixtures, EmptyPlacesTheDefaultFigureAsAComponent) {
  const SkpScene s = read("empty.skp");
  ASSERT_EQ(s.definitions.size(), 1u);
  EXPECT_EQ(s.definitions[0].name, "Chris");
  ASSERT_EQ(s.roots.size(), 1u);
  const auto* in = std::get_if<InstanceNode>(&s.roots[0].node);
  ASSERT_NE(in, nullptr);
  // An instance names its definition by index into `definitions`, so the order of that vector
  // matters.
  EXPECT_EQ(in->definition, 0u);
  ASSERT_EQ(s.definitions[0].nodes.size(), 1u);
  const auto& figure = std::get<MeshRecipe>(s.definitions[0].nodes[0].node);
  EXPECT_EQ(figure.name, "Chris");
  // Every face keeps its own material among the figure's six.
  EXPECT_EQ(s.materials.size(), 6u);
  for (std::uint32_t mat : figure.face_materials) EXPECT_LT(mat, 6u);
}

TEST(Fixtures, WindowGroupIsFourWindowSquares) {
  // The file holds four loose faces labelled "WINDOWS" by attributes, not a group.
  const SkpScene s = read("window_group.skp");
  const MeshRecipe& m = only_mesh(s);
  ASSERT_EQ(m.faces.size(), 4u);
  std::set<long> heights;
  for (std::size_t f = 0; f < 4; ++f) {
    // One vertex stands for the height of its face. Four different values in the set also show
    // that no two squares coincide.
    heights.insert(std::lround(m.positions[m.faces[f][0]].z * 1000));
    EXPECT_EQ(m.face_materials[f], 5u);  // "window_material", on the front
  }
  EXPECT_EQ(heights, (std::set<long>{0, 280, 560, 840}));
}

TEST(Fixtures, DefaultMaterialsKeepsTheGlassTranslucent) {
  const SkpScene s = read("default_materials.skp");
  ASSERT_EQ(s.materials.size(), 2u);
  EXPECT_EQ(s.materials[1].name, "window_material");
  // Opacity ends up in the alpha byte: 0.8 × 255 = 204.
  EXPECT_EQ(s.materials[1].color.a, 204);  // opacity 0.8
  const MeshRecipe& m = only_mesh(s);
  // An unpainted face holds kNoMaterial in place of an index, so `face_materials` keeps its
  // one-to-one match with the faces.
  EXPECT_EQ(std::count(m.face_materials.begin(), m.face_materials.end(), kernel::import::kNoMaterial), 1);
}

TEST(Fixtures, TexturesWithoutImagesAreListedByFileName) {
  const SkpScene s = read("small_square_window.skp");
  ASSERT_EQ(s.textures_missing.size(), 1u);
  EXPECT_TRUE(s.textures_missing[0].ends_with("back_material_texture.jpg")) << s.textures_missing[0];
}

TEST(Fixtures, EveryFileIngestsAsOneUndoableAction) {
  for (const std::string& name : tarvik::testing::fixture_names()) {
    SkpScene s = read(name);
    kernel::Document doc;
    // into_result() consumes the scene, so `s` is not touched again. The missing textures travel
    // beside the scene because ingest() takes them as a separate argument.
    auto result = std::move(s).into_result();
    auto ingested = kernel::ingest(doc, std::move(result.scene), std::move(result.textures_missing));
    ASSERT_TRUE(ingested) << name;
    const auto& report = ingested->first;
    // The streamed message is evaluated only when the check fails, so front() is not called on an
    // empty list.
    EXPECT_TRUE(report.skipped.empty()) << name << ": " << report.skipped.front().reason;
    EXPECT_GE(report.objects_created, 1u) << name;
    // The two counts have to add up to the objects created: each object is classed as watertight
    // or leaky, not both and not neither.
    EXPECT_EQ(report.watertight + report.leaky, report.objects_created) << name;
  }
}

// Copies cut short or with bytes flipped must import or fail with one of the errors, and what
// imports must ingest without a crash (run under the sanitizers).
TEST(Robustness, DamagedCopiesImportOrFailCleanly) {
  for (const std::string& name : {std::string("empty.skp"), std::string("window_group.skp")}) {
    const auto intact = tarvik::testing::fixture(name);
    std::vector<std::vector<std::uint8_t>> copies;
    // Lengths go up in fortieths of the file, starting with an empty copy and stopping short of
    // the full size. The file needs at least 40 bytes, or the step would be 0 and the loop
    // endless.
    for (std::size_t len = 0; len < intact.size(); len += intact.size() / 40)
      copies.emplace_back(intact.begin(), intact.begin() + len);
    // A fixed start value makes the damage the same on each run, so a failure can be reproduced.
    // The state carries on from copy to copy, which gives each its own flips.
    std::uint64_t state = 0x2545F4914F6CDD1Dull;
    for (int k = 0; k < 40; ++k) {
      auto c = intact;
      for (int j = 0; j < 8; ++j) {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        // The position comes from the high bits, as the low bits of such a generator repeat after
        // short periods. The `| 1` keeps the mask from being 0, which would leave the byte
        // unchanged.
        c[(state >> 33) % c.size()] ^= static_cast<std::uint8_t>(state >> 25) | 1;
      }
      copies.push_back(std::move(c));
    }
    for (const auto& c : copies) {
      auto s = import(c);
      // Being refused is a valid outcome here, as long as the error has a text.
      if (!s) {
        EXPECT_FALSE(s.error().text().empty());
        continue;
      }
      kernel::Document doc;
      auto result = std::move(*s).into_result();
      EXPECT_TRUE(kernel::ingest(doc, std::move(result.scene), {})) << name;
    }
  }
}

}  // namespace
}  // namespace zuv::skp_import
