// Rename, delete, groups and editing contexts driven through a Connection: results, refusal codes,
// undo entries, and the transaction rules of a session.
#include <gtest/gtest.h>

#include "api/api_helpers.hpp"
#include "api/commands/structure.hpp"
#include "api/handlers.hpp"

namespace zuv::api {
namespace {

using testing::env;
using testing::send;

struct StructureTest : testing::ConnectedFixture {
  /// The command's own result (a mutating command sent alone answers {"label", "results": [it]}).
  Json entity(const std::string& id) { return ok("zuv.query.entity", {{"id", id}}); }
  // Keeps the order in which the query lists the members, so comparing the result with a vector
  // checks order as well as content.
  std::vector<std::string> members(const std::string& group) {
    std::vector<std::string> out;
    const Json e = entity(group);
    for (const Json& m : e["members"]) out.push_back(m["id"]);
    return out;
  }
  // Read before and after a command: an equal value means nothing was recorded, one more means a
  // single undo entry.
  std::size_t undo_depth() { return ok("zuv.history.status", Json::object())["undo_depth"]; }
  Json tx(Json commands) { return {{"commands", std::move(commands)}}; }
  // Params default to {} and not to null, because context_exit answers null with an invalid-params
  // error.
  static Json cmd(const std::string& method, Json params = Json::object()) {
    return {{"method", method}, {"params", std::move(params)}};
  }
};

TEST_F(StructureTest, GroupCreateExplodeAndTheirRefusals) {
  const std::string a = box(0), b = box(2), c = box(4);
  // b is listed before a, the reverse of creation, so the member check below shows that a group
  // keeps the order of the request.
  const std::string g = ok("zuv.group.create", {{"members", {b, a}}})["group"];
  EXPECT_EQ(g.rfind("grp_", 0), 0u) << g;
  EXPECT_EQ(members(g), (std::vector<std::string>{b, a}));

  struct Case {
    const char* name;
    Json members;
    const char* refusal;
  };
  // By now a sits in g while c is top level, so {a, c} has two different parents. {c, c} names a
  // valid node twice. An id of a kind that can't be grouped and an id that matches nothing share
  // the code unknown_entity.
  const Case cases[] = {
      {"empty", Json::array(), "empty_group"},        {"twice", {c, c}, "duplicate_member"},
      {"two parents", {a, c}, "mixed_parents"},       {"not a node", {"skt_1"}, "unknown_entity"},
      {"unknown id", {"obj_ffff"}, "unknown_entity"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    const std::size_t depth = undo_depth();
    EXPECT_EQ(refusal("zuv.group.create", {{"members", k.members}}), k.refusal);
    EXPECT_EQ(undo_depth(), depth);
  }
  // A string where a list belongs fails while the params are read, so it comes back as the
  // JSON-RPC invalid-params code and not as a refusal.
  EXPECT_EQ(error("zuv.group.create", {{"members", "x"}})["code"], -32602);

  EXPECT_EQ(ok("zuv.group.explode", {{"id", g}}), Json::object());
  // The group's id is dead after the explode and gets unknown_group, while a still exists but is
  // no group and gets unknown_entity.
  EXPECT_EQ(refusal("zuv.group.explode", {{"id", g}}), "unknown_group");
  EXPECT_EQ(refusal("zuv.group.explode", {{"id", a}}), "unknown_entity");
  // Both are top level again and group like any siblings.
  EXPECT_TRUE(ok("zuv.group.create", {{"members", {a, c}}}).contains("group"));
}

TEST_F(StructureTest, RenameAndDelete) {
  const std::string a = box(0), b = box(2);
  const std::string g = ok("zuv.group.create", {{"members", {a, b}}})["group"];
  EXPECT_EQ(ok("zuv.entity.rename", {{"id", a}, {"name", "Leg"}}), Json::object());
  EXPECT_EQ(entity(a)["name"], "Leg");
  const std::size_t depth = undo_depth();
  ok("zuv.entity.rename", {{"id", a}, {"name", "Leg"}});
  EXPECT_EQ(undo_depth(), depth);  // unchanged name: nothing recorded
  // An empty name is stored as a name of its own; leaving the field out, as in the next rename,
  // clears it to null.
  ok("zuv.entity.rename", {{"id", a}, {"name", ""}});
  EXPECT_EQ(entity(a)["name"], "");
  ok("zuv.entity.rename", {{"id", a}});
  EXPECT_EQ(entity(a)["name"], nullptr);
  const std::string sketch =
      ok("zuv.sketch.draw_rect",
         {{"plane", {{"ground", true}}}, {"corner_a", {5, 0, 0}}, {"corner_b", {6, 1, 0}}})["sketch"];
  // The sketch exists, so the refusal is about its kind and differs from the one for an id that
  // matches nothing.
  EXPECT_EQ(refusal("zuv.entity.rename", {{"id", sketch}}), "rename_unsupported");
  EXPECT_EQ(refusal("zuv.entity.rename", {{"id", "obj_ffff"}}), "unknown_entity");
  // Since a missing name means "clear it", a misspelt field that was quietly ignored would wipe
  // the name. Unknown fields are therefore an error.
  EXPECT_EQ(error("zuv.entity.rename", {{"id", a}, {"title", "x"}})["code"], -32602);

  // Deleting a group takes its members along, which is why a can no longer be queried.
  EXPECT_EQ(ok("zuv.entity.delete", {{"id", g}}), Json::object());
  EXPECT_EQ(error("zuv.query.entity", {{"id", a}})["data"]["refusal"], "unknown_entity");
  EXPECT_EQ(refusal("zuv.entity.delete", {{"id", g}}), "unknown_group");
  // A once existed and was deleted, so rename answers unknown_object; obj_ffff above, which no
  // object had, got unknown_entity.
  EXPECT_EQ(refusal("zuv.entity.rename", {{"id", a}, {"name", "x"}}), "unknown_object");
  ok("zuv.history.undo", Json::object());
  // One undo brings back the group under its old id together with both members in their old order.
  EXPECT_EQ(members(g), (std::vector<std::string>{a, b}));
}

TEST_F(StructureTest, DeletingSketchesAndSketchEdges) {
  const Json rect =
      ok("zuv.sketch.draw_rect", {{"plane", {{"ground", true}}}, {"corner_a", {0, 0, 0}}, {"corner_b", {1, 1, 0}}});
  const std::string sketch = rect["sketch"];
  const std::string edge = entity(sketch)["edges"][0]["id"];
  const std::size_t depth = undo_depth();
  EXPECT_EQ(ok("zuv.entity.delete", {{"id", edge}}), Json::object());
  // A rectangle starts with four edges, so three remain; the sketch itself survives the loss of an
  // edge.
  EXPECT_EQ(entity(sketch)["edges"].size(), 3u);
  EXPECT_EQ(undo_depth(), depth + 1);
  EXPECT_EQ(refusal("zuv.entity.delete", {{"id", edge}}), "unknown_edge");
  // Removing an edge by command must not leave the document in the middle of a drawing gesture.
  EXPECT_TRUE(doc.stores().sketch_gesture == std::nullopt);
  EXPECT_EQ(ok("zuv.entity.delete", {{"id", sketch}}), Json::object());
  EXPECT_EQ(refusal("zuv.entity.delete", {{"id", sketch}}), "unknown_sketch");
  // This text carries no recognisable kind of entity, so the refusal is the general one and not
  // unknown_sketch or unknown_edge.
  EXPECT_EQ(refusal("zuv.entity.delete", {{"id", "nonsense"}}), "unknown_entity");
}

TEST_F(StructureTest, ContextsLiveInOneTransaction) {
  const std::string a = box(0), b = box(2), outside = box(4);
  const std::string g = ok("zuv.group.create", {{"members", {a, b}}})["group"];
  // Sent alone, the command is a transaction of its own, so enter has no matching exit and exit
  // has no matching enter. Both are rejected as invalid params and no session is opened.
  EXPECT_EQ(error("zuv.context.enter", {{"id", g}})["code"], -32602);
  EXPECT_EQ(error("zuv.context.exit", Json::object())["code"], -32602);
  EXPECT_TRUE(doc.stores().sessions.empty());

  // Enter, edit a member, draw a new solid, exit: one undo entry; the new solid joins the group.
  const std::size_t depth = undo_depth();
  const Json rect = {{"plane", {{"ground", true}}}, {"corner_a", {8, 0, 0}}, {"corner_b", {9, 1, 0}}};
  // The rectangle is labelled r, so the extrude can name its region as r#/region_id before that id
  // exists. The extrude runs while the group is open, which is what makes its solid a member.
  const Json done =
      ok("zuv.doc.transact", tx({cmd("zuv.context.enter", {{"id", g}}),
                                 cmd("zuv.entity.rename", {{"id", a}, {"name", "A"}}),
                                 {{"method", "zuv.sketch.draw_rect"}, {"as", "r"}, {"params", rect}},
                                 cmd("zuv.solid.extrude", {{"region", {{"$ref", "r#/region_id"}}}, {"distance", 1}}),
                                 cmd("zuv.context.exit")}));
  // Results line up with commands, counted from 0: enter, rename, draw, extrude, exit. Index 3 is
  // the extrude.
  const std::string made = done["results"][3]["object_id"];
  EXPECT_EQ(undo_depth(), depth + 1);
  EXPECT_EQ(members(g), (std::vector<std::string>{a, b, made}));
  EXPECT_TRUE(doc.stores().sessions.empty());

  // An edit outside the open group is refused, and the whole transaction with it.
  const Json refused =
      error("zuv.doc.transact", tx({cmd("zuv.context.enter", {{"id", g}}),
                                    cmd("zuv.group.create", {{"members", {outside}}}), cmd("zuv.context.exit")}));
  EXPECT_EQ(refused["data"]["refusal"], "explode_session_scope");
  // Index 1 is the group.create; the enter at index 0 had already succeeded, so its session has to
  // be rolled back too.
  EXPECT_EQ(refused["data"]["failed_index"], 1);
  EXPECT_EQ(undo_depth(), depth + 1);
  EXPECT_TRUE(doc.stores().sessions.empty());
  EXPECT_EQ(members(g), (std::vector<std::string>{a, b, made}));

  // Undo takes the whole session back at once.
  ok("zuv.history.undo", Json::object());
  EXPECT_EQ(members(g), (std::vector<std::string>{a, b}));
  EXPECT_EQ(entity(a)["name"], nullptr);
}

TEST_F(StructureTest, ContextRefusals) {
  const std::string a = box(0);
  const std::string inner = ok("zuv.group.create", {{"members", {a}}})["group"];
  const std::string outer = ok("zuv.group.create", {{"members", {inner}}})["group"];
  const std::string sketch =
      ok("zuv.sketch.draw_rect",
         {{"plane", {{"ground", true}}}, {"corner_a", {5, 0, 0}}, {"corner_b", {6, 1, 0}}})["sketch"];
  struct Case {
    const char* name;
    std::string id;
    const char* refusal;
  };
  // inner can't be entered directly because it lies inside outer, which isn't open. The other two
  // ids exist but name no group.
  const Case cases[] = {
      {"nested group", inner, "explode_session_nested_group"},
      {"object", a, "unknown_entity"},
      {"sketch", sketch, "unknown_entity"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    // The exit keeps the envelope balanced, so the error comes from the enter itself and not from
    // the check on pairs.
    const Json e = error("zuv.doc.transact", tx({cmd("zuv.context.enter", {{"id", k.id}}), cmd("zuv.context.exit")}));
    EXPECT_EQ(e["data"]["refusal"], k.refusal);
  }
  // The exit reads no fields: any key, or null, is an invalid-params error.
  commands::FaceTokens tokens;
  // The handler is called directly here, since a transaction would reject an unmatched exit before
  // the handler ran. Null fails the params check, while an empty array passes it and reaches the
  // refusal for having no session.
  commands::Ctx ctx(doc, host, std::nullopt, tokens);
  EXPECT_TRUE(commands::structure::context_exit(ctx, nullptr).error().is_invalid_params());
  EXPECT_TRUE(commands::structure::context_exit(ctx, Json::array()).error().is_refused());  // nothing open
  const Json bad_exit =
      error("zuv.doc.transact", tx({cmd("zuv.context.enter", {{"id", outer}}), cmd("zuv.context.exit", {{"x", 1}})}));
  EXPECT_EQ(bad_exit["code"], -32602);
  // Two nested entries need two exits; the second closes the outer session.
  ok("zuv.doc.transact", tx({cmd("zuv.context.enter", {{"id", outer}}), cmd("zuv.context.enter", {{"id", inner}}),
                             cmd("zuv.context.exit"), cmd("zuv.context.exit")}));
  EXPECT_TRUE(doc.stores().sessions.empty());
  // Entering and leaving without an edit keeps the nesting as it was: inner is still the sole
  // member of outer.
  EXPECT_EQ(members(outer), (std::vector<std::string>{inner}));
}

}  // namespace
}  // namespace zuv::api
