// zuv.solid.follow_me through a Connection: faces inside a component definition are refused as
// profile and as path with the exact explanation, and a sweep answers its new object.
#include <gtest/gtest.h>

#include "api/api_helpers.hpp"
#include "api/handlers.hpp"
#include "api/ids.hpp"

namespace zuv::api {
namespace {

using testing::env;
using testing::send;

struct FollowMeTest : testing::ConnectedFixture {
  // A 4 x 3 x 0.5 slab and a circle of radius 0.25 standing square to its top loop at x = 2.
  std::pair<std::string, std::string> slab_and_circle() {
    const Json rect =
        ok("zuv.sketch.draw_rect", {{"plane", {{"ground", true}}}, {"corner_a", {0, 0, 0}}, {"corner_b", {4, 3, 0}}});
    const std::string slab = ok("zuv.solid.extrude", {{"region", rect["region_id"]}, {"distance", 0.5}})["object_id"];
    const Json circle = ok("zuv.sketch.draw_circle", {{"plane", {{"origin", {2, 0, 0.5}}, {"normal", {1, 0, 0}}}},
                                                      {"center", {2, 0, 0.5}},
                                                      {"radius", 0.25},
                                                      {"segments", 32}});
    return {slab, circle["region_id"]};
  }
};

TEST_F(FollowMeTest, SweepAnswersTheNewObjectAsOneUndoEntry) {
  const auto [slab, region] = slab_and_circle();
  const Json top = {{"object", slab}, {"at", {2, 1.5, 0.5}}};
  const std::size_t depth = ok("zuv.history.status", Json::object())["undo_depth"];
  const Json made = ok("zuv.solid.follow_me", {{"profile", region}, {"path", {{"face", top}}}});
  ASSERT_TRUE(made.contains("object_id"));
  EXPECT_NE(made["object_id"], slab);
  EXPECT_EQ(ok("zuv.history.status", Json::object())["undo_depth"], depth + 1);
  EXPECT_EQ(ok("zuv.query.entity", {{"id", made["object_id"]}})["watertight"], true);
}

TEST_F(FollowMeTest, FacesInsideADefinitionAreRefused) {
  const auto [slab, region] = slab_and_circle();
  // Move the slab into a definition, as making a component would.
  const auto entity = IdResolver(doc).resolve(slab);
  ASSERT_TRUE(entity.has_value());
  const kernel::ObjectId obj = std::get<kernel::ObjectId>(*entity);
  const kernel::ComponentId def = doc.insert_component_record(kernel::ComponentDef{{kernel::NodeId{obj}}, {}, false});
  kernel::DocumentEdit::of(doc).objects.at_mut(obj).placement = kernel::DefPlacement{def, std::nullopt};
  const Json face = {{"object", slab}, {"at", {2, 1.5, 0.5}}};
  const std::string explanation =
      "Follow Me on a face inside a component definition isn't supported yet \u2014 sweep a world object's face "
      "instead, or explode the instance first.";
  for (const Json& params : {Json{{"profile", region}, {"path", {{"face", face}}}},
                             Json{{"profile", {{"face", face}}}, {"path", {{"face", face}}}}}) {
    const Json r = call("zuv.solid.follow_me", params);
    ASSERT_TRUE(r.contains("error")) << r.dump();
    EXPECT_EQ(r["error"]["data"]["refusal"], "follow_me_in_component_unsupported");
    EXPECT_EQ(r["error"]["data"]["explanation"], explanation);
    EXPECT_EQ(r["error"]["data"]["detail"], Json::object());
  }
}

}  // namespace
}  // namespace zuv::api
