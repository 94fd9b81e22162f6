// Scenes: capturing view state (parts left out keep their values), the name rule, and applying
// a scene's hidden tags, hidden nodes and section back into the document.
#include <gtest/gtest.h>

#include "kernel/document/document.hpp"
#include "kernel/solid_helpers.hpp"
#include "kernel/document/scenes.hpp"
#include "kernel/document/tags.hpp"
#include "kernel/document/visibility.hpp"

namespace zuv::kernel {
namespace {

// Tests how a scene takes the document's view state in and gives it back. Each test starts from a
// fresh document with two boxes, sets tags, hidden nodes or a section plane, captures them into a
// scene, changes the document and compares. Scenes live in an ordered list in the document's
// stores and are addressed by sid, so add() looks its scene up again and hands back a copy that
// later edits do not change. None of the scene edits here may leave an undo entry, which is why
// tests end by checking for an empty undo stack.
struct Viewed {
  Document doc;
  ObjectId a = doc.insert_object_record(testing::make_box());
  ObjectId b = doc.insert_object_record(testing::make_box());
  Scene add(SceneCapture what = {}) {
    auto sid = add_scene(doc, std::nullopt, std::nullopt, what, std::nullopt, std::nullopt);
    EXPECT_TRUE(sid.has_value());
    return *find_scene(doc, *sid);
  }
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const Scene& s : doc.stores().scenes) out.push_back(s.name);
    return out;
  }
};

TEST(Scenes, CaptureTakesOnlyTheSelectedParts) {
  Viewed v;
  // Hiding a path also registers it, so the tag has the sid that the expectation on hidden_tags
  // looks up below.
  set_tag_hidden(v.doc, {"T"}, true);
  set_node_user_hidden(v.doc, v.a, true);
  DocumentEdit::of(v.doc).section_plane = SectionPlane{{0, 0, 1}, {0, 0, 1}, true};
  Scene s;
  const CameraState cam{{1, 2, 3}, {0, 0, 0}, {0, 0, 1}, 50.0, Projection::Parallel};
  // A default SceneCapture selects all five parts, in the order camera, hidden nodes, hidden tags,
  // section, display. Camera and display flags are passed in as arguments, while the other three
  // are read from the document.
  capture_into(v.doc, s, SceneCapture{}, cam, DisplayFlags{false, true, false});
  EXPECT_EQ(s.camera, cam);
  // Scenes hold sids rather than object ids or tag paths, so the expected sets are built through
  // sid_of.
  EXPECT_EQ(s.hidden_nodes, (std::set<std::uint64_t>{*v.doc.sid_of(EntityRef{v.a})}));
  EXPECT_EQ(s.hidden_tags, (std::set<std::uint64_t>{*v.doc.sid_of(TagPath{"T"})}));
  EXPECT_EQ(s.section, SceneSection{*v.doc.stores().section_plane});
  EXPECT_EQ(s.display, (DisplayFlags{false, true, false}));

  // Re-capturing only the hidden nodes keeps everything else; a camera flag without a camera too.
  set_node_user_hidden(v.doc, v.a, false);
  DocumentEdit::of(v.doc).section_plane.reset();
  // Camera and display are selected but no value is passed, so the old camera must survive. The
  // section is not selected, so the scene keeps its plane although the document has just dropped
  // its own.
  capture_into(v.doc, s, SceneCapture{true, true, false, false, true}, std::nullopt, std::nullopt);
  EXPECT_EQ(s.camera, cam);
  EXPECT_EQ(s.hidden_nodes, std::set<std::uint64_t>{});
  EXPECT_TRUE(std::holds_alternative<SectionPlane>(s.section));
  // Only the section is selected now. With no plane in the document, the capture stores
  // SectionNone in place of the old plane, so a selected but absent section overwrites and does
  // not count as left out.
  capture_into(v.doc, s, SceneCapture{false, false, false, true, false}, std::nullopt, std::nullopt);
  EXPECT_TRUE(std::holds_alternative<SectionNone>(s.section));
  EXPECT_EQ(v.doc.stores().undo_stack.size(), 0u);
}

TEST(Scenes, NamesAreCheckedUntrimmedButMustNotBeBlank) {
  Viewed v;
  Scene s = v.add();
  ASSERT_TRUE(rename_scene(v.doc, s.sid, "Plan").has_value());
  // except is the sid of a scene whose own name does not count as taken, as in a rename to itself.
  // An empty error means the name must be accepted. "Plan " passes beside "Plan" because the
  // comparison keeps the trailing space.
  struct Case {
    const char* name;
    std::optional<std::uint64_t> except;
    std::optional<DocErrorKind> error;
  };
  const Case cases[] = {
      {"Plan", std::nullopt, DocErrorKind::DuplicateSceneName},
      {"Plan", s.sid, std::nullopt},
      {"Plan ", std::nullopt, std::nullopt},
      {"   ", std::nullopt, DocErrorKind::EmptySceneName},
      {"", std::nullopt, DocErrorKind::EmptySceneName},
      {"\xE3\x80\x80", std::nullopt, DocErrorKind::EmptySceneName},  // ideographic space
  };
  for (const Case& c : cases) {
    auto r = check_scene_name(v.doc, c.name, c.except);
    EXPECT_EQ(r.has_value(), !c.error) << c.name;
    // Both conditions are needed: a wrong outcome is already reported above, and reading the error
    // of a success or an empty expected kind would be invalid.
    if (!r && c.error) {
      EXPECT_EQ(r.error().kind(), *c.error);
    }
  }
  EXPECT_EQ(set_scene_description(v.doc, s.sid + 100, "x").error().kind(), DocErrorKind::UnknownScene);
}

TEST(Scenes, ListEditsKeepOrderAndRefuseWithoutTouchingAnything) {
  Viewed v;
  // Selects no part, so only names, order and sids matter in this test.
  const SceneCapture nothing{false, false, false, false, false};
  const auto plain = [&](std::optional<std::string> name, std::optional<std::uint64_t> after = std::nullopt) {
    return add_scene(v.doc, std::move(name), after, nothing, std::nullopt, std::nullopt);
  };
  const std::uint64_t one = *plain(std::nullopt);
  const std::uint64_t three = *plain("Scene 3");
  // A generated name skips numbers in use. With Scene 1 and Scene 3 present this one becomes Scene
  // 2, and the next becomes Scene 4. Without an after sid, a scene goes to the end of the list
  // whatever its number.
  const std::uint64_t two = *plain(std::nullopt);
  EXPECT_EQ(v.names(), (std::vector<std::string>{"Scene 1", "Scene 3", "Scene 2"}));
  EXPECT_EQ(*plain(std::nullopt), two + 1);
  EXPECT_EQ(v.names().back(), "Scene 4");

  // Refusals: the list and the sid counter stay as they were.
  const auto before = v.doc.stores().scenes;
  // Read before the refusals, so that a refused add which had already drawn a sid would show up as
  // a changed counter.
  const Sid next = v.doc.next_sid();
  EXPECT_EQ(plain("Scene 3").error().kind(), DocErrorKind::DuplicateSceneName);
  EXPECT_EQ(plain(" \t").error().kind(), DocErrorKind::EmptySceneName);
  // The name is free here, so the refusal can only come from the unknown sid to insert after.
  EXPECT_EQ(plain("Other", 9999).error().kind(), DocErrorKind::UnknownScene);
  EXPECT_EQ(rename_scene(v.doc, one, "Scene 2").error().kind(), DocErrorKind::DuplicateSceneName);
  EXPECT_EQ(rename_scene(v.doc, 9999, "Fresh").error().kind(), DocErrorKind::UnknownScene);
  EXPECT_EQ(remove_scene(v.doc, 9999).error().kind(), DocErrorKind::UnknownScene);
  EXPECT_EQ(move_scene(v.doc, 9999, 0).error().kind(), DocErrorKind::UnknownScene);
  EXPECT_EQ(recapture_scene(v.doc, 9999, SceneCapture{}, std::nullopt, std::nullopt).error().kind(),
            DocErrorKind::UnknownScene);
  EXPECT_EQ(v.doc.stores().scenes, before);
  EXPECT_EQ(v.doc.next_sid(), next);

  // After a scene, after the last one, moves to the front and past the end, a rename to itself.
  ASSERT_TRUE(plain("After one", one).has_value());
  ASSERT_TRUE(plain("Last", v.doc.stores().scenes.back().sid).has_value());
  EXPECT_EQ(v.names(), (std::vector<std::string>{"Scene 1", "After one", "Scene 3", "Scene 2", "Scene 4", "Last"}));
  ASSERT_TRUE(move_scene(v.doc, three, 0).has_value());
  // A position past the end is clamped to the last place. The list now reads Scene 3, After one,
  // Scene 2, Scene 4, Last, Scene 1, and removing Scene 2 gives the order expected below.
  ASSERT_TRUE(move_scene(v.doc, one, 1000).has_value());
  ASSERT_TRUE(rename_scene(v.doc, one, "Scene 1").has_value());
  ASSERT_TRUE(remove_scene(v.doc, two).has_value());
  EXPECT_EQ(v.names(), (std::vector<std::string>{"Scene 3", "After one", "Scene 4", "Last", "Scene 1"}));

  // A scene's sid comes from the entities' counter: the next object takes the following number.
  const Sid scene_sid = *plain(std::nullopt);
  EXPECT_EQ(v.doc.sid_of(EntityRef{v.doc.insert_object_record(testing::make_box())}), scene_sid + 1);
  EXPECT_EQ(v.doc.stores().undo_stack.size(), 0u);
}

TEST(Scenes, ApplyWritesTagsNodesAndSection) {
  Viewed v;
  set_tag_hidden(v.doc, {"T"}, true);
  set_tag_hidden(v.doc, {"U"}, false);
  // Box b is hidden only through its tag T and box a only by the user flag, so the two ways of
  // hiding can be told apart after applying.
  DocumentEdit::of(v.doc).objects.at_mut(v.b).tags = {{"T"}};
  set_node_user_hidden(v.doc, v.a, true);
  // Taken while no section plane is set, so applying it must clear the plane that is set further
  // down.
  const Scene scene = v.add();
  const Scene tags_only = v.add(SceneCapture{false, false, true, false, false});

  // Change everything, then apply: the scene's state comes back.
  set_tag_hidden(v.doc, {"T"}, false);
  set_tag_hidden(v.doc, {"U"}, true);
  set_node_user_hidden(v.doc, v.a, false);
  set_node_user_hidden(v.doc, v.b, true);
  DocumentEdit::of(v.doc).section_plane = SectionPlane{};
  auto r = apply_scene(v.doc, scene.sid);
  ASSERT_TRUE(r.has_value());
  EXPECT_TRUE(v.doc.stores().tags.at({"T"}));
  // U was hidden after the capture. Since the scene does not list it as hidden, applying shows it
  // again, so the scene decides registered tags both ways.
  EXPECT_FALSE(v.doc.stores().tags.at({"U"}));
  EXPECT_EQ(user_hidden_nodes(v.doc), std::vector<NodeId>{v.a});
  EXPECT_FALSE(v.doc.stores().section_plane.has_value());
  // The result combines both causes: a is hidden by the user flag, b by tag T.
  EXPECT_EQ(r->hidden_leaves, (HiddenLeafIds{{v.a, v.b}, {}}));

  // Tags only: the user-hidden set stays as it is now.
  set_node_user_hidden(v.doc, v.b, true);
  set_tag_hidden(v.doc, {"T"}, false);
  ASSERT_TRUE(apply_scene(v.doc, tags_only.sid).has_value());
  EXPECT_TRUE(v.doc.stores().tags.at({"T"}));
  EXPECT_EQ(user_hidden_nodes(v.doc), (std::vector<NodeId>{v.a, v.b}));

  // A node deleted since is ignored; nothing is recorded.
  DocumentEdit::of(v.doc).objects.at_mut(v.a).deleted = true;
  ASSERT_TRUE(apply_scene(v.doc, scene.sid).has_value());
  // Box b was user-hidden before this call and is not in the scene, so it is shown again, while
  // the scene's sid for the deleted a hides nothing.
  EXPECT_TRUE(user_hidden_nodes(v.doc).empty());
  EXPECT_EQ(v.doc.stores().undo_stack.size(), 0u);
  EXPECT_EQ(apply_scene(v.doc, 9999).error().kind(), DocErrorKind::UnknownScene);
}

}  // namespace
}  // namespace zuv::kernel
