// Tags: assigning, deleting and renaming paths with everything under them, identities (sids,
// hidden flags, attributes) carried through rename and undo, and the hidden-state sid lists.
#include <gtest/gtest.h>

#include "kernel/doc_helpers.hpp"
#include "kernel/document/document.hpp"
#include "kernel/solid_helpers.hpp"
#include "kernel/document/tags.hpp"
#include "kernel/document/visibility.hpp"

namespace zuv::kernel {
namespace {

// Tests the four places that hold a tag: the registry from path to hidden flag, the path's sid,
// its attributes, and the ordered path list on each object. Assigning touches only an object's
// list, while deleting and renaming must change all four together for a path and everything below
// it, as one undo entry. The tests therefore set up these places, run one operation, and step
// through undo and redo. In between, this helper runs the document's own invariant check, and a
// failure is reported without ending the test.
void expect_valid(const Document& doc) {
  if (auto ok = doc.validate(); !ok) ADD_FAILURE() << "document invariant: " << ok.error();
}

// Builds the whole attribute store expected for a tag that had the single key k set in
// com.example, so a comparison also catches stray keys or namespaces.
AttrNamespaces dict(std::string value) { return {{"com.example", {{"k", AttrValue(std::move(value))}}}}; }

// Inserting the boxes records nothing, so depth() starts at 0 and tests can compare it with
// absolute numbers. tags_of returns a copy of the object's list in its stored order.
struct Tagged {
  Document doc;
  ObjectId a = doc.insert_object_record(testing::make_box());
  ObjectId b = doc.insert_object_record(testing::make_box());
  std::size_t depth() const { return doc.stores().undo_stack.size(); }
  std::vector<TagPath> tags_of(ObjectId o) const { return doc.stores().objects.at(o).tags; }
};

TEST(Tags, AssignAppendsRemovesFirstAndRecordsOnlyChanges) {
  Tagged t;
  struct Case {
    TagPath path;
    bool remove;
    std::vector<TagPath> after;
    bool records;
  };
  // The rows run in sequence on the same object, so each expected list builds on the row before,
  // and their order matters. records tells whether the call must add an undo entry; a call that
  // changes nothing must not.
  const Case cases[] = {
      {{"A", "B"}, false, {{"A", "B"}}, true},    {{"C"}, false, {{"A", "B"}, {"C"}}, true},
      {{"C"}, false, {{"A", "B"}, {"C"}}, false},  // already carried
      {{"A"}, true, {{"A", "B"}, {"C"}}, false},   // removing A leaves A/B alone
      {{"A", "B"}, true, {{"C"}}, true},
  };
  for (const Case& c : cases) {
    const std::size_t depth = t.depth();
    ASSERT_TRUE(assign_tag(t.doc, t.a, c.path, c.remove).has_value());
    EXPECT_EQ(t.tags_of(t.a), c.after);
    EXPECT_EQ(t.depth(), depth + (c.records ? 1 : 0));
  }
  EXPECT_TRUE(t.doc.stores().tags.empty()) << "assignment does not register";
  // Sets the deleted flag directly, without an undo entry. The undo below therefore reverts the
  // last recorded assignment, the removal of A/B, and must put that path back in front of C rather
  // than at the end.
  DocumentEdit::of(t.doc).objects.at_mut(t.b).deleted = true;
  EXPECT_EQ(assign_tag(t.doc, t.b, {"A"}, false).error().kind(), DocErrorKind::UnknownObject);
  ASSERT_TRUE(doctest::undo_checked(t.doc).has_value());
  EXPECT_EQ(t.tags_of(t.a), (std::vector<TagPath>{{"A", "B"}, {"C"}}));
}

TEST(Tags, DeleteTakesTheSubtreeAndUndoBringsBackEveryIdentity) {
  Tagged t;
  t.doc.register_tag({"A"}, true);
  t.doc.register_tag({"A", "B"}, false);
  // AB shares its first letter with A but is a separate path. It must survive, which shows that
  // the subtree is matched by whole path elements and not by text.
  t.doc.register_tag({"AB"}, false);
  const Sid sid_a = *t.doc.sid_of(TagPath{"A"});
  const Sid sid_ab = *t.doc.sid_of(TagPath{"A", "B"});
  t.doc.apply_attr_set(AttrTarget::of(TagPath{"A"}), "com.example", "k", AttrValue(std::string("v")));
  // A/B/C is carried by the object but never registered. It still lies under A, so the deletion
  // has to strip it too.
  DocumentEdit::of(t.doc).objects.at_mut(t.a).tags = {{"X"}, {"A", "B", "C"}, {"AB"}, {"A"}};

  const DocChange change = delete_tag(t.doc, {"A"});
  EXPECT_EQ(change.objects, std::vector<ObjectId>{t.a});
  EXPECT_EQ(t.doc.stores().tags.size(), 1u);
  EXPECT_TRUE(t.doc.stores().tags.contains(TagPath{"AB"}));
  EXPECT_EQ(t.tags_of(t.a), (std::vector<TagPath>{{"X"}, {"AB"}}));
  EXPECT_FALSE(t.doc.sid_of(TagPath{"A"}));
  EXPECT_EQ(t.doc.attrs_of(AttrTarget::of(TagPath{"A"})), nullptr);
  expect_valid(t.doc);

  ASSERT_TRUE(doctest::undo_checked(t.doc).has_value());
  EXPECT_EQ(t.doc.stores().tags.at({"A"}), true);
  // Undo must restore the old sid, not draw a new one, since scenes refer to hidden tags by sid.
  EXPECT_EQ(t.doc.sid_of(TagPath{"A"}), sid_a);
  EXPECT_EQ(t.doc.sid_of(TagPath{"A", "B"}), sid_ab);
  ASSERT_NE(t.doc.attrs_of(AttrTarget::of(TagPath{"A"})), nullptr);
  EXPECT_EQ(*t.doc.attrs_of(AttrTarget::of(TagPath{"A"})), dict("v"));
  // The three removed paths return to their old places between and after the ones that stayed, not
  // at the end of the list.
  EXPECT_EQ(t.tags_of(t.a), (std::vector<TagPath>{{"X"}, {"A", "B", "C"}, {"AB"}, {"A"}}));
  expect_valid(t.doc);

  ASSERT_TRUE(doctest::redo_checked(t.doc).has_value());
  EXPECT_FALSE(t.doc.stores().tags.contains(TagPath{"A"}));
  EXPECT_FALSE(t.doc.sid_of(TagPath{"A"}));
  EXPECT_EQ(t.doc.attrs_of(AttrTarget::of(TagPath{"A"})), nullptr);

  // A path registered again in the meantime keeps its new registration through the undo.
  t.doc.register_tag({"A"}, false);
  const Sid fresh = *t.doc.sid_of(TagPath{"A"});
  ASSERT_TRUE(doctest::undo_checked(t.doc).has_value());
  EXPECT_EQ(t.doc.sid_of(TagPath{"A"}), fresh);
  EXPECT_EQ(t.doc.stores().tags.at({"A"}), false);
  // Only A was registered again, so A/B still gets its old sid back: the undo decides path by
  // path.
  EXPECT_EQ(t.doc.sid_of(TagPath{"A", "B"}), sid_ab);
  expect_valid(t.doc);
}

TEST(Tags, DeletingNothingRecordsNothing) {
  Tagged t;
  const DocChange c = delete_tag(t.doc, {"Nope"});
  EXPECT_TRUE(c.objects.empty());
  EXPECT_EQ(t.depth(), 0u);
}

TEST(Tags, RenameRefusals) {
  struct Case {
    TagPath from, to;
    std::optional<DocErrorKind> error;
  };
  // A itself is not registered in these rows, only A/C, so a rename works on a prefix that exists
  // just through its children. Moving A below itself, to an empty path or to a path with a blank
  // element is refused.
  const Case cases[] = {
      {{"A"}, {"A", "X"}, DocErrorKind::InvalidTagPath},
      {{"A"}, {" "}, DocErrorKind::InvalidTagPath},
      {{"A"}, {"B", "\xC2\xA0\t"}, DocErrorKind::InvalidTagPath},  // no-break space and tab
      {{"A"}, {}, DocErrorKind::InvalidTagPath},
      {{"A"}, {"B"}, DocErrorKind::DuplicateTag},  // A/C would land on the registered B/C
      {{"A"}, {"A"}, std::nullopt},
      {{"A"}, {"D"}, std::nullopt},
  };
  for (const Case& c : cases) {
    // A new document for each row keeps the expected depth at 0 or 1, whatever earlier rows did.
    Tagged t;
    t.doc.register_tag({"A", "C"}, false);
    t.doc.register_tag({"B", "C"}, false);
    const auto before = t.doc.stores().tags;
    auto r = rename_tag(t.doc, c.from, c.to);
    if (c.error) {
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error().kind(), *c.error);
      EXPECT_EQ(t.doc.stores().tags, before);
    } else {
      EXPECT_TRUE(r.has_value());
    }
    // Only the move to D changes anything. Renaming A to itself succeeds but records nothing, like
    // the refusals.
    EXPECT_EQ(t.depth(), c.to == TagPath{"D"} ? 1u : 0u);
  }
  // A path that only a node carries counts as known.
  Tagged t;
  t.doc.register_tag({"A", "X"}, false);
  // B/X is written straight into the object's list and stays unregistered, yet moving A/X onto it
  // would merge two different tags.
  DocumentEdit::of(t.doc).objects.at_mut(t.b).tags = {{"B", "X"}};
  EXPECT_EQ(rename_tag(t.doc, {"A"}, {"B"}).error().kind(), DocErrorKind::DuplicateTag);
}

TEST(Tags, RenameKeepsIdentitiesAndUndoPutsThemBack) {
  Tagged t;
  t.doc.register_tag({"A"}, true);
  t.doc.register_tag({"A", "X"}, false);
  const Sid sid_a = *t.doc.sid_of(TagPath{"A"});
  const Sid sid_ax = *t.doc.sid_of(TagPath{"A", "X"});
  t.doc.apply_attr_set(AttrTarget::of(TagPath{"A"}), "com.example", "k", AttrValue(std::string("v")));
  DocumentEdit::of(t.doc).objects.at_mut(t.a).tags = {{"Q"}, {"A", "X"}, {"A"}};

  const auto change = rename_tag(t.doc, {"A"}, {"B"});
  ASSERT_TRUE(change.has_value());
  EXPECT_EQ(change->objects, std::vector<ObjectId>{t.a});
  // The sid moves with the tag to its new path, so whatever refers to the tag by sid still finds
  // it after the rename.
  EXPECT_EQ(t.doc.sid_of(TagPath{"B"}), sid_a);
  EXPECT_EQ(t.doc.sid_of(TagPath{"B", "X"}), sid_ax);
  EXPECT_EQ(t.doc.stores().tags.at({"B"}), true);
  EXPECT_EQ(*t.doc.attrs_of(AttrTarget::of(TagPath{"B"})), dict("v"));
  EXPECT_EQ(t.tags_of(t.a), (std::vector<TagPath>{{"Q"}, {"B", "X"}, {"B"}}));
  expect_valid(t.doc);

  ASSERT_TRUE(doctest::undo_checked(t.doc).has_value());
  EXPECT_EQ(t.doc.sid_of(TagPath{"A"}), sid_a);
  EXPECT_EQ(t.doc.sid_of(TagPath{"A", "X"}), sid_ax);
  EXPECT_FALSE(t.doc.stores().tags.contains(TagPath{"B"}));
  EXPECT_EQ(*t.doc.attrs_of(AttrTarget::of(TagPath{"A"})), dict("v"));
  EXPECT_EQ(t.tags_of(t.a), (std::vector<TagPath>{{"Q"}, {"A", "X"}, {"A"}}));
  expect_valid(t.doc);
  ASSERT_TRUE(doctest::redo_checked(t.doc).has_value());
  EXPECT_EQ(t.doc.sid_of(TagPath{"B", "X"}), sid_ax);
}

TEST(Tags, RenameToAShorterPrefixLandsEveryTagOnItsOwnTarget) {
  // [A,B] → [A] moves [A,B,B,C] onto [A,B,C] and [A,B,C] onto [A,C]: in registry order the
  // first would land on the second before it left.
  Tagged t;
  const std::vector<TagPath> paths = {{"A", "B"}, {"A", "B", "B"}, {"A", "B", "B", "C"}, {"A", "B", "C"}};
  std::map<TagPath, Sid> sids;
  for (const TagPath& p : paths) {
    // The paths of three elements are hidden, the other two visible. Where one path lands on
    // another's old place the flags differ for A/B/B/C onto A/B/C, so a tag that was overwritten
    // or left behind shows up.
    t.doc.register_tag(p, p.size() == 3);
    sids[p] = *t.doc.sid_of(p);
  }
  DocumentEdit::of(t.doc).objects.at_mut(t.a).tags = {{"A", "B", "B"}, {"A", "B"}};
  // Some targets, such as A/B, are registered at this point, but they are themselves being moved
  // away, so they must not count as duplicates.
  ASSERT_TRUE(rename_tag(t.doc, {"A", "B"}, {"A"}).has_value());
  for (const TagPath& p : paths) {
    TagPath target = {"A"};
    // Drops the two replaced elements and keeps the rest: A/B/B/C becomes A followed by B/C, and
    // A/B becomes just A.
    target.insert(target.end(), p.begin() + 2, p.end());
    EXPECT_EQ(t.doc.sid_of(target), sids[p]) << target.size();
    EXPECT_EQ(t.doc.stores().tags.at(target), p.size() == 3);
  }
  // Four tags in, four out: two tags landing on one path would lower the count.
  EXPECT_EQ(t.doc.stores().tags.size(), paths.size());
  EXPECT_EQ(t.tags_of(t.a), (std::vector<TagPath>{{"A", "B"}, {"A"}}));
  expect_valid(t.doc);
  ASSERT_TRUE(doctest::undo_checked(t.doc).has_value());
  for (const TagPath& p : paths) EXPECT_EQ(t.doc.sid_of(p), sids[p]);
  EXPECT_EQ(t.doc.stores().tags.size(), paths.size());
  expect_valid(t.doc);
}

TEST(Tags, HiddenStateSids) {
  Tagged t;
  set_tag_hidden(t.doc, {"T"}, true);
  // Setting a path to visible registers it as well, so the registry holds T and U, but only T is
  // listed as hidden.
  set_tag_hidden(t.doc, {"U"}, false);
  set_tag_hidden(t.doc, {}, true);  // ignored
  EXPECT_EQ(t.doc.stores().tags.size(), 2u);
  EXPECT_EQ(hidden_tag_sids(t.doc), std::vector<Sid>{*t.doc.sid_of(TagPath{"T"})});
  set_node_user_hidden(t.doc, t.a, true);
  set_node_user_hidden(t.doc, t.b, true);
  DocumentEdit::of(t.doc).objects.at_mut(t.b).deleted = true;
  // Box b still had its user flag set when it was deleted, and the list must leave out the sids of
  // deleted nodes.
  EXPECT_EQ(hidden_node_sids(t.doc), std::vector<Sid>{*t.doc.sid_of(EntityRef{t.a})});
  set_node_user_hidden(t.doc, t.a, false);
  EXPECT_FALSE(node_user_hidden(t.doc, t.a));
  EXPECT_EQ(t.depth(), 0u);
}

}  // namespace
}  // namespace zuv::kernel
