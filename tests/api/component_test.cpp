// Component commands driven through a Connection: pose reading, refusal codes, and the limits a
// transaction is held to before it commits.
#include <gtest/gtest.h>

#include "api/api_helpers.hpp"
#include "api/commands/component.hpp"
#include "api/handlers.hpp"
#include "kernel/document/document.hpp"
#include "kernel/document/components.hpp"

namespace zuv::api {
namespace {

using testing::env;
using testing::send;

// Hands each pose straight to parse_pose, with no connection between. The rows settle acceptance
// or the exact message; the numbers that come out of an accepted pose are checked after the loop.
TEST(ComponentPose, ReadsEveryFormAndNamesEveryFault) {
  struct Case {
    const char* pose;
    const char* error;  // null: accepted
  };
  // The 11-number row fails on its count. The next one has 12 entries, so it passes the count and
  // fails on the string "3". An unknown key beside "translation" is ignored, while an object
  // without "translation" gets the same message as a plain string.
  const Case cases[] = {
      {"null", nullptr},
      {"[1,0,0,1, 0,1,0,2, 0,0,1,3]", nullptr},
      {R"({"translation":[1,2,3],"note":"ignored"})", nullptr},
      {"[1,0,0,1, 0,1,0,2, 0,0,1]", "pose array must hold 12 row-major affine numbers"},
      {R"([1,0,0,1, 0,1,0,2, 0,0,1,"3"])", "pose components must be finite numbers"},
      {R"("up")", "pose must be a 12-number affine array or {\"translation\": [x,y,z]}"},
      {R"({"rotation":[0,0,1]})", "pose must be a 12-number affine array or {\"translation\": [x,y,z]}"},
  };
  for (const Case& c : cases) {
    auto p = commands::component::parse_pose(Json::parse(c.pose));
    if (!c.error) {
      ASSERT_TRUE(p.has_value()) << c.pose;
      continue;
    }
    ASSERT_FALSE(p.has_value()) << c.pose;
    EXPECT_EQ(p.error().message, c.error) << c.pose;
  }
  // Row-major rows of four put the translation at entries 3, 7 and 11, here 1, 2 and 3.
  const auto t = commands::component::parse_pose(Json::parse("[1,0,0,1, 0,1,0,2, 0,0,1,3]"));
  EXPECT_EQ(t->t, (kernel::Vec3{1, 2, 3}));
  EXPECT_EQ(commands::component::parse_pose(Json::parse(R"({"translation":[4,5,6]})"))->t, (kernel::Vec3{4, 5, 6}));
}

struct ComponentCommands : testing::ConnectedFixture {};

// All the steps share one document, so the definition and instance made first must survive every
// refusal: the last step still works on them.
TEST_F(ComponentCommands, RefusalsCarryTheirCodes) {
  const Json made = ok("zuv.component.create", {{"members", {box(0)}}});
  const std::string def = made["component"], inst = made["instance"];
  // Gives the definition a name, from which the name of the unique copy is derived at the end.
  ok("zuv.entity.rename", {{"id", def}, {"name", "Block"}});
  struct Case {
    const char* method;
    Json params;
    const char* code;
  };
  // An id of the wrong kind is answered like one that does not exist: an instance where a
  // component is wanted, a definition where an instance is wanted, and "ins_ff" all give
  // unknown_entity. The singular pose has a first row of zeros, so its determinant is 0.
  const Case cases[] = {
      {"zuv.component.create", {{"members", Json::array()}}, "empty_component"},
      {"zuv.component.create", {{"members", {inst, inst}}}, "duplicate_member"},
      {"zuv.component.place", {{"component", inst}}, "unknown_entity"},
      {"zuv.component.place", {{"component", def}, {"pose", {0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0}}}, "singular"},
      {"zuv.component.make_unique", {{"instance", def}}, "unknown_entity"},
      {"zuv.component.explode", {{"instance", "ins_ff"}}, "unknown_entity"},
  };
  for (const Case& c : cases) EXPECT_EQ(refusal(c.method, c.params), c.code) << c.method << " " << c.params.dump();
  // The -1 mirrors x and makes the determinant -1. Placing accepts that, as it is not singular;
  // exploding the instance or entering it does not.
  const Json mirrored =
      ok("zuv.component.place", {{"component", def}, {"pose", {-1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0}}});
  EXPECT_EQ(refusal("zuv.component.explode", {{"instance", mirrored["instance"]}}), "cannot_explode_reflected");
  EXPECT_EQ(
      refusal("zuv.doc.transact", {{"commands",
                                    {{{"method", "zuv.context.enter"}, {"params", {{"id", mirrored["instance"]}}}},
                                     {{"method", "zuv.context.exit"}}}}}),
      "explode_session_pose_unsupported");
  // Gives the instance a definition of its own, whose name shows it was copied from "Block".
  const Json unique = ok("zuv.component.make_unique", {{"instance", inst}});
  EXPECT_EQ(ok("zuv.query.entity", {{"id", unique["component"]}})["name"], "Block Copy");
}

TEST_F(ComponentCommands, ATransactionThatLeavesACycleIsRefusedWhole) {
  // Inside a component session a group of the definition is entered and the definition placed in
  // it: the placement is refused as a cycle and nothing of the transaction stays.
  const std::string a = box(0);
  // The group goes into the definition below and keeps its id, which the second enter uses.
  const std::string g = ok("zuv.group.create", {{"members", {a}}})["group"];
  const Json made = ok("zuv.component.create", {{"members", {g}}});
  // Taken before the transaction, to show afterwards that no undo step was added.
  const std::size_t depth = ok("zuv.history.status", Json::object())["undo_depth"];
  const Json r =
      call("zuv.doc.transact", {{"commands",
                                 {{{"method", "zuv.context.enter"}, {"params", {{"id", made["instance"]}}}},
                                  {{"method", "zuv.context.enter"}, {"params", {{"id", g}}}},
                                  {{"method", "zuv.component.place"}, {"params", {{"component", made["component"]}}}},
                                  {{"method", "zuv.context.exit"}},
                                  {{"method", "zuv.context.exit"}}}}});
  ASSERT_TRUE(r.contains("error")) << r.dump();
  EXPECT_EQ(r["error"]["data"]["refusal"], "component_cycle");
  // Steps count from 0, so 2 is the placement, after both enters had succeeded.
  EXPECT_EQ(r["error"]["data"]["failed_index"], 2);
  EXPECT_EQ(ok("zuv.history.status", Json::object())["undo_depth"], depth);
  // Both sessions opened by the enters must be rolled back, as the exits stand after the failed
  // step.
  EXPECT_TRUE(doc.stores().sessions.empty());
  EXPECT_TRUE(check_component_limits(doc).has_value());
}

TEST_F(ComponentCommands, MakingAComponentPastTheBudgetIsRefusedAtCommit) {
  // A definition of 1,000,000 parts placed once, built as a loaded file would hold it.
  const std::string loose = box(0);
  // Inserted without members first, because the part's placement needs the definition's id; the
  // member list is filled in once the part exists.
  kernel::ComponentId below = doc.insert_component_record(kernel::ComponentDef{});
  // Copies the record of the only world object, the loose box.
  const kernel::ObjectId part = doc.insert_object_record(*doc.object(doc.world_object_ids().front()),
                                                         kernel::Placement{kernel::DefPlacement{below, std::nullopt}});
  kernel::DocumentEdit::of(doc).components.at_mut(below).members = {part};
  // Each level holds ten instances of the level below, so the parts grow from 1 to 10 to 100 and
  // reach 1,000,000 after six levels, with only 60 instance records.
  for (int level = 0; level < 6; ++level) {
    const kernel::ComponentId above = doc.insert_component_record(kernel::ComponentDef{});
    std::vector<kernel::NodeId> members;
    for (int k = 0; k < 10; ++k) {
      kernel::InstanceRecord r;
      r.def = below;
      // Ownership is stored on both sides: the record names its owner, and the owner's member list
      // must name the record.
      r.owner = above;
      members.emplace_back(doc.insert_instance_record(r));
    }
    kernel::DocumentEdit::of(doc).components.at_mut(above).members = members;
    below = above;
  }
  kernel::InstanceRecord top;
  top.def = below;
  doc.insert_instance_record(top);
  // Exactly 1,000,000 is still within the limit, so the refusal below is due to the one extra
  // part.
  ASSERT_TRUE(check_component_limits(doc).has_value());
  // The loose box would become the 1,000,001st rendered part.
  const std::size_t depth = ok("zuv.history.status", Json::object())["undo_depth"];
  EXPECT_EQ(refusal("zuv.component.create", {{"members", {loose}}}), "component_expansion_exceeded");
  EXPECT_EQ(ok("zuv.history.status", Json::object())["undo_depth"], depth);
  EXPECT_EQ(doc.world_object_ids().size(), 1u);  // the box stayed in the world
}

}  // namespace
}  // namespace zuv::api
