// The geometry scan: framing patterns, run acceptance, diagnostics and their text form.
#include <gtest/gtest.h>

#include "skp_helpers.hpp"
#include "skp_reader/runs.hpp"
#include "skp_reader/walk.hpp"

namespace zuv::tarvik {
namespace {

using testing::Bytes;

TEST(Walk, PidFields) {
  struct Case {
    Bytes bytes;
    std::optional<std::pair<std::uint32_t, std::size_t>> field;
  };
  // The third byte is a mask of the id bytes that follow, lowest first. Mask 5 sets bits 0 and 2,
  // so 0x34 fills the low byte and 0x12 the third, giving 0x120034. The second number is the end
  // offset: two bytes, the mask and two id bytes make 5.
  const Case cases[] = {
      {Bytes().u16(0).u8(1).u8(0x34), std::nullopt},  // mask 1 refused
      {Bytes().u16(0).u8(5).u8(0x34).u8(0x12), std::pair{0x120034u, std::size_t{5}}},
      {Bytes().u16(0).u8(3).u8(0x34).u8(0), std::nullopt},  // a zero id byte
      {Bytes().u16(0).u8(8).u8(1), std::nullopt},           // mask above 7
      {Bytes().u16(0).u8(7).u8(1).u8(2), std::nullopt},     // cut off
  };
  for (const Case& c : cases) EXPECT_EQ(walk::pid_field(c.bytes.b, 0), c.field);
}

TEST(Walk, ListFramesAndDeclarations) {
  // The position is the end of the frame: the count is the 32-bit value just before it and must
  // lie between 1 and 1,000,000.
  EXPECT_EQ(walk::list_frame(Bytes().u32(1'000'000).b, 4), 1'000'000u);
  EXPECT_FALSE(walk::list_frame(Bytes().u32(1'000'001).b, 4));
  EXPECT_FALSE(walk::list_frame(Bytes().u32(0).b, 4));
  EXPECT_FALSE(walk::list_decl(Bytes().u32(1).zeros(6).b, 10));
  // A declaration is a count followed by six zero bytes, and it holds one more than the number of
  // elements. A stored 2 means one element, and the stored 1 above would mean none, so it is
  // refused.
  EXPECT_EQ(walk::list_decl(Bytes().u32(2).zeros(6).b, 10), 1u);
  EXPECT_FALSE(walk::list_decl(Bytes().u32(2).u8(1).zeros(5).b, 10));  // byte p-6 not zero
}

// A stretch of CVertex objects without list frames: a new-class record, then class references.
Bytes vertices(int n) {
  Bytes b;
  // The eight zero bytes put the class record at offset 8, which the diagnostics report. They also
  // cannot pass as a list frame, because a zero count is refused.
  b.zeros(8).new_class("CVertex", 0);
  for (int i = 0; i < n; ++i) {
    // The first object follows its class record directly. Later ones need a tag: 0x8001 refers to
    // the class in slot 1.
    if (i > 0) b.u16(0x8001);
    // The identifier byte is i + 1 because a zero id byte would make the field invalid.
    b.u16(0).u8(2).u8(static_cast<std::uint8_t>(i + 1)).f64(i).f64(1).f64(2);
  }
  return b.zeros(8);
}

TEST(GeometryScan, TinyInputsGiveNothing) {
  const Bytes six = Bytes().zeros(6);
  auto [runs, diags] = geometry_runs_with_diagnostics(six.b);
  EXPECT_TRUE(runs.empty());
  EXPECT_TRUE(diags.empty());
}

TEST(GeometryScan, StretchesNeedFourElementsWithoutFrameOrReferences) {
  const Bytes three = vertices(3);
  auto [r3, d3] = geometry_runs_with_diagnostics(three.b);
  // Three vertices, no frame and no references to check leave too little evidence, so the run is
  // dropped with a reason. One more vertex is enough below.
  EXPECT_TRUE(r3.empty());
  ASSERT_EQ(d3.size(), 1u);
  EXPECT_EQ(to_string(d3[0]), "RunFiltered { start: 8, reason: Degenerate }");

  const Bytes four = vertices(4);
  auto [r4, d4] = geometry_runs_with_diagnostics(four.b);
  ASSERT_EQ(r4.size(), 1u);
  EXPECT_EQ(r4[0].vertices, 4u);
  EXPECT_EQ(r4[0].mesh.points.size(), 4u);
  // Vertex i lies at x = i inches.
  EXPECT_NEAR(r4[0].mesh.points[3][0], 3 * 0.0254, 1e-15);
  ASSERT_EQ(d4.size(), 2u);
  EXPECT_EQ(to_string(d4[0]), "HeuristicFraming { at: 8 }");
  EXPECT_EQ(to_string(d4[1]), "HeuristicAnchor { at: 8 }");
}

TEST(GeometryScan, TruncationEndsTheRun) {
  // Five vertices are needed here: the cut one is lost, and the remaining four still reach the
  // minimum for a stretch without a frame.
  Bytes b = vertices(5);
  // The 8 trailing zeros go first, then 12 of the last vertex's 24 coordinate bytes, which ends
  // the data halfway through y.
  b.b.resize(b.size() - 8 - 12);  // the last vertex loses its last coordinates
  auto [runs, diags] = geometry_runs_with_diagnostics(b.b);
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].mesh.points.size(), 4u);
  ASSERT_EQ(diags.size(), 3u);
  EXPECT_TRUE(std::holds_alternative<diag::Truncated>(diags[2]));
}

// Four vertices, then four edges whose eight vertex references point outside the stretch.
Bytes edges_with_refs(const std::array<std::uint16_t, 8>& refs) {
  Bytes b;
  b.zeros(8).new_class("CVertex", 0);
  for (int i = 0; i < 4; ++i) {
    if (i > 0) b.u16(0x8001);
    b.u16(0).u8(2).u8(static_cast<std::uint8_t>(i + 1)).f64(i).f64(0).f64(0);
  }
  for (int i = 0; i < 4; ++i) {
    if (i == 0) {
      b.new_class("CEdge", 2);
    } else {
      // Classes take slots too: CVertex is slot 1, the four vertices are 2 to 5 and CEdge is 6,
      // hence 0x8006.
      b.u16(0x8006);
    }
    // The references are the two words after the ten zero bytes, start before end.
    b.u16(0).u8(2).u8(static_cast<std::uint8_t>(i + 9)).zeros(10).u16(refs[2 * i]).u16(refs[2 * i + 1]).u16(0);
  }
  return b.zeros(8);
}

TEST(GeometryScan, OffsetVoteDecidesOnThreeQuartersOfTheReferences) {
  // Local vertex k (slot k + 1) is file object 100 + k: the vote finds the offset 100.
  const Bytes six = edges_with_refs({101, 102, 102, 103, 103, 104, 200, 300});
  // With offset 100, the references 101 to 104 all name vertices, while 200 and 300 name nothing.
  // Six of eight is exactly three quarters and is accepted.
  auto [runs, diags] = geometry_runs_with_diagnostics(six.b);
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].constraints, 8u);
  // The edge with 200 and 300 cannot be resolved and is missing from the mesh.
  EXPECT_EQ(runs[0].satisfied, 6u);
  // The resolved references give the first three edges their vertices.
  EXPECT_EQ(runs[0].mesh.edges.size(), 3u);

  const Bytes five = edges_with_refs({101, 102, 102, 103, 104, 200, 300, 400});
  auto [none, d5] = geometry_runs_with_diagnostics(five.b);
  EXPECT_TRUE(none.empty());
  // Five of eight falls short of the six needed, so the whole stretch is dropped, including the
  // references that did fit.
  ASSERT_EQ(d5.size(), 1u);
  EXPECT_EQ(to_string(d5[0]), "RunFiltered { start: 8, reason: LowConfidence { satisfied: 5, constraints: 8 } }");
}

TEST(GeometryScan, SlotRangesCountReferencesTheyCannotResolve) {
  carchive::SlotTable slots;
  slots.push(entity::Entity{entity::Vertex{}});
  entity::Edge e;
  e.start = carchive::Child::unresolved(1);  // a vertex: satisfied
  e.end = carchive::Child::unresolved(7);    // beyond the table
  slots.push(entity::Entity{e});
  slots.push(entity::Entity{entity::Curve{0, 42}});
  // The range starts at slot 2 and its end, 99, lies beyond the table, so it covers the edge and
  // the curve. The vertex in slot 1 is outside, yet a reference to it still counts as satisfied.
  const GeometryRun g = run_from_slots(slots, 2, 99, 10, 20, 2, 5, 3);
  EXPECT_EQ(g.constraints, 2u);
  EXPECT_EQ(g.satisfied, 1u);
  EXPECT_EQ(g.edges, 1u);
  // Only elements inside the range are counted.
  EXPECT_EQ(g.vertices, 0u);
  EXPECT_EQ(g.curve_values, std::vector<std::uint32_t>{42});
  EXPECT_EQ(g.definition, 3u);
  EXPECT_EQ(g.frame_count, 5u);
}

TEST(Diagnostics, TextForms) {
  struct Case {
    Diagnostic d;
    const char* text;
  };
  const Case cases[] = {
      {diag::Truncated{5120}, "Truncated { at: 5120 }"},
      {diag::RunFiltered{77, LowConfidence{2, 9}},
       "RunFiltered { start: 77, reason: LowConfidence { satisfied: 2, constraints: 9 } }"},
      {diag::Resync{1, 2, "<class-ref #5>"}, "Resync { at: 1, resumed_at: 2, class: \"<class-ref #5>\" }"},
      {diag::ContinuousFallback{"anchor", 0, "say \"hi\"\\\n\x01"},
       "ContinuousFallback { stage: \"anchor\", at: 0, detail: \"say \\\"hi\\\"\\\\\\n\\u{1}\" }"},
      {diag::PadSlotBound{5, "CDib"}, "PadSlotBound { slot: 5, class: \"CDib\" }"},
      {diag::MaterialLinkFallback{3, 4}, "MaterialLinkFallback { declared: 3, extracted: 4 }"},
      {diag::UnresolvedSharedTexture{2}, "UnresolvedSharedTexture { count: 2 }"},
      {diag::HeuristicLinkage{3}, "HeuristicLinkage { definitions: 3 }"},
      {diag::ContinuousWalk{16}, "ContinuousWalk { base: 16 }"},
      {diag::NodeLimit{1000000}, "NodeLimit { limit: 1000000 }"},
  };
  for (const Case& c : cases) EXPECT_EQ(to_string(c.d), c.text);
  // The type alone decides, so default-constructed values are enough.
  EXPECT_TRUE(is_malformed_section(diag::Resync{}));
  EXPECT_FALSE(is_malformed_section(diag::HeuristicAnchor{}));
}

}  // namespace
}  // namespace zuv::tarvik
