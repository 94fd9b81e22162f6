// Document records, stable ids, the rollback copy and the node tree.
#include <gtest/gtest.h>

#include "kernel/doc_helpers.hpp"
#include "kernel/document/document.hpp"
#include "kernel/document/attributes.hpp"
#include "kernel/document/components.hpp"
#include "kernel/document/materials.hpp"
#include "kernel/document/naming.hpp"
#include "kernel/document/sketch_ops.hpp"

namespace zuv::kernel {
namespace {

// Dereferences the extrusion result directly, which holds because a unit square pulled up by 1 is
// a valid solid.
Object box() { return *from_extrusion(doctest::profile_of(doctest::rect(0, 0, 1, 1)), 1.0); }

// Objects, sketches, groups and tags draw on one shared sid counter starting at 0, so a sid
// reflects the order of registration across kinds. The numbers checked below depend on the order
// of these calls.
TEST(DocumentIds, SidsComeFromOneCounter) {
  Document doc;
  EXPECT_TRUE(doc.sids().empty());
  const ObjectId o = doc.insert_object_record(box());
  const SketchId s = doc.insert_sketch_record(Sketch::on_plane(doctest::kXY));
  const GroupId g = doc.insert_group_record({});
  doc.register_tag({"A", "B"}, false);
  doc.register_tag({"A"}, true);
  doc.register_tag({"A"}, false);  // re-registering keeps the sid
  const AnnotationId a = doc.insert_annotation_record({LeaderNote{}, false, false});
  (void)a;
  EXPECT_EQ(doc.sid_of(o), 0u);
  EXPECT_EQ(doc.sid_of(s), 1u);
  EXPECT_EQ(doc.sid_of(g), 2u);
  EXPECT_EQ(doc.sid_of(TagPath{"A", "B"}), 3u);
  EXPECT_EQ(doc.sid_of(TagPath{"A"}), 4u);
  // Seven calls gave out five sids: the repeated tag kept its own, and the annotation took none.
  EXPECT_EQ(doc.next_sid(), 5u);
  EXPECT_EQ(doc.entity_of_sid(1), EntityRef{s});
  EXPECT_EQ(doc.entity_of_sid(4), EntityRef{TagPath{"A"}});
  EXPECT_FALSE(doc.entity_of_sid(5).has_value());

  // The sid map's order: object keys before sketch keys, tag ["A"] before ["A", "B"].
  auto entries = doc.sid_entries();
  // The entries come in key order, not sid order: the path A, with sid 4, stands before the path
  // A, B, with sid 3.
  ASSERT_EQ(entries.size(), 5u);
  EXPECT_EQ(entries[0].first, EntityRef{o});
  EXPECT_EQ(entries[1].first, EntityRef{s});
  EXPECT_EQ(entries[3].first, EntityRef{TagPath{"A"}});
  EXPECT_EQ(entries[4].first, (EntityRef{TagPath{"A", "B"}}));
  // The kind decides before the index does, so an object with index 9 still sorts before a sketch
  // with index 1.
  EXPECT_LT((EntityRef{ObjectId{9, 1}}), (EntityRef{SketchId{1, 1}}));

  // Live lookups.
  EXPECT_EQ(doc.live_node_of_sid(0), NodeId{o});
  // Sets the flag directly, with no undo record, to separate the two lookups: the live one stops
  // finding the object while its sid and record remain.
  DocumentEdit::of(doc).objects.at_mut(o).deleted = true;
  EXPECT_FALSE(doc.live_node_of_sid(0).has_value());
  EXPECT_EQ(doc.sid_of(o), 0u);  // a deleted node keeps its sid
  EXPECT_TRUE(doc.world_object_ids().empty());
  EXPECT_NE(doc.object(o), nullptr);
  // Erasing the tag leaves its sid in the map, so the live list has to check the tags themselves
  // and not merely the sid entries.
  DocumentEdit::of(doc).tags.erase(TagPath{"A"});
  auto live_tags = doc.live_tags_by_sid();
  ASSERT_EQ(live_tags.size(), 1u);
  EXPECT_EQ(live_tags[0].second, (TagPath{"A", "B"}));

  // Loading replaces the map and the counter at once.
  doc.restore_sids({{EntityRef{o}, 40}, {EntityRef{TagPath{"A"}}, 7}}, 41);
  EXPECT_EQ(doc.sid_of(o), 40u);
  // The sketch still exists but was not in the restored list. Its old sid 1 is gone, which shows
  // the new map replaces the old one and is not merged into it.
  EXPECT_FALSE(doc.sid_of(s).has_value());
  EXPECT_EQ(doc.entity_of_sid(7), EntityRef{TagPath{"A"}});
  // Group ids have a counter of their own that restoring sids does not touch, so the second group
  // gets index 2 while its sid is the restored 41.
  EXPECT_EQ(doc.insert_group_record({}), (GroupId{2, 1}));
  EXPECT_EQ(doc.sids().back().first, 41u);
}

// Restoring the map at once agrees with giving each entry its sid in ascending sid order, the
// later of two equal sids winning, whether the entries are distinct (a file's) or repeat.
TEST(DocumentIds, RestoringTheMapAgreesWithEntryByEntry) {
  Document doc;
  const ObjectId o1 = doc.insert_object_record(box());
  const ObjectId o2 = doc.insert_object_record(box());
  const SketchId s = doc.insert_sketch_record(Sketch::on_plane(doctest::kXY));
  const GroupId g = doc.insert_group_record({});
  const EntityRef a{TagPath{"A"}}, b{TagPath{"A", "B"}};
  using Entries = std::vector<std::pair<EntityRef, Sid>>;
  // The cases cover unsorted and ascending lists, each with and without repeats, because a bulk
  // load that handles sorted or distinct input separately must give the same result on all of
  // them.
  const std::vector<Entries> cases{
      {{EntityRef{o2}, 9}, {b, 3}, {EntityRef{s}, 5}, {EntityRef{o1}, 1}, {a, 12}, {EntityRef{g}, 7}},
      {},
      {{EntityRef{o1}, 4}, {EntityRef{o1}, 2}, {EntityRef{s}, 3}},         // an entity twice
      {{EntityRef{o1}, 4}, {EntityRef{s}, 4}, {EntityRef{g}, 1}},          // a sid twice
      {{a, 2}, {EntityRef{o1}, 2}, {b, 6}},                                // a tag's sid on an object too
      {{a, 2}, {a, 5}, {EntityRef{o2}, 3}},                                // a tag twice
      {{a, 1}, {EntityRef{o1}, 2}, {EntityRef{s}, 6}, {EntityRef{g}, 8}},  // ascending sids
      {{EntityRef{o1}, 1}, {EntityRef{s}, 2}, {EntityRef{o1}, 3}},         // ascending, an entity twice
      {{b, 1}, {EntityRef{o2}, 2}, {b, 4}},                                // ascending, a tag twice
  };
  for (std::size_t k = 0; k < cases.size(); ++k) {
    // The copy already holds sids 0 to 3 for its four records, so leftovers from before the
    // restore would show up as a difference.
    Document restored = doc;
    restored.restore_sids(cases[k], 20);
    Document expected = doc;
    expected.restore_sids({}, 0);
    Entries sorted = cases[k];
    // The stable sort keeps list order between equal sids, which lets the later one win. With o1
    // at 4, s at 4 and g at 1, the order becomes g, o1, s; s takes 4 from o1, and o1 ends without
    // a sid.
    std::stable_sort(sorted.begin(), sorted.end(), [](const auto& x, const auto& y) { return x.second < y.second; });
    for (const auto& [e, sid] : sorted) expected.set_sid(e, sid);
    EXPECT_EQ(restored.sids(), expected.sids()) << "case " << k;
    EXPECT_EQ(restored.sid_entries(), expected.sid_entries()) << "case " << k;
    // Asks for all six entities, including those a case leaves out, so both sides must also agree
    // on which have no sid.
    for (const EntityRef& e : {EntityRef{o1}, EntityRef{o2}, EntityRef{s}, EntityRef{g}, a, b})
      EXPECT_EQ(restored.sid_of(e), expected.sid_of(e)) << "case " << k;
    // Compared with the number passed in, not with the other document, whose counter was restored
    // to 0 and not to 20.
    EXPECT_EQ(restored.next_sid(), 20u);
    EXPECT_TRUE(restored.validate().has_value()) << "case " << k;
  }
}

TEST(DocumentIds, ConsumedSketchLeavesTheListsButKeepsItsRecord) {
  Document doc;
  const SketchId s = doc.insert_sketch_record(Sketch::on_plane(doctest::kXY));
  // Deleting a sketch takes it out of the lists and closes it to writing, but its record and sid
  // stay for undo to use.
  ASSERT_TRUE(delete_sketch(doc, s).has_value());
  EXPECT_TRUE(doc.sketch_ids().empty());
  EXPECT_EQ(doc.sketch_mut(s), nullptr);
  EXPECT_NE(doc.sketch(s), nullptr);
  EXPECT_EQ(doc.sid_of(s), 0u);
  // A second delete is refused as if the id were unknown, although the record can still be read.
  EXPECT_EQ(delete_sketch(doc, s).error().kind(), DocErrorKind::UnknownSketch);
  ASSERT_TRUE(doctest::undo_checked(doc).has_value());
  EXPECT_EQ(doc.sketch_ids(), std::vector<SketchId>{s});
}

// Rollback here is plain assignment of an earlier copy. It must also take back what the successful
// edits did to ids, sids and tags, not just the visible content.
TEST(DocumentCopy, RestoredCopyAfterAFailedEditIsTheOriginalKeyForKey) {
  Document doc;
  const ObjectId first = doc.insert_object_record(box());
  const SketchId s = doctest::draw_fresh(doc, doctest::rect(0, 0, 2, 1));
  ASSERT_TRUE(set_attr(doc, AttrTarget::of(first), "ns", "k", 1).has_value());

  // A transaction: copy, run edits that succeed, then one that fails; put the copy back.
  const SketchRegionId region = doctest::only_region(doc, s);
  // Taken after the setup edits and before the transaction, so the attribute value 1 is part of
  // the state to return to.
  const Document before = doc;
  {
    auto ex = extrude_region(doc, s, region, 1.0);
    ASSERT_TRUE(ex.has_value());
    doc.register_tag({"T"}, false);
    ASSERT_TRUE(set_attr(doc, AttrTarget::of(first), "ns", "k", 2).has_value());
    ASSERT_TRUE(set_node_name(doc, first, "renamed").has_value());
    // The region id was valid a moment ago, but the first extrusion used up the sketch, so the
    // call fails on the sketch before the region matters.
    auto failed = extrude_region(doc, s, region, 1.0);
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error().kind(), DocErrorKind::UnknownSketch);  // used up by the first extrusion
  }
  doc = before;
  doctest::expect_same_identity(doc, before);
  // The extruded object's key is gone altogether, unlike after an undo, which would keep the
  // record and mark it deleted.
  EXPECT_EQ(doc.stores().objects.size(), 1u);
  EXPECT_FALSE(doc.stores().consumed_sketches.contains(s));

  // Ids handed out inside the failed transaction are handed out again.
  Document replay = doc;
  // Runs on a further copy. The first box holds index 1, so the extrusion must receive index 2 and
  // the next free sid, just as if the failed transaction had never run.
  auto again = extrude_region(replay, s, region, 1.0);
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(again->first, (ObjectId{2, 1}));
  EXPECT_EQ(replay.sid_of(again->first), before.next_sid());
}

TEST(DocumentCopy, CopiesShareSolidsSketchesAndHistory) {
  Document doc;
  const ObjectId o = doc.insert_object_record(box());
  const SketchId s = doctest::draw_fresh(doc, doctest::rect(0, 0, 1, 1));
  Document copy = doc;
  // Equal pointers show that copying a document does not duplicate its solids or sketches, which
  // keeps the rollback copy cheap.
  EXPECT_EQ(copy.object_ptr(o), doc.object_ptr(o));
  EXPECT_EQ(copy.sketch_ptr(s), doc.sketch_ptr(s));
  EXPECT_TRUE(copy.stores().undo_stack.same_as(doc.stores().undo_stack));

  // Writing through the copy leaves the original alone.
  copy.object_mut(o)->tolerance = 0.5;
  // The write through the copy had to detach its solid first; had it written into the shared one,
  // the original's tolerance would read 0.5.
  EXPECT_EQ(doc.object(o)->tolerance, tol::POINT_MERGE);
  // The diagonal adds one edge to the copy's sketch alone, giving 5 there against 4 in the
  // original.
  ASSERT_TRUE(copy.sketch_mut(s)->add_segment(doctest::P(0, 0), doctest::P(1, 1)).has_value());
  EXPECT_EQ(doc.sketch(s)->edges.size(), 4u);
  EXPECT_EQ(copy.sketch(s)->edges.size(), 5u);
}

// Four boxes in one group, in the order a, b, c, d. The tests use that order to tell where nodes
// land after a splice or a walk.
struct Tree : ::testing::Test {
  Document doc;
  ObjectId a, b, c, d;
  GroupId g;
  void SetUp() override {
    a = doc.insert_object_record(box());
    b = doc.insert_object_record(box());
    c = doc.insert_object_record(box());
    d = doc.insert_object_record(box());
    g = doc.insert_group_record(GroupRecord{{a, b, c, d}, std::nullopt, {}, std::nullopt, std::nullopt, false});
    // Inserting the group fills its member list but not the members' parent links. Both directions
    // must agree for the document to be valid, so the links are set here.
    for (ObjectId o : {a, b, c, d}) doc.set_node_parent(o, g);
  }
};

TEST_F(Tree, Splices) {
  const GroupId x = doc.insert_group_record({});
  // The new node takes the place of the first member removed: from a, b, c, d the nodes b and d
  // go, and x lands where b was, giving a, x, c.
  doc.splice_in_parent(g, {b, d}, x);
  EXPECT_EQ(doc.stores().groups.at(g).members, (std::vector<NodeId>{a, x, c}));
  const GroupId y = doc.insert_group_record({});
  // The replacements enter at the position of x in the given order, so a, x, c becomes a, y, d, c.
  // With an empty list, as in the next splice, the node is simply removed.
  doc.splice_out_parent(g, x, {y, d});
  EXPECT_EQ(doc.stores().groups.at(g).members, (std::vector<NodeId>{a, y, d, c}));
  doc.splice_out_parent(g, y, {});
  EXPECT_EQ(doc.stores().groups.at(g).members, (std::vector<NodeId>{a, d, c}));
}

TEST_F(Tree, LivenessAndWalks) {
  EXPECT_EQ(doc.top_level_nodes(), std::vector<NodeId>{g});
  std::vector<NodeId> sub;
  doc.collect_subtree(g, sub);
  // The walk lists the group itself before its members, and the members in list order. Leaf
  // collection leaves the group out.
  EXPECT_EQ(sub, (std::vector<NodeId>{g, a, b, c, d}));
  EXPECT_EQ(doc.leaf_objects_under(g), (std::vector<ObjectId>{a, b, c, d}));
  EXPECT_EQ(doc.node_parent(a), g);

  DocumentEdit::of(doc).groups.at_mut(g).deleted = true;
  // Liveness looks at the node's own record, not its ancestors, so a child of a deleted group
  // still counts as live.
  EXPECT_TRUE(doc.node_live(a));
  // Cleared so that the emptiness check speaks for the second walk alone: a deleted root
  // contributes nothing, not even itself.
  sub.clear();
  doc.collect_subtree(g, sub);
  EXPECT_TRUE(sub.empty());
  EXPECT_FALSE(doc.group_members(g).has_value());

  // An object inside a definition is live but not a world node.
  const ComponentId def = doc.insert_component_record({});
  // Moves the object into a definition by changing its placement. Code that wants what stands in
  // the scene must ask node_in_world, since node_live alone accepts this object too.
  DocumentEdit::of(doc).objects.at_mut(a).placement = DefPlacement{def, std::nullopt};
  EXPECT_TRUE(doc.node_live(a));
  EXPECT_FALSE(doc.node_in_world(a));
  EXPECT_FALSE(doc.node_live(ObjectId{99, 1}));
}

TEST_F(Tree, NamesAndLabels) {
  EXPECT_EQ(node_label(doc, a), "Object");
  EXPECT_EQ(node_label(doc, g), "Group");
  // Renaming to the current (absent) name records nothing but still reports the node.
  auto same = set_node_name(doc, a, std::nullopt);
  ASSERT_TRUE(same.has_value());
  EXPECT_EQ(same->objects, std::vector<ObjectId>{a});
  EXPECT_TRUE(doc.stores().undo_stack.empty());
  // Absent and empty differ.
  ASSERT_TRUE(set_node_name(doc, a, std::string()).has_value());
  EXPECT_EQ(doc.stores().undo_stack.size(), 1u);
  // An empty name is shown as it is; the fallback to the kind applies only when the name is
  // absent.
  EXPECT_EQ(node_label(doc, a), "");
  ASSERT_TRUE(set_node_name(doc, a, std::string("Chair")).has_value());
  EXPECT_EQ(node_label(doc, a), "Chair");
  ASSERT_TRUE(doctest::undo_checked(doc).has_value());
  // Undo returns to the empty string and not to an absent name, so the record has to keep the two
  // apart.
  EXPECT_EQ(doc.stores().objects.at(a).name, std::string());
  ASSERT_TRUE(doctest::redo_checked(doc).has_value());
  EXPECT_EQ(doc.stores().objects.at(a).name, std::string("Chair"));

  const ComponentId def = doc.insert_component_record(ComponentDef{{}, std::string("Leg"), false});
  const InstanceId inst = doc.insert_instance_record(InstanceRecord{std::nullopt, {}, def, {}, {}, {}, false});
  // An unnamed instance takes its label from its definition, and falls back to the word Component
  // once the definition has no name either.
  EXPECT_EQ(node_label(doc, inst), "Leg");
  auto renamed = set_component_name(doc, def, std::nullopt);
  ASSERT_TRUE(renamed.has_value());
  EXPECT_EQ(renamed->components, std::vector<ComponentId>{def});
  // Renaming a definition also reports its instance, because the instance's label changes with it.
  EXPECT_EQ(renamed->instances, std::vector<InstanceId>{inst});
  EXPECT_EQ(node_label(doc, inst), "Component");
  ASSERT_TRUE(doctest::undo_checked(doc).has_value());
  EXPECT_EQ(node_label(doc, inst), "Leg");
  DocumentEdit::of(doc).objects.at_mut(b).deleted = true;
  // A deleted object is refused with the same error kind as an unknown one, though its record
  // still exists.
  EXPECT_EQ(set_node_name(doc, b, "x").error().kind(), DocErrorKind::UnknownObject);
  EXPECT_EQ(set_node_name(doc, GroupId{50, 1}, "x").error().kind(), DocErrorKind::UnknownGroup);
}

TEST(DocChange, MergeKeepsFirstAppearances) {
  const ObjectId A{1, 1}, B{2, 1};
  DocChange into;
  into.objects = {B};
  DocChange other;
  other.objects = {A, B};
  merge_doc_change(into, other);
  // The target's own entries come first and new ones follow: merging A, B into B gives B, A, with
  // B not repeated.
  EXPECT_EQ(into.objects, (std::vector<ObjectId>{B, A}));
  auto del = delete_change(std::nullopt, {InstanceId{3, 1}});
  EXPECT_TRUE(del.objects.empty() && del.groups.empty());
  EXPECT_EQ(del.instances, (std::vector<InstanceId>{InstanceId{3, 1}}));
}

}  // namespace
}  // namespace zuv::kernel

namespace zuv::kernel {
namespace {

// A table definition holds a box and two placed legs, and one instance puts the table in the
// world. Expanding it must reach through the nested instances to the actual objects.
TEST(Components, ExpandedPlacementsComposePosesDepthFirst) {
  Document doc;
  const Object unit = box();
  const ComponentId leg = doc.insert_component_record({});
  const ObjectId leg_obj = doc.insert_object_record(unit, DefPlacement{leg, std::nullopt});
  // The member list is filled separately from the object's placement, and it can only be done now
  // because the object's id did not exist when the definition was inserted.
  DocumentEdit::of(doc).components.at_mut(leg).members = {leg_obj};
  const ComponentId table = doc.insert_component_record({});
  const ObjectId top = doc.insert_object_record(unit, DefPlacement{table, std::nullopt});
  const Transform p1 = Transform::translation({1, 0, 0});
  const Transform p2 = Transform::translation({0, 2, 0});
  const InstanceId i1 = doc.insert_instance_record(InstanceRecord{{}, {}, leg, p1, {}, table, false});
  const InstanceId i2 = doc.insert_instance_record(InstanceRecord{{}, {}, leg, p2, {}, table, false});
  // This order fixes the order of the expansion: the table's own box first, then the two legs.
  DocumentEdit::of(doc).components.at_mut(table).members = {top, i1, i2};
  const InstanceId world = doc.insert_instance_record(InstanceRecord{{}, {}, table, {}, {}, {}, false});

  auto placed = expanded_def_placements(doc, table);
  // Nested instances are replaced by the objects they place, so the same leg object appears twice,
  // told apart by its pose.
  ASSERT_EQ(placed.size(), 3u);
  EXPECT_EQ(placed[0], (std::pair{top, Transform::identity()}));
  EXPECT_EQ(placed[1], (std::pair{leg_obj, p1}));
  EXPECT_EQ(placed[2], (std::pair{leg_obj, p2}));
  // Follows the leg upward to instances standing in the world. The two leg instances sit inside
  // the table and are left out, and the world instance is reported once although it shows the leg
  // twice.
  EXPECT_EQ(placing_instances(doc, leg), std::vector<InstanceId>{world});
  EXPECT_TRUE(def_reaches(doc, table, leg));
  EXPECT_FALSE(def_reaches(doc, leg, table));
  // Painting an object inside a definition affects its definition and whichever world instances
  // show it, even through another definition.
  auto paint = paint_change(doc, leg_obj);
  EXPECT_EQ(paint.components, std::vector<ComponentId>{leg});
  EXPECT_EQ(paint.instances, std::vector<InstanceId>{world});

  // A deleted nested instance drops out although the member list still names it. That leaves the
  // box and one leg.
  DocumentEdit::of(doc).instances.at_mut(i2).deleted = true;
  EXPECT_EQ(expanded_def_placements(doc, table).size(), 2u);
  DocumentEdit::of(doc).components.at_mut(table).deleted = true;
  EXPECT_TRUE(expanded_def_placements(doc, table).empty());
  EXPECT_TRUE(placing_instances(doc, table).empty());
}

}  // namespace
}  // namespace zuv::kernel

namespace zuv::kernel {
namespace {

// A sid has one holder and an entity has one sid. Assigning a taken sid removes it from the old
// holder, and the new holder gives up the sid it had.
TEST(DocumentIds, MovingASidTakesItFromItsHolder) {
  Document doc;
  doc.register_tag({"A"}, false);
  const GroupId g = doc.insert_group_record({});
  doc.set_sid(TagPath{"B"}, 0);  // a tag rename carries the sid to the new path
  EXPECT_FALSE(doc.sid_of(TagPath{"A"}).has_value());
  EXPECT_EQ(doc.entity_of_sid(0), EntityRef{TagPath{"B"}});
  // The group moves from sid 1 to 0. Nothing inherits 1, so one entry remains whether the map is
  // read by sid or by entity.
  doc.set_sid(g, 0);
  EXPECT_FALSE(doc.sid_of(TagPath{"B"}).has_value());
  EXPECT_EQ(doc.entity_of_sid(0), EntityRef{g});
  EXPECT_FALSE(doc.entity_of_sid(1).has_value());
  EXPECT_EQ(doc.sids().size(), 1u);
  EXPECT_EQ(doc.sid_entries().size(), 1u);
}

TEST(DocumentValidate, NamesTheFirstBrokenLink) {
  // The builders capture nothing, so they convert to plain function pointers. The fault text is
  // compared in full, so changing a message means changing it here too.
  struct Case {
    const char* name;
    void (*build)(Document&);
    const char* fault;
  };
  const Case cases[] = {
      {"member whose parent is unset",
       [](Document& d) {
         const ObjectId o = d.insert_object_record(box());
         GroupRecord g;
         g.members = {NodeId{o}};
         // The group lists the object, but nobody called set_node_parent, so the object knows of
         // no parent.
         d.insert_group_record(std::move(g));
       },
       "Group(GroupId(1v1)) lists Object(ObjectId(1v1)), whose parent differs"},
      {"member listed twice",
       [](Document& d) {
         const ObjectId o = d.insert_object_record(box());
         GroupRecord g;
         g.members = {NodeId{o}};
         const GroupId a = d.insert_group_record(g);
         // The second group also disagrees with the object's parent, yet the expected message is
         // about the double listing, so that fault has to be noticed first.
         d.insert_group_record(g);
         d.set_node_parent(NodeId{o}, a);
       },
       "Object(ObjectId(1v1)) is listed by Group(GroupId(1v1)) and by Group(GroupId(2v1))"},
      {"parent that does not list its child",
       [](Document& d) {
         const GroupId g = d.insert_group_record({});
         const ObjectId o = d.insert_object_record(box());
         // The reverse of the first case: the object names the group as its parent while the
         // group's member list is empty.
         d.set_node_parent(NodeId{o}, g);
       },
       "Object(ObjectId(1v1)) is missing from its parent group's members"},
      {"definition placing itself",
       [](Document& d) {
         const ComponentId c = d.insert_component_record({});
         InstanceRecord inst;
         inst.def = c;
         // Being both an instance of c and owned by c closes the loop. The member entry added
         // afterwards keeps the ownership links consistent, so the cycle is the fault that gets
         // reported.
         inst.owner = c;
         const InstanceId i = d.insert_instance_record(inst);
         DocumentEdit::of(d).components.at_mut(c).members = {NodeId{i}};
       },
       "definition ComponentId(1v1) places itself"},
  };
  for (const Case& c : cases) {
    // A new document for each case restarts the id counters, which is why the messages can name
    // ids such as 1v1.
    Document doc;
    EXPECT_TRUE(doc.validate()) << c.name;
    c.build(doc);
    const auto valid = doc.validate();
    ASSERT_FALSE(valid) << c.name;
    EXPECT_EQ(valid.error(), c.fault) << c.name;
  }
}

}  // namespace
}  // namespace zuv::kernel
