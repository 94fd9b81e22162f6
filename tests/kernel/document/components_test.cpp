// Component definitions: the graph's counts and depths, the kept part counts, making, placing,
// uniquing and exploding components with undo and redo, component editing sessions, and the limits
// every transaction is held to before it commits.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "kernel/doc_helpers.hpp"
#include "kernel/document/document.hpp"
#include "kernel/document/components.hpp"
#include "kernel/document/grouping.hpp"
#include "kernel/document/sessions.hpp"
#include "kernel/document/sketch_ops.hpp"
#include "kernel/history/actions.hpp"
#include "kernel/serialize/load.hpp"
#include "kernel/serialize/save.hpp"
#include "kernel/solid_helpers.hpp"

namespace zuv::kernel {
namespace {

using doctest::expect_tree_consistent;
using doctest::expect_valid;
using doctest::same_tree;
using doctest::tree_state;

/// The smallest coordinates among a solid's vertices.
Point3 lowest(const Document& doc, ObjectId o) {
  // The start value lies far above the coordinates used here, so the first vertex replaces it. A
  // solid without vertices would give it back unchanged.
  Point3 lo{1e300, 1e300, 1e300};
  for (auto [k, v] : doc.object(o)->vertices)
    lo = Point3{std::min(lo.x, v.pos.x), std::min(lo.y, v.pos.y), std::min(lo.z, v.pos.z)};
  return lo;
}

// A document with two ways to fill it. The box and definition helpers insert records directly,
// while place and make go through the real edits and report a refusal as a test failure, returning
// default ids.
struct ComponentDefs : ::testing::Test {
  Document doc;

  ObjectId box(double at, Placement where = WorldPlacement{}) {
    return doc.insert_object_record(testing::make_box({at, 0, 0}, {at + 1, 1, 1}), where);
  }
  /// A definition with `objects` own boxes and `copies` nested instances of `inner`, built
  /// directly as the loader would.
  ComponentId def_of(std::size_t objects, std::optional<ComponentId> inner = {}, std::size_t copies = 0) {
    // The definition goes in empty because its boxes and nested instances need its id as their
    // owner. The member list can be written once those records exist.
    const ComponentId d = doc.insert_component_record(ComponentDef{});
    std::vector<NodeId> members;
    for (std::size_t i = 0; i < objects; ++i) members.emplace_back(box(double(i), DefPlacement{d, std::nullopt}));
    for (std::size_t i = 0; i < copies; ++i) {
      InstanceRecord r;
      // The inner definition is read without a check, so it must be given whenever copies is above
      // zero.
      r.def = *inner;
      r.owner = d;
      members.emplace_back(doc.insert_instance_record(r));
    }
    DocumentEdit::of(doc).components.at_mut(d).members = members;
    return d;
  }
  /// `levels` definitions, each placing the one below ten times; the bottom has one object, so
  /// the top renders 10^(levels-1) parts.
  ComponentId tens(std::size_t levels) {
    // With levels = 3 the bottom holds 1 part, the middle 10 and the top 100. The loop starts at 1
    // because the bottom is already one level.
    ComponentId d = def_of(1);
    for (std::size_t i = 1; i < levels; ++i) d = def_of(0, d, 10);
    return d;
  }
  InstanceId place(ComponentId d, const Transform& pose = Transform::identity()) {
    auto r = place_instance(doc, d, pose);
    EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().debug());
    return r ? r->first : InstanceId{};
  }
  std::pair<ComponentId, InstanceId> make(std::vector<NodeId> members) {
    auto r = make_component(doc, members);
    EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().debug());
    return r ? r->first : std::pair<ComponentId, InstanceId>{};
  }
  void undo() { ASSERT_TRUE(doctest::undo_checked(doc).has_value()); }
  void redo() { ASSERT_TRUE(doctest::redo_checked(doc).has_value()); }
};

// ---- The graph --------------------------------------------------------------------------------

TEST_F(ComponentDefs, CountsAndDepthsFollowTheGraph) {
  // The outer definition counts its own box plus three copies of two, 1 + 3 * 2 = 7. An empty
  // definition adds no parts but still adds a level, so its holder has count 0 and depth 2.
  const ComponentId inner = def_of(2);
  const ComponentId outer = def_of(1, inner, 3);
  const ComponentId empty = def_of(0);
  const ComponentId holder = def_of(0, empty, 1);
  struct Case {
    ComponentId def;
    std::uint64_t count;
    std::uint32_t depth;
  };
  const Case cases[] = {{inner, 2, 1}, {outer, 7, 2}, {empty, 0, 1}, {holder, 0, 2}};
  for (const Case& c : cases) {
    // A new memo for each case makes every count start afresh instead of reusing an entry from an
    // earlier case.
    DefCountMemo memo;
    EXPECT_EQ(def_placement_count_memo(doc, c.def, memo), c.count) << c.def.debug();
    EXPECT_EQ(def_depth(doc, c.def), c.depth) << c.def.debug();
  }
  place(outer);
  EXPECT_EQ(expanded_total(doc), 7u);
  // Height looks upwards where depth looks downwards: inner has one definition above it, and outer
  // has none, its placement in the world not counting as a level.
  EXPECT_EQ(def_height(doc, inner), 1u);
  EXPECT_EQ(def_height(doc, outer), 0u);
  EXPECT_EQ(expanded_def_placements(doc, outer).size(), 7u);
}

// The instance of b inside a closes the loop, since b already places a. It is inserted directly to
// get the cycle into the document. Count and depth must then answer their caps instead of
// following the loop for ever, and the limit check must name the cycle.
TEST_F(ComponentDefs, DefinitionsPlacingEachOtherAreACycle) {
  const ComponentId a = def_of(1);
  const ComponentId b = def_of(1, a, 1);
  InstanceRecord back;
  back.def = b;
  back.owner = a;
  const InstanceId i = doc.insert_instance_record(back);
  DocumentEdit::of(doc).components.at_mut(a).members.emplace_back(i);
  DefCountMemo memo;
  EXPECT_EQ(def_placement_count_memo(doc, a, memo), kPartCountCap);
  EXPECT_EQ(def_depth(doc, b), kDepthCap);
  EXPECT_TRUE(def_reaches(doc, a, a));
  EXPECT_EQ(check_component_limits(doc).error().kind(), DocErrorKind::ComponentCycle);
}

TEST_F(ComponentDefs, KeptCountsFollowPlacementsUndoAndRedo) {
  const ComponentId d = tens(3);  // 100 parts
  for (int i = 0; i < 5; ++i) place(d);
  EXPECT_EQ(expanded_total(doc), 500u);
  undo();
  EXPECT_EQ(expanded_total(doc), 400u);
  redo();
  EXPECT_EQ(expanded_total(doc), 500u);
  // Placements folded into one transaction record are still followed.
  std::vector<ActionPtr> taken =
      DocumentEdit::of(doc).undo_stack.take_above(DocumentEdit::of(doc).undo_stack.size() - 2);
  DocumentEdit::of(doc).undo_stack.push(DocAction{action::Compound{std::move(taken), std::nullopt}});
  EXPECT_EQ(expanded_total(doc), 500u);
  // The sixth placement would bring the total to 600, and deleting it brings it back to 500.
  ASSERT_TRUE(delete_node(doc, place(d)).has_value());
  EXPECT_EQ(expanded_total(doc), 500u);
  EXPECT_TRUE(check_component_limits(doc).has_value());
}

TEST_F(ComponentDefs, BudgetRefusesThePlacementPastOneMillion) {
  const ComponentId million = tens(7);
  const ComponentId one = def_of(1);
  // Seven levels give 10^6 parts, exactly the budget, which is still accepted. One part more is
  // refused, and the limit check that follows shows the refused placement left nothing behind.
  place(million);
  EXPECT_EQ(expanded_total(doc), 1'000'000u);
  const auto placed = place_instance(doc, one, Transform::identity());
  ASSERT_FALSE(placed.has_value());
  EXPECT_EQ(placed.error().kind(), DocErrorKind::ComponentExpansionExceeded);
  EXPECT_TRUE(check_component_limits(doc).has_value());
  // Over the budget by a route that checks nothing itself: the commit check refuses it.
  InstanceRecord extra;
  extra.def = one;
  // The record has no owner, so it stands in the world and adds one part to the full million.
  doc.insert_instance_record(extra);
  const auto limits = check_component_limits(doc);
  ASSERT_FALSE(limits.has_value());
  EXPECT_EQ(limits.error().kind(), DocErrorKind::ComponentExpansionExceeded);
}

TEST_F(ComponentDefs, PlacingRefusesASingularPose) {
  const ComponentId d = def_of(1);
  // Scaling by zero flattens everything to a point and has no inverse.
  auto r = place_instance(doc, d, Transform::scale(0.0));
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(refusal_name(r.error()), "Singular");
  // No component has been given this id, so the refusal is about the definition and not the pose.
  EXPECT_EQ(place_instance(doc, ComponentId{99, 1}, Transform::identity()).error().kind(),
            DocErrorKind::UnknownComponent);
}

// ---- Making components ------------------------------------------------------------------------

TEST_F(ComponentDefs, MakingTakesTheNameOfOneMemberOrTheFirstFreeDefault) {
  // A single named member passes its name to the definition and its tags to the new instance. The
  // later pairs have no single member to name them, so they get numbered defaults.
  const ObjectId a = box(0);
  DocumentEdit::of(doc).objects.at_mut(a).name = "Seat";
  DocumentEdit::of(doc).objects.at_mut(a).tags = {TagPath{"Furniture"}};
  auto [da, ia] = make({a});
  EXPECT_EQ(doc.stores().components.at(da).name, "Seat");
  EXPECT_EQ(doc.stores().instances.at(ia).tags, std::vector<TagPath>{TagPath{"Furniture"}});
  auto [d1, i1] = make({box(2), box(4)});
  EXPECT_EQ(doc.stores().components.at(d1).name, "Component 1");
  auto [d2, i2] = make({box(6), box(8)});
  EXPECT_EQ(doc.stores().components.at(d2).name, "Component 2");
  // One part from the first component and two from each of the others: 1 + 2 + 2.
  EXPECT_EQ(expanded_total(doc), 5u);
  expect_valid(doc);
}

// The chosen members stand at positions 1 and 3 of [x, a, y, b]. The instance takes position 1,
// the first of them, and the other gap closes, giving [x, i, y].
TEST_F(ComponentDefs, MakingInsideAGroupTakesTheFirstMembersPlaceAndUndoes) {
  const ObjectId x = box(0), a = box(2), y = box(4), b = box(6);
  auto g = group_nodes(doc, {x, a, y, b});
  ASSERT_TRUE(g.has_value());
  const auto before = tree_state(doc);
  auto [d, i] = make({a, b});
  EXPECT_EQ(doc.stores().groups.at(*g).members, (std::vector<NodeId>{x, i, y}));
  EXPECT_EQ(doc.stores().components.at(d).members, (std::vector<NodeId>{a, b}));
  // The empty second field means the box sits directly in the definition, under no group there.
  EXPECT_EQ(doc.stores().objects.at(a).placement, (Placement{DefPlacement{d, std::nullopt}}));
  expect_tree_consistent(doc);
  expect_valid(doc);
  const auto made = tree_state(doc);
  undo();
  // Undo leaves the new records behind as deleted ones, so this comparison ignores them. Redo must
  // bring back the same ids, so there the states are compared whole.
  EXPECT_TRUE(same_tree(before, tree_state(doc)));
  redo();
  EXPECT_EQ(tree_state(doc), made);
}

TEST_F(ComponentDefs, MakingRefusesWhatCannotBecomeADefinition) {
  // The setup gives one deleted box, one group whose sole member is that box, and one live group.
  // Box c stays outside the groups, so a and c have different parents.
  const ObjectId a = box(0), b = box(2), c = box(4);
  auto holds_dead = group_nodes(doc, {b});
  ASSERT_TRUE(delete_node(doc, b).has_value());
  auto g = group_nodes(doc, {a});
  struct Case {
    std::vector<NodeId> members;
    DocErrorKind error;
  };
  const Case cases[] = {
      {{}, DocErrorKind::EmptyComponent},   {{*g, *g}, DocErrorKind::DuplicateMember},
      {{b}, DocErrorKind::UnknownObject},   {{*holds_dead}, DocErrorKind::EmptyComponent},
      {{a, c}, DocErrorKind::MixedParents},
  };
  for (const Case& k : cases) {
    // The undo stack's length is taken before each attempt to show that a refusal records no step.
    const std::size_t undo_len = doc.stores().undo_stack.size();
    auto r = make_component(doc, k.members);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind(), k.error);
    EXPECT_EQ(doc.stores().undo_stack.size(), undo_len);
  }
}

TEST_F(ComponentDefs, MakingRefusesTooDeepNesting) {
  ComponentId d = def_of(1);
  // One definition plus 63 wrappers gives depth 64, which can still be placed. Making a component
  // of that instance would add a 65th level and is refused.
  for (int i = 1; i < 64; ++i) d = def_of(0, d, 1);
  ASSERT_EQ(def_depth(doc, d), 64u);
  const InstanceId i = place(d);
  EXPECT_EQ(make_component(doc, {i}).error().kind(), DocErrorKind::ComponentDepthExceeded);
}

// ---- Making unique ------------------------------------------------------------------------------

TEST_F(ComponentDefs, MakeUniqueNamesTheCopyAndDropsTheLibraryDictionary) {
  // Copies of an unnamed instance take the definition's name with "Copy", numbered from 2 when
  // that is in use. A named instance instead gives its own name to the new definition and loses
  // it, so "Throne" moves from the instance to the definition.
  auto [d, i] = make({box(0)});
  DocumentEdit::of(doc).components.at_mut(d).name = "Chair";
  doc.apply_attr_set(AttrTarget::of(EntityRef{d}), "zuv.library", "source", AttrValue{std::string("catalog")});
  doc.apply_attr_set(AttrTarget::of(EntityRef{d}), "shop", "sku", AttrValue{std::int64_t{7}});
  const InstanceId j = place(d), k = place(d), named = place(d);
  DocumentEdit::of(doc).instances.at_mut(named).name = "Throne";
  struct Case {
    InstanceId instance;
    const char* name;
  };
  const Case cases[] = {{i, "Chair Copy"}, {j, "Chair Copy 2"}, {k, "Chair Copy 3"}, {named, "Throne"}};
  for (const Case& c : cases) {
    auto r = make_unique(doc, c.instance);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(doc.stores().components.at(r->first).name, c.name);
    EXPECT_EQ(doc.stores().instances.at(c.instance).def, r->first);
    EXPECT_FALSE(doc.stores().instances.at(c.instance).name.has_value());
    const AttrNamespaces* attrs = doc.attrs_of(AttrTarget::of(EntityRef{r->first}));
    ASSERT_NE(attrs, nullptr);
    // The copy drops the "zuv.library" dictionary but keeps the other attributes, here the shop's.
    EXPECT_FALSE(attrs->contains("zuv.library"));
    EXPECT_TRUE(attrs->contains("shop"));
  }
  expect_valid(doc);
  // This takes back just the last pass of the loop, the one for the named instance, which gets its
  // name and its old definition back. The total stays at four because uniquing changes which
  // definition is placed, not how many parts are shown.
  undo();
  EXPECT_EQ(doc.stores().instances.at(named).name, "Throne");
  EXPECT_EQ(doc.stores().instances.at(named).def, d);
  EXPECT_EQ(expanded_total(doc), 4u);
}

TEST_F(ComponentDefs, InstanceCopiesKeepTheHiddenStateWhenUniquingOrExplodingButNotWhenCopied) {
  const ComponentId inner = def_of(1);
  const ComponentId outer = def_of(0, inner, 1);
  // The nested instance is given a name, a pose and a hidden flag so that each can be followed
  // into the copies made below.
  const InstanceId nested = std::get<InstanceId>(doc.stores().components.at(outer).members.front());
  DocumentEdit::of(doc).instances.at_mut(nested).name = "Leg";
  DocumentEdit::of(doc).instances.at_mut(nested).pose = Transform::translation({0, 1, 0});
  DocumentEdit::of(doc).hidden_instances.insert(nested);
  const InstanceId a = place(outer), b = place(outer, Transform::translation({0, 0, 2}));

  auto uniqued = make_unique(doc, a);
  ASSERT_TRUE(uniqued.has_value());
  auto exploded = explode_instance(doc, b);
  ASSERT_TRUE(exploded.has_value()) << exploded.error().debug();
  // The source is hidden right before it is cloned, so a visible clone shows that copying leaves
  // the flag behind, not that there was none to copy.
  DocumentEdit::of(doc).hidden_instances.insert(a);
  CreatedNodes made;
  ASSERT_TRUE(clone_subtree(doc, a, std::nullopt, Transform::translation({5, 0, 0}), made).has_value());
  ASSERT_EQ(made.instances.size(), 1u);

  struct Case {
    const char* edit;
    InstanceId copy, source;
    std::optional<ComponentId> owner;
    Transform pose;
    bool hidden;
  };
  // The uniqued copy keeps the nested pose, as it stays in definition coordinates. The exploded
  // one combines it with the placement's: (0, 1, 0) and (0, 0, 2) give (0, 1, 2). The owner is the
  // new definition in the first case and nobody in the other two, which stand in the world.
  const Case cases[] = {
      {"unique", std::get<InstanceId>(doc.stores().components.at(uniqued->first).members.front()), nested,
       uniqued->first, Transform::translation({0, 1, 0}), true},
      {"explode", exploded->instances.back(), nested, std::nullopt, Transform::translation({0, 1, 2}), true},
      {"copy", made.instances.front(), a, std::nullopt, Transform::translation({5, 0, 0}), false},
  };
  for (const Case& c : cases) {
    const InstanceRecord& copy = doc.stores().instances.at(c.copy);
    const InstanceRecord& source = doc.stores().instances.at(c.source);
    EXPECT_NE(c.copy, c.source) << c.edit;
    EXPECT_EQ(copy.name, source.name) << c.edit;
    EXPECT_EQ(copy.def, source.def) << c.edit;
    EXPECT_EQ(copy.owner, c.owner) << c.edit;
    EXPECT_EQ(copy.pose, c.pose) << c.edit;
    EXPECT_EQ(doc.stores().hidden_instances.contains(c.copy), c.hidden) << c.edit;
  }
  expect_valid(doc);
}

TEST_F(ComponentDefs, GroupTreeCopiesKeepTheTreeAndMakeTheirRecordsInPreorder) {
  // A definition [G = [x, H = [y, z], w]] placed twice.
  const ObjectId x = box(0), y = box(2), z = box(4), w = box(6);
  auto h = group_nodes(doc, {y, z});
  ASSERT_TRUE(h.has_value());
  auto g = group_nodes(doc, {x, *h, w});
  ASSERT_TRUE(g.has_value());
  auto [d, first] = make({*g});
  const InstanceId second = place(d, Transform::translation({0, 3, 0}));

  // The tree under a group as text, with its objects and groups in preorder; every member names
  // the group it stands in as its parent.
  struct Tree {
    std::string text;
    std::vector<ObjectId> objects;
    std::vector<GroupId> groups;
  };
  // The inner lambda receives itself as an argument so that it can recurse. A group is recorded
  // before its members are visited, which puts the lists in preorder.
  const auto tree_of = [&](GroupId root) {
    Tree out;
    const auto walk = [&](const auto& self, GroupId at) -> void {
      out.groups.push_back(at);
      out.text += "[";
      for (const NodeId& m : doc.stores().groups.at(at).members) {
        EXPECT_EQ(doc.node_parent(m), at);
        if (const auto* o = std::get_if<ObjectId>(&m)) {
          out.text += "o";
          out.objects.push_back(*o);
        } else {
          // Whatever is not an object is taken to be a group; an instance among the members would
          // make std::get throw.
          self(self, std::get<GroupId>(m));
        }
      }
      out.text += "]";
    };
    walk(walk, root);
    return out;
  };
  const Tree source = tree_of(*g);
  // Box x gives "o", the inner group gives "[oo]" and w gives the last "o", all inside the outer
  // brackets.
  ASSERT_EQ(source.text, "[o[oo]o]");

  // The three ways of copying a group tree run on the same source: uniquing one placement,
  // exploding the other, and cloning the group itself.
  auto uniqued = make_unique(doc, first);
  ASSERT_TRUE(uniqued.has_value());
  auto exploded = explode_instance(doc, second);
  ASSERT_TRUE(exploded.has_value()) << exploded.error().debug();
  CreatedNodes made;
  auto cloned = clone_subtree(doc, *g, std::nullopt, Transform::translation({5, 0, 0}), made);
  ASSERT_TRUE(cloned.has_value());

  struct Case {
    const char* edit;
    GroupId top;
  };
  const Case cases[] = {
      {"unique", std::get<GroupId>(doc.stores().components.at(uniqued->first).members.front())},
      {"explode", exploded->groups.front()},
      {"copy", std::get<GroupId>(*cloned)},
  };
  for (const Case& c : cases) {
    const Tree copy = tree_of(c.top);
    EXPECT_EQ(copy.text, source.text) << c.edit;
    // New records get rising ids, so a preorder list that is already sorted shows that they were
    // also made in preorder.
    EXPECT_TRUE(std::is_sorted(copy.objects.begin(), copy.objects.end())) << c.edit;
    EXPECT_TRUE(std::is_sorted(copy.groups.begin(), copy.groups.end())) << c.edit;
    // In the source w was made last, so a first copied object above it means the copy shares no
    // object with its source.
    EXPECT_GT(copy.objects.front(), source.objects.back()) << c.edit;
    EXPECT_GT(copy.groups.front(), source.groups.back()) << c.edit;
  }
  // The list handed back to the caller must hold the same ids in the same preorder, with nothing
  // extra.
  EXPECT_EQ(made.groups, tree_of(std::get<GroupId>(*cloned)).groups);
  EXPECT_EQ(made.objects, tree_of(std::get<GroupId>(*cloned)).objects);
  expect_valid(doc);
}

// ---- Exploding -----------------------------------------------------------------------------------

TEST_F(ComponentDefs, ExplodeCopiesThroughThePoseAndUndoRedoKeepIds) {
  auto [d, first] = make({box(0)});
  DocumentEdit::of(doc).components.at_mut(d).name = "Block";
  const InstanceId i = place(d, Transform::translation({1, 2, 3}));
  // The definition has a single member, so the object made by exploding takes the instance's name,
  // "Corner", and not the definition's.
  DocumentEdit::of(doc).instances.at_mut(i).name = "Corner";
  // Grouping the instance first lets the test see that the exploded object takes over its place,
  // at the front of the list before the other instance.
  auto g = group_nodes(doc, {i, first});
  ASSERT_TRUE(g.has_value());
  auto r = explode_instance(doc, i);
  ASSERT_TRUE(r.has_value()) << r.error().debug();
  ASSERT_EQ(r->objects.size(), 1u);
  const ObjectId o = r->objects.front();
  EXPECT_EQ(doc.stores().objects.at(o).name, "Corner");
  EXPECT_EQ(doc.stores().groups.at(*g).members, (std::vector<NodeId>{o, first}));
  EXPECT_EQ(doc.stores().objects.at(o).parent(), g);
  // The box starts at z = 0 and the pose moves it up by 3.
  EXPECT_NEAR(lowest(doc, o).z, 3.0, 1e-12);
  expect_tree_consistent(doc);
  const auto exploded = tree_state(doc);
  undo();
  // Undo must revive the old instance in its old slot. After redo the whole tree is compared, ids
  // included, so the object has to come back under the same id.
  EXPECT_EQ(doc.stores().groups.at(*g).members, (std::vector<NodeId>{i, first}));
  EXPECT_FALSE(doc.stores().instances.at(i).deleted);
  redo();
  EXPECT_EQ(tree_state(doc), exploded);
  EXPECT_EQ(doc.stores().components.at(d).deleted, false);
}

// A mirrored pose is refused outright. A stretched one is refused when the definition has a
// sketch: the same pose, 2 along x, goes through in a copy of the document without one.
TEST_F(ComponentDefs, ExplodeRefusesMirrorsAndStretchedSketches) {
  auto [d, i] = make({box(0)});
  DocumentEdit::of(doc).instances.at_mut(i).pose = Transform::diagonal(-1, 1, 1);
  EXPECT_EQ(explode_instance(doc, i).error().kind(), DocErrorKind::CannotExplodeReflected);
  DocumentEdit::of(doc).instances.at_mut(i).pose = Transform::diagonal(2, 1, 1);
  // The successful explode runs on a clone, which leaves the instance in the original for the
  // refusal below.
  Document stretched = doc.clone();
  EXPECT_TRUE(explode_instance(stretched, i).has_value());
  const SketchId s = doc.insert_sketch_record(Sketch::on_plane(doctest::kXY));
  DocumentEdit::of(doc).def_sketches[s] = d;
  EXPECT_EQ(explode_instance(doc, i).error().kind(), DocErrorKind::CannotExplodeNonUniformScale);
}

// ---- Component editing sessions ---------------------------------------------------------------

struct ComponentSession : ComponentDefs {
  // The boxes are made by member initialisers, which run after the base class has built the
  // document. The component has to wait for SetUp, which also places it a second time, 5 along y,
  // so world and definition coordinates differ there.
  ObjectId a = box(0), b = box(2);
  ComponentId d;
  InstanceId first, second;

  void SetUp() override {
    std::tie(d, first) = make({a, b});
    second = place(d, Transform::translation({0, 5, 0}));
  }
  void open(InstanceId i) {
    auto r = open_explode_session(doc, i);
    ASSERT_TRUE(r.has_value()) << r.error().debug();
  }
  void close() {
    auto r = exit_session(doc);
    ASSERT_TRUE(r.has_value()) << r.error().debug();
  }
  // Draws a unit square in world coordinates while a session is open, checks that its sketch falls
  // within the session, and extrudes it by 1. The caller must open the session first.
  ObjectId extrude_new() {
    const SketchId s = doctest::draw_fresh(doc, doctest::rect(10, 10, 11, 11));
    EXPECT_TRUE(explode_scope_sketch(doc, s).has_value());
    auto made = extrude_region(doc, s, doctest::only_region(doc, s), 1.0);
    EXPECT_TRUE(made.has_value());
    return made ? made->first : ObjectId{};
  }
};

TEST_F(ComponentSession, OpeningMovesPartsIntoTheWorldAndClosingRestoresThemExactly) {
  // The solid is copied before opening because the session moves it. After closing, the whole
  // object must be equal, not merely near, so a rounding error from moving it there and back would
  // show.
  const Object before = *doc.object(a);
  open(second);
  EXPECT_TRUE(doc.stores().objects.at(a).in_world());
  // The box is at y = 0 in the definition, and the opened placement's pose adds 5.
  EXPECT_NEAR(lowest(doc, a).y, 5.0, 1e-12);
  // Opening one placement takes both out of the world, since their shared parts now stand there
  // directly.
  EXPECT_TRUE(doc.stores().instances.at(first).deleted);
  EXPECT_TRUE(doc.stores().instances.at(second).deleted);
  EXPECT_TRUE(expanded_def_placements(doc, d).empty());  // on loan: its parts stand in the world
  EXPECT_TRUE(explode_scope_object(doc, a).has_value());
  // A box inserted straight into the world does not belong to the session. Making a component and
  // opening a second session are refused with the same kind.
  EXPECT_EQ(explode_scope_object(doc, box(20)).error().kind(), DocErrorKind::ExplodeSessionScope);
  EXPECT_EQ(make_component(doc, {a}).error().kind(), DocErrorKind::ExplodeSessionScope);
  EXPECT_EQ(open_explode_session(doc, first).error().kind(), DocErrorKind::ExplodeSessionScope);
  close();
  EXPECT_TRUE(*doc.object(a) == before);
  EXPECT_EQ(doc.stores().objects.at(a).placement, (Placement{DefPlacement{d, std::nullopt}}));
  EXPECT_FALSE(doc.stores().instances.at(first).deleted);
  expect_valid(doc);
}

TEST_F(ComponentSession, ANewSolidJoinsTheDefinitionInItsCoordinates) {
  open(second);
  const ObjectId made = extrude_new();
  close();
  EXPECT_EQ(doc.stores().components.at(d).members, (std::vector<NodeId>{a, b, made}));
  EXPECT_NEAR(lowest(doc, made).y, 5.0, 1e-12);  // 10 in the world, less the pose's 5
  // The definition now has three parts and is placed twice, 3 * 2 = 6.
  EXPECT_EQ(expanded_total(doc), 6u);
  DefCountMemo memo;
  EXPECT_EQ(def_placement_count_memo(doc, d, memo), 3u);
  expect_valid(doc);
  undo();  // the close: the session is open again with its first snapshots
  ASSERT_EQ(doc.stores().sessions.size(), 1u);
  // Undoing the close puts the new solid back into the world, where it stood while the session was
  // open.
  EXPECT_TRUE(doc.stores().objects.at(made).in_world());
  while (!doc.stores().sessions.empty()) undo();  // the solid, its sketch, then the opening
  // Once the opening is undone too, the definition has its first two members again. Redoing
  // everything must then give the same three-member list, with the new solid under its old id.
  EXPECT_EQ(doc.stores().components.at(d).members, (std::vector<NodeId>{a, b}));
  EXPECT_FALSE(doc.stores().instances.at(second).deleted);
  while (!doc.stores().redo_stack.empty()) redo();
  EXPECT_TRUE(doc.stores().sessions.empty());
  EXPECT_EQ(doc.stores().components.at(d).members, (std::vector<NodeId>{a, b, made}));
  expect_valid(doc);
}

TEST_F(ComponentSession, TheCopyClosedForSavingCountsItsPartsAfresh) {
  open(second);
  extrude_new();
  EXPECT_EQ(expanded_total(doc), 0u);  // both placements are hidden while the definition is on loan
  // Closes a copy and leaves the session in the document itself open, which is why it can still be
  // closed below. The copy must not carry over the total of 0; it counts three parts in two
  // placements.
  const Document closed = session_closed(doc);
  EXPECT_EQ(expanded_total(closed), 6u);
  EXPECT_TRUE(check_component_limits(closed).has_value());
  close();
  EXPECT_EQ(expanded_total(doc), 6u);
}

TEST_F(ComponentSession, OpeningRefusesWhatItCannotEdit) {
  // A pose that stretches one axis is refused for the instance being opened. It is then reset so
  // that the next refusal can have just one cause.
  DocumentEdit::of(doc).instances.at_mut(second).pose = Transform::diagonal(1, 2, 1);
  EXPECT_EQ(open_explode_session(doc, second).error().kind(), DocErrorKind::ExplodeSessionPoseUnsupported);
  DocumentEdit::of(doc).instances.at_mut(second).pose = Transform::identity();
  auto g = group_nodes(doc, {second});
  ASSERT_TRUE(g.has_value());
  // The instance being opened is not the grouped one: a grouped placement elsewhere in the world
  // is enough to refuse the session.
  EXPECT_EQ(open_explode_session(doc, first).error().kind(), DocErrorKind::ExplodeSessionGroupedInstance);
}

TEST_F(ComponentSession, EmptyingTheDefinitionDeletesItAndTheDocumentStillSaves) {
  // The definition also owns a sketch, so the test shows that losing its last solids takes the
  // sketch out of the saved document as well.
  const SketchId s = doc.insert_sketch_record(Sketch::on_plane(doctest::kXY));
  DocumentEdit::of(doc).def_sketches[s] = d;
  open(first);
  ASSERT_TRUE(delete_node(doc, a).has_value());
  ASSERT_TRUE(delete_node(doc, b).has_value());
  close();
  EXPECT_TRUE(doc.stores().components.at(d).deleted);
  // This placement was never opened, but it cannot outlive its definition.
  EXPECT_TRUE(doc.stores().instances.at(second).deleted);
  EXPECT_TRUE(check_component_limits(doc).has_value());
  auto bytes = save_document(doc);
  ASSERT_TRUE(bytes.has_value());
  auto loaded = load_document(*bytes);
  ASSERT_TRUE(loaded.has_value()) << loaded.error().message();
  // The reloaded document has neither the sketch nor the component, so no leftover of the deleted
  // definition comes back.
  EXPECT_TRUE(loaded->sketch_ids().empty());
  EXPECT_TRUE(loaded->component_ids().empty());
}

TEST_F(ComponentSession, ExplodingOneOfItsGroupsKeepsTheMembersInTheDefinition) {
  // A definition [G = [x, y]] placed twice.
  const ObjectId x = box(0), y = box(2);
  auto g = group_nodes(doc, {x, y});
  ASSERT_TRUE(g.has_value());
  auto [gd, gi] = make({*g});
  place(gd, Transform::translation({0, 3, 0}));
  open(gi);
  // Dissolving the group during the session leaves x and y without a parent group. On closing they
  // must become direct members of the definition, in order, instead of staying behind in the
  // world.
  ASSERT_TRUE(explode_group(doc, *g).has_value());
  close();
  EXPECT_EQ(doc.stores().components.at(gd).members, (std::vector<NodeId>{x, y}));
  DefCountMemo memo;
  EXPECT_EQ(def_placement_count_memo(doc, gd, memo), 2u);
  expect_valid(doc);
  auto bytes = save_document(doc);
  ASSERT_TRUE(bytes.has_value());
  EXPECT_TRUE(load_document(*bytes).has_value());
}

TEST_F(ComponentSession, ClosingCountsNestedInstancesOnce) {
  // The definition holds 600,001 parts through a nested instance; the world shows it once.
  const ComponentId big = def_of(0, tens(6), 6);  // 600,000 parts
  Document& d2 = doc;
  const ComponentId outer = d2.insert_component_record(ComponentDef{});
  InstanceRecord nested;
  nested.def = big;
  nested.owner = outer;
  const InstanceId n = d2.insert_instance_record(nested);
  // The single box beside the nested instance brings the definition to 600,001 parts.
  DocumentEdit::of(d2).components.at_mut(outer).members = {box(30, DefPlacement{outer, std::nullopt}), n};
  // The fixture's own two placements are deleted so that the total comes from the large definition
  // alone.
  ASSERT_TRUE(delete_node(doc, first).has_value());
  ASSERT_TRUE(delete_node(doc, second).has_value());
  const InstanceId shown = place(outer);
  EXPECT_EQ(expanded_total(doc), 600'001u);
  open(shown);
  // Counting the nested parts twice at this point would give over 1.2 million, past the budget of
  // one million, and the close would be refused.
  close();
  EXPECT_EQ(expanded_total(doc), 600'001u);
}

TEST_F(ComponentSession, PlacingAnyDefinitionOnLoanIsACycle) {
  // A group session inside the component session still lands placements in the definition.
  const ObjectId x = box(0);
  auto g = group_nodes(doc, {x});
  ASSERT_TRUE(g.has_value());
  auto [gd, gi] = make({*g});
  open(gi);
  // The group session now lies inside the component session, so a check that looked at the
  // innermost session alone would miss the definition on loan.
  ASSERT_TRUE(enter_group(doc, *g).has_value());
  // A placement made now would end up inside gd itself, so gd cannot be placed, while the
  // fixture's other definition, which is not on loan, can.
  EXPECT_EQ(place_instance(doc, gd, Transform::identity()).error().kind(), DocErrorKind::ComponentCycle);
  EXPECT_TRUE(place_instance(doc, d, Transform::identity()).has_value());
}

}  // namespace
}  // namespace zuv::kernel
