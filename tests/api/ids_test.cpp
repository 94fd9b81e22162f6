// Public ids: text forms, reading them back through the document's stable-id index, unknown_entity.
#include <gtest/gtest.h>

#include "api/ids.hpp"
#include "kernel/document/document.hpp"

namespace zuv::api {
namespace {

using kernel::EntityKind;

// Fixture with one object, one group, one sketch and one tag whose stable ids are set to known
// values, so the tests can write public ids as literal text. A public id is a kind prefix and the
// stable id in hex; ids of sketch parts add a second hex number for the part. IdResolver reads
// them back, and the free functions write them.
struct IdsTest : ::testing::Test {
  kernel::Document doc;
  kernel::ObjectId obj;
  kernel::GroupId grp;
  kernel::SketchId skt;
  IdsTest() {
    obj = doc.insert_object_record(kernel::Object{});
    grp = doc.insert_group_record(kernel::GroupRecord{});
    skt = doc.insert_sketch_record(kernel::Sketch{});
    doc.register_tag({"A", "B"}, false);
    // Runs after the inserts, because it needs their handles. The last argument, 0x40, lies above
    // every stable id restored here.
    doc.restore_sids({{kernel::EntityRef{obj}, 0x1f},
                      {kernel::EntityRef{grp}, 0x20},
                      {kernel::EntityRef{skt}, 0x2a},
                      {kernel::EntityRef{kernel::TagPath{"A", "B"}}, 5}},
                     0x40);
  }
};

TEST_F(IdsTest, PlainIds) {
  const IdResolver ids(doc);
  // Leading zeros, upper-case digits and a plus sign are accepted, and zeros don't count towards
  // the size limit.
  for (const char* good : {"obj_1f", "obj_01F", "obj_+1f", "obj_00000000000000001f"})
    EXPECT_EQ(ids.resolve(good), kernel::EntityRef{obj}) << good;
  // The prefix is case-sensitive and must match the entity's kind: 1f is the object and 20 the
  // group, so grp_1f and obj_20 both fail. obj_3f is well formed but assigned to nothing, and the
  // longest ones exceed 64 bits.
  for (const char* bad : {"obj_-1f", "obj_", "obj_1f_", "Obj_1f", "obj1f", "object_1f", "OBJ_1f", "obj_+", "obj_ 1f",
                          "grp_1f", "obj_20", "obj_10000000000000001f", "obj_fffffffffffffffff", "obj_3f"})
    EXPECT_FALSE(ids.resolve(bad).has_value()) << bad;
  EXPECT_EQ(ids.resolve("grp_20"), kernel::EntityRef{grp});
  EXPECT_EQ(ids.resolve("tag_5"), (kernel::EntityRef{kernel::TagPath{"A", "B"}}));
  EXPECT_EQ(IdResolver::public_of(doc, obj), "obj_1f");
  EXPECT_EQ(public_id(EntityKind::Material, 0), "mat_0");
  EXPECT_EQ(public_id(EntityKind::Guide, 0xabc), "gde_abc");
  EXPECT_EQ(scene_id(0x2a), "scene_2a");
}

TEST_F(IdsTest, SketchPartIds) {
  const IdResolver ids(doc);
  // The last part packs the version above a 32-bit index: 100000003 is version 1, index 3. A plain
  // 3 has version 0, which becomes 1, so both ids name the same edge. No edge was ever added to
  // this sketch, so resolving doesn't prove that the edge exists.
  const auto a = ids.resolve_edge("edg_2a_3");
  const auto b = ids.resolve_edge("edg_2a_100000003");
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->first, skt);
  EXPECT_EQ(a->second, b->second);
  EXPECT_EQ(a->second.index, 3u);
  EXPECT_EQ(a->second.version, 1u);
  // The version's low bit is forced to 1 on reading.
  EXPECT_EQ(ids.resolve_region("rgn_2a_200000007")->second.version, 3u);
  EXPECT_EQ(ids.resolve_curve("crv_+2a_+0")->second.index, 0u);
  // edg_1f_3 is well formed, but 1f is the object's stable id, not a sketch's.
  for (const char* bad : {"edg_2a", "edg__3", "edg_2a_3_4", "edg_1f_3", "crv_2a_3x", "Edg_2a_3", "edg_2a_"})
    EXPECT_FALSE(ids.resolve_edge(bad).has_value()) << bad;
  EXPECT_FALSE(ids.resolve_curve("edg_2a_3").has_value());
  EXPECT_EQ(edge_id(0x1f, kernel::SketchEdgeId{3, 1}), "edg_1f_100000003");
  EXPECT_EQ(curve_id(0x2a, kernel::SketchCurveId{0, 1}), "crv_2a_100000000");
  EXPECT_EQ(region_id(0, kernel::SketchRegionId{2, 5}), "rgn_0_500000002");
}

TEST_F(IdsTest, DeletedEntitiesStillResolveLaterOnesDoNot) {
  // A deleted object keeps its stable id and still resolves, so callers must check for deletion
  // themselves.
  kernel::DocumentEdit::of(doc).objects.get_mut(obj)->deleted = true;
  const IdResolver ids(doc);
  EXPECT_EQ(ids.resolve("obj_1f"), kernel::EntityRef{obj});
  const kernel::ObjectId later = doc.insert_object_record(kernel::Object{});
  const auto sid = doc.sid_of(later);
  ASSERT_TRUE(sid.has_value());
  // The resolver knows the ids present when it was built. One made after the insert finds the new
  // object.
  EXPECT_FALSE(ids.resolve(public_id(EntityKind::Object, *sid)).has_value());
  EXPECT_TRUE(IdResolver(doc).resolve(public_id(EntityKind::Object, *sid)).has_value());
}

TEST(Ids, UnknownEntityAndMissingStableId) {
  const CmdError e = unknown_entity("grp_1f");
  ASSERT_TRUE(e.is_refused());
  EXPECT_EQ(e.refusal.refusal, "unknown_entity");
  EXPECT_EQ(e.refusal.explanation, "'grp_1f' does not name a live entity of the required kind in this document.");
  EXPECT_EQ(e.refusal.detail, (Json{{"id", "grp_1f"}}));
  kernel::Document doc;
  // This handle belongs to nothing in the empty document. The missing stable id is reported as an
  // internal error, not as a refusal to the client.
  auto r = public_of_or_internal(doc, kernel::EntityRef{kernel::ObjectId{4, 1}});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), CmdError::internal("entity carries no stable id"));
}

}  // namespace
}  // namespace zuv::api
