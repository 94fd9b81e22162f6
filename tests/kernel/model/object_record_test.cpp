// Object records: each field is its own value, whatever the record keeps on the heap or in another
// field's padding.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kernel/history/history.hpp"
#include "kernel/model/object_record.hpp"
#include "support/solids.hpp"

namespace zuv::kernel {
namespace {

// The deleted flag shares room with the placement: no write of one may reach the other.
TEST(ObjectRecord, DeletedFlagAndPlacementNeverOverwriteEachOther) {
  const std::vector<Placement> placements = {
      WorldPlacement{},
      WorldPlacement{GroupId{3, 1}},
      DefPlacement{ComponentId{2, 5}, std::nullopt},
      DefPlacement{ComponentId{0xFFFF'FFFEu, 0xFFFF'FFFFu}, GroupId{0xFFFF'FFFEu, 0xFFFF'FFFFu}},
  };
  for (const bool deleted : {false, true}) {
    for (const Placement& from : placements) {
      for (const Placement& to : placements) {
        ObjectRecord rec;
        rec.placement = from;
        rec.deleted = deleted;
        rec.placement = to;  // converting or copying across alternatives
        EXPECT_EQ(rec.deleted, deleted);
        ObjectRecord other;
        other.placement = from;
        other.deleted = !deleted;
        rec.placement = other.placement;
        EXPECT_EQ(rec.deleted, deleted);
        other.placement = std::move(rec.placement);
        EXPECT_EQ(other.deleted, !deleted);
        EXPECT_EQ(other.placement, from);
        other.deleted = deleted;
        EXPECT_EQ(other.placement, from);
        ObjectRecord copy = other;
        EXPECT_EQ(copy.placement, from);
        EXPECT_EQ(copy.deleted, deleted);
      }
    }
  }
}

// The rare fields copy as the plain fields they stand for: the name and tags deeply, the history
// shared; a copy's later writes leave the original as it was.
TEST(ObjectRecord, CopiesKeepRareFieldsAsIndependentValues) {
  ObjectRecord rec;
  rec.object = std::make_shared<const Object>(fixtures::make_box());
  EXPECT_TRUE(rec.history == nullptr);
  EXPECT_EQ(rec.history.get(), nullptr);
  EXPECT_FALSE(rec.packed);

  rec.name = "Wall";
  rec.tags = std::vector<TagPath>{{"Walls", "North"}, {"Structure"}};
  rec.history = std::make_shared<const History>();
  ObjectRecord copy = rec;
  EXPECT_EQ(copy.history.get(), rec.history.get());
  EXPECT_EQ(rec.history.use_count(), 2);
  EXPECT_EQ(copy.name, "Wall");
  EXPECT_EQ(copy.tags, (std::vector<TagPath>{{"Walls", "North"}, {"Structure"}}));

  copy.name = "Roof";
  copy.tags.push_back({"Extra"});
  copy.history = std::make_shared<const History>();
  EXPECT_NE(copy.history.get(), rec.history.get());
  EXPECT_EQ(rec.history.use_count(), 1);
  EXPECT_EQ(rec.name, "Wall");
  EXPECT_EQ(rec.tags.size(), 2u);

  copy = rec;  // assigning back over set fields
  EXPECT_EQ(copy.history.get(), rec.history.get());
  EXPECT_EQ(copy.name, "Wall");
  EXPECT_EQ(copy.tags.size(), 2u);
  copy.history = nullptr;
  copy.history = std::shared_ptr<const History>();  // a null shared pointer leaves it null
  EXPECT_TRUE(copy.history == nullptr);
  EXPECT_EQ(copy.history.use_count(), 0);
  EXPECT_EQ(rec.history.use_count(), 1);
  const std::shared_ptr<const History>& shared = rec.history;
  EXPECT_EQ(shared.get(), rec.history.get());
}

}  // namespace
}  // namespace zuv::kernel
