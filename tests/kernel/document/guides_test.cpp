// Guides: lines stored with unit directions, degenerate input refused, clearing and removing with
// their undo records.
#include <gtest/gtest.h>

#include <limits>

#include "kernel/doc_helpers.hpp"
#include "kernel/document/document.hpp"
#include "kernel/document/guides.hpp"

namespace zuv::kernel {
namespace {

// These tests make guide edits on a fresh document and read the outcome from its stores: the
// geometry kept, the ids still listed and the height of the undo stack. An accepted edit adds one
// undo entry; a refused one, or a clear that finds nothing, adds none. The second test walks a
// single stack up and down, so each step there depends on the height the previous ones left.
TEST(Guides, LinesAreStoredUnitAndDegenerateOnesRefused) {
  Document doc;
  struct Case {
    Point3 origin;
    Vec3 direction;
    std::optional<Vec3> stored;
  };
  const double inf = std::numeric_limits<double>::infinity();
  // The values probe the edges of normalising. Squaring 1e300 overflows a double, so a plain sum
  // of squares would give an infinite length, yet the unit result must still come out. A direction
  // of length 5e-12 is kept as (0.6, 0.8, 0) while one of length 1e-13 is refused, so the cut lies
  // between the two.
  const Case cases[] = {
      {{0, 0, 0}, {0, 0, 2}, Vec3{0, 0, 1}},
      {{1, 2, 3}, {1e300, 0, 1e300}, Vec3{std::sqrt(0.5), 0, std::sqrt(0.5)}},
      {{0, 0, 0}, {3e-12, 4e-12, 0}, Vec3{0.6, 0.8, 0}},
      {{0, 0, 0}, {1e-13, 0, 0}, std::nullopt},
      {{inf, 0, 0}, {1, 0, 0}, std::nullopt},
      {{0, 0, 0}, {std::nan(""), 0, 1}, std::nullopt},
  };
  for (const Case& c : cases) {
    const std::size_t depth = doc.stores().undo_stack.size();
    auto g = add_guide_line(doc, c.origin, c.direction);
    ASSERT_EQ(g.has_value(), c.stored.has_value());
    if (!g) {
      EXPECT_EQ(g.error().kind(), DocErrorKind::DegenerateGuide);
      EXPECT_EQ(doc.stores().undo_stack.size(), depth);
      continue;
    }
    const auto& line = std::get<GuideLine>(doc.stores().guides.at(*g).guide);
    EXPECT_NEAR(line.direction.x, c.stored->x, 1e-15);
    EXPECT_NEAR(line.direction.y, c.stored->y, 1e-15);
    EXPECT_NEAR(line.direction.z, c.stored->z, 1e-15);
    EXPECT_EQ(doc.stores().undo_stack.size(), depth + 1);
  }
  EXPECT_EQ(add_guide_point(doc, {0, inf, 0}).error().kind(), DocErrorKind::DegenerateGuide);
}

TEST(Guides, ClearRemoveAndTheirUndo) {
  Document doc;
  std::vector<GuideId> made;
  for (int i = 0; i < 3; ++i) made.push_back(*add_guide_point(doc, {double(i), 0, 0}));
  const std::size_t depth = doc.stores().undo_stack.size();
  // The ids come back in the order of creation, and the undo below must restore these same ids
  // rather than make new guides.
  EXPECT_EQ(clear_guides(doc).guides, made);
  EXPECT_TRUE(clear_guides(doc).guides.empty());
  EXPECT_EQ(doc.stores().undo_stack.size(), depth + 1) << "clearing twice records one entry";
  EXPECT_TRUE(doc.guide_ids().empty());
  const auto undone = doctest::undo_checked(doc);
  ASSERT_TRUE(undone.has_value());
  EXPECT_EQ(undone->guides, made);
  EXPECT_EQ(doc.guide_ids(), made);

  ASSERT_TRUE(remove_guide(doc, made[1]).has_value());
  EXPECT_EQ(remove_guide(doc, made[1]).error().kind(), DocErrorKind::UnknownGuide);
  EXPECT_EQ(doc.guide_ids(), (std::vector<GuideId>{made[0], made[2]}));
  ASSERT_TRUE(doctest::undo_checked(doc).has_value());
  EXPECT_EQ(doc.guide_ids(), made);
  // Undoing an addition flags the guide deleted; redo brings it back.
  ASSERT_TRUE(doctest::redo_checked(doc).has_value());
  while (doc.stores().undo_stack.size() > depth) ASSERT_TRUE(doctest::undo_checked(doc).has_value());
  // The stack is down to the three additions again, so this undo takes back the latest one,
  // made[2].
  ASSERT_TRUE(doctest::undo_checked(doc).has_value());
  EXPECT_EQ(doc.guide_ids(), (std::vector<GuideId>{made[0], made[1]}));
}

}  // namespace
}  // namespace zuv::kernel
