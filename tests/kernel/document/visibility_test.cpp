// The visibility rule and scene resolution: hidden groups and instances as leaves, tag paths by
// segment prefix, scenes with and without captured hidden state.
#include <gtest/gtest.h>

#include "kernel/document/document.hpp"
#include "kernel/solid_helpers.hpp"
#include "kernel/document/scenes.hpp"
#include "kernel/document/visibility.hpp"

namespace zuv::kernel {
namespace {

// A document with one loose object and one group that holds an object and an instance of a default
// component. The records go in before the group because its member list needs their ids.
// Membership is written in both directions by hand: the group lists its members, and
// set_node_parent gives each member its parent.
struct World {
  Document doc;
  ObjectId loose, inner;
  InstanceId inst;
  GroupId group;
  World() {
    loose = doc.insert_object_record(testing::make_box());
    inner = doc.insert_object_record(testing::make_box());
    const ComponentId def = doc.insert_component_record(ComponentDef{});
    InstanceRecord r;
    r.def = def;
    inst = doc.insert_instance_record(r);
    GroupRecord g;
    g.members = {inner, inst};
    group = doc.insert_group_record(g);
    doc.set_node_parent(inner, group);
    doc.set_node_parent(inst, group);
  }
};

TEST(Visibility, GroupsExpandToTheirLeaves) {
  World w;
  // The group is passed as an argument while nothing in the document is hidden yet, so the
  // expansion is checked apart from the stored hidden sets.
  EXPECT_EQ(union_hidden_leaves(w.doc, {w.group}, {}), (HiddenLeafIds{{w.inner}, {w.inst}}));
  DocumentEdit::of(w.doc).hidden_groups.insert(w.group);
  DocumentEdit::of(w.doc).hidden_objects.insert(w.loose);
  // The same hidden state is read in two ways: here the group stays one node, while
  // own_hidden_leaves replaces it with its object and its instance.
  EXPECT_EQ(user_hidden_nodes(w.doc), (std::vector<NodeId>{w.loose, w.group}));
  EXPECT_EQ(own_hidden_leaves(w.doc), (HiddenLeafIds{{w.loose, w.inner}, {w.inst}}));
}

TEST(Visibility, TagPathsHideBySegmentPrefix) {
  struct Case {
    TagPath carried, hidden;
    bool hides;
  };
  // Hiding a tag hides what lies beneath it, not its parent. "AB" starts with the letter "A" but
  // is a different segment, so it stays visible.
  const Case cases[] = {
      {{"A", "B"}, {"A"}, true}, {{"A"}, {"A", "B"}, false}, {{"AB"}, {"A"}, false}, {{"A"}, {"A"}, true}};
  for (const Case& c : cases) {
    World w;
    DocumentEdit::of(w.doc).objects.at_mut(w.loose).tags = {c.carried};
    w.doc.register_tag(c.hidden, true);
    const HiddenLeafIds leaves = own_hidden_leaves(w.doc);
    EXPECT_EQ(leaves.objects == std::vector<ObjectId>{w.loose}, c.hides) << c.carried.size() << c.hidden.size();
  }
}

TEST(Visibility, ScenesResolveAgainstTheCurrentDocument) {
  World w;
  w.doc.register_tag({"T"}, true);
  DocumentEdit::of(w.doc).objects.at_mut(w.inner).tags = {
      {"T"}};  // inside a group, but a world node: hidden by the tag
  Scene uncaptured;
  uncaptured.sid = 900;
  uncaptured.camera = CameraState{};
  Scene nodes_only;
  nodes_only.sid = 901;
  nodes_only.hidden_nodes = std::set<std::uint64_t>{*w.doc.sid_of(w.loose), 123456};
  DocumentEdit::of(w.doc).scenes = {uncaptured, nodes_only};

  EXPECT_EQ(resolve_scene(w.doc, 7).error().kind(), DocErrorKind::UnknownScene);
  const auto plain = resolve_scene(w.doc, 900);
  ASSERT_TRUE(plain);
  // No captured state leaves the optional unset, which differs from an empty set of leaves, even
  // though the document itself has a hidden tag.
  EXPECT_FALSE(plain->hidden_leaves);
  EXPECT_EQ(plain->camera, CameraState{});
  // Captured nodes (a stale sid dropped), the document's hidden tags standing in for the tags.
  const auto resolved = resolve_scene(w.doc, 901);
  ASSERT_TRUE(resolved);
  EXPECT_EQ(resolved->hidden_nodes, (std::vector<NodeId>{w.loose}));
  EXPECT_FALSE(resolved->hidden_tags);
  // The loose object comes from the captured nodes and the inner one from tag T. The instance
  // carries no tag, so it stays visible although it shares the group.
  EXPECT_EQ(resolved->hidden_leaves, (HiddenLeafIds{{w.loose, w.inner}, {}}));
}

}  // namespace
}  // namespace zuv::kernel
