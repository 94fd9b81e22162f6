// Groups nested far deeper than the call stack could descend one frame per level: the scene
// summary, copies, deletion with its undo, and a component made of them, made unique and exploded.
#include <gtest/gtest.h>

#include "api/api_helpers.hpp"
#include "api/commands/query.hpp"
#include "api/handlers.hpp"
#include "api/ids.hpp"
#include "kernel/document/grouping.hpp"

namespace zuv::api {
namespace {

// Deep enough that one call per level of any walk overflows an 8 MB stack.
constexpr std::size_t kDepth = 100'000;

struct DeepGroupsTest : testing::ConnectedFixture {
  std::string outer;  ///< the outermost group; the box is kDepth groups down

  DeepGroupsTest() {
    box(0);
    kernel::NodeId inner{doc.world_object_ids().at(0)};
    for (std::size_t i = 0; i < kDepth; ++i) {
      auto g = group_nodes(doc, {inner});
      EXPECT_TRUE(g.has_value());
      if (!g) return;
      inner = *g;
    }
    outer = *IdResolver::public_of(doc, kernel::entity_of(inner));
  }

  /// Levels of groups above the one leaf of a scene-tree node, and that leaf.
  static std::pair<std::size_t, Json> descend(const Json& node) {
    std::size_t levels = 0;
    const Json* at = &node;
    while (at->at("kind") == "group") {
      EXPECT_EQ(at->at("members").size(), 1u);
      EXPECT_EQ(at->at("bbox"), node.at("bbox"));
      at = &at->at("members").at(0);
      ++levels;
    }
    return {levels, *at};
  }
  std::size_t groups() const { return doc.group_ids().size(); }
  std::size_t objects() const { return doc.world_object_ids().size(); }
};

TEST_F(DeepGroupsTest, SceneSummaryWalksEveryLevel) {
  commands::FaceTokens tokens;
  commands::Ctx ctx(doc, host, std::nullopt, tokens);
  // Called directly: the reply's own text would be as deep as the tree.
  const auto scene = commands::query::scene(ctx, Json::object());
  ASSERT_TRUE(scene.has_value());
  const Json& tree = (*scene)["tree"];
  ASSERT_EQ(tree.size(), 1u);
  EXPECT_EQ(tree[0]["id"], outer);
  EXPECT_EQ(tree[0]["bbox"], Json::parse(R"({"max":[1.0,1.0,1.0],"min":[0.0,0.0,0.0]})"));
  const auto [levels, leaf] = descend(tree[0]);
  EXPECT_EQ(levels, kDepth);
  EXPECT_EQ(leaf["kind"], "object");
  EXPECT_EQ((*scene)["document"]["groups"], kDepth);
}

TEST_F(DeepGroupsTest, CopyDeleteUndoAndComponentsKeepEveryLevel) {
  ok("zuv.entity.move", {{"ids", {outer}}, {"translation", {2, 0, 0}}, {"copy", Json::object()}});
  EXPECT_EQ(groups(), 2 * kDepth);
  EXPECT_EQ(objects(), 2u);
  ok("zuv.entity.delete", {{"id", outer}});
  EXPECT_EQ(groups(), kDepth);
  ok("zuv.history.undo");
  EXPECT_EQ(groups(), 2 * kDepth);

  const Json made = ok("zuv.component.create", {{"members", {outer}}});
  const std::string instance = made["instance"];
  const Json unique = ok("zuv.component.make_unique", {{"instance", instance}});
  EXPECT_NE(unique["component"], made["component"]);
  const Json exploded = ok("zuv.component.explode", {{"instance", instance}});
  EXPECT_EQ(exploded["objects"].size(), 1u);
  // The copy, and the explosion's world copy of the group chain.
  EXPECT_EQ(groups(), 2 * kDepth);
  EXPECT_EQ(objects(), 2u);
  EXPECT_TRUE(doc.validate().has_value()) << doc.validate().error();
}

}  // namespace
}  // namespace zuv::api
