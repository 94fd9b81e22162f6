// Scene commands through a Connection: automatic names, the properties flags, tab order, exact
// refusals for bad ids and names, no undo entries, and applying a scene's hidden state.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "api/api_helpers.hpp"
#include "api/handlers.hpp"

namespace zuv::api {
namespace {

// Helpers shared by the tests that talk to a live connection. A test changes scenes by requests
// and then mostly reads them back through `zuv.scenes.list`, so what it compares is the stored
// scene rather than the reply to the change.
struct ScenesTest : testing::ConnectedFixture {
  // Sends a request that must fail with -32000, the code of a refusal, and hands back the error's
  // data, where `refusal`, `explanation` and `detail` sit. Malformed params answer -32602 instead,
  // so those cases use `call` directly.
  Json refused(const std::string& method, const Json& params) {
    const Json r = call(method, params);
    EXPECT_EQ(r["error"]["code"], -32000) << r.dump();
    return r["error"]["data"];
  }
  // Names in the order the listing gives them, which is how the tests observe tab order.
  std::vector<std::string> names() {
    std::vector<std::string> out;
    const Json listing = ok("zuv.scenes.list");
    for (const Json& s : listing["scenes"]) out.push_back(s["name"]);
    return out;
  }
  // Finds a scene's record by its id; a null value comes back when no listed scene has it.
  Json listed(const std::string& id) {
    const Json listing = ok("zuv.scenes.list");
    for (const Json& s : listing["scenes"])
      if (s["id"] == id) return s;
    return Json();
  }
};

TEST_F(ScenesTest, NamesOrderAndRefusalsRecordNothing) {
  box(0);
  // Renaming and then undoing leaves an undone step behind, so the status compared later is that
  // of a history which has been used, not an empty one.
  ok("zuv.entity.rename", {{"id", "obj_1"}, {"name", "x"}});
  ok("zuv.history.undo");
  const Json status = ok("zuv.history.status");

  const Json first = ok("zuv.scenes.add");
  EXPECT_EQ(first["name"], "Scene 1");
  // The id is the sid in lowercase hex without padding: sid 26 would give `scene_1a`.
  EXPECT_EQ(first["id"], fmt::format("scene_{:x}", first["sid"].get<std::uint64_t>()));
  ok("zuv.scenes.add", {{"name", "Scene 3"}});
  // An automatic name takes the lowest free number. With "Scene 1" and "Scene 3" present the next
  // is "Scene 2"; counting scenes would give 3, which is taken.
  EXPECT_EQ(ok("zuv.scenes.add")["name"], "Scene 2");
  // `after` puts the new scene directly behind the named one, while an add without it goes to the
  // end. The leading space is kept, so " Lead" and the "Lead" added next do not clash.
  const std::string lead = ok("zuv.scenes.add", {{"name", " Lead"}, {"after", first["id"]}})["id"];
  ok("zuv.scenes.add", {{"name", "Lead"}});
  EXPECT_EQ(names(), (std::vector<std::string>{"Scene 1", " Lead", "Scene 3", "Scene 2", "Lead"}));

  // An index past the end is clamped, not refused: 1000 among five scenes means last.
  ok("zuv.scenes.reorder", {{"id", lead}, {"index", 1000}});
  EXPECT_EQ(names().back(), " Lead");
  ok("zuv.scenes.reorder", {{"id", lead}, {"index", 0}});
  EXPECT_EQ(names().front(), " Lead");
  // Giving a scene the name it already has succeeds, so the duplicate check must leave out the
  // scene being renamed.
  ok("zuv.scenes.rename", {{"id", lead}, {"name", " Lead"}});
  ok("zuv.scenes.rename", {{"id", lead}, {"name", "Front"}});
  ok("zuv.scenes.describe", {{"id", lead}, {"description", "the way in"}});
  EXPECT_EQ(listed(lead)["description"], "the way in");
  ok("zuv.scenes.remove", {{"id", first["id"]}});
  EXPECT_EQ(names(), (std::vector<std::string>{"Front", "Scene 3", "Scene 2", "Lead"}));
  EXPECT_EQ(ok("zuv.history.status"), status) << "scene commands record nothing";

  // Malformed ids: no digits, a minus sign, a digit outside hex, a capital in the prefix, a plus
  // with nothing after it. Their explanation quotes the id, unlike that of a well-formed id which
  // names no scene.
  for (const char* bad : {"scene_", "scene_-1", "scene_1g", "Scene_1a", "scene_+"}) {
    const Json r = refused("zuv.scenes.remove", {{"id", bad}});
    EXPECT_EQ(r["refusal"], "unknown_scene") << bad;
    EXPECT_EQ(r["explanation"], fmt::format("'{}' does not name a Scene in this document.", bad));
    EXPECT_EQ(r["detail"], (Json{{"id", bad}}));
  }
  // scene_1A, scene_+1a and scene_001a all read as sid 26: a well-formed id naming no scene.
  for (const char* id : {"scene_1A", "scene_+1a", "scene_001a"})
    EXPECT_EQ(refused("zuv.scenes.apply", {{"id", id}})["explanation"],
              "That Scene no longer exists — it may have been deleted.");
  // Read right before the refused add: `after` has to be resolved before a sid is drawn for the
  // new scene.
  const std::uint64_t next = doc.next_sid();
  EXPECT_EQ(refused("zuv.scenes.add", {{"after", "scene_ffff"}})["refusal"], "unknown_scene");
  EXPECT_EQ(doc.next_sid(), next) << "a refused add consumes no stable id";
  // A name of blanks counts as empty, although blanks around other text are kept.
  EXPECT_EQ(refused("zuv.scenes.add", {{"name", "   "}})["refusal"], "empty_scene_name");
  EXPECT_EQ(refused("zuv.scenes.rename", {{"id", lead}, {"name", "Lead"}})["refusal"], "duplicate_scene_name");
  EXPECT_EQ(refused("zuv.scenes.add", {{"name", "Lead"}})["explanation"],
            "A Scene with that name already exists. Choose a different name.");
  // The unknown projection is rejected even though the camera flag is false: the params are
  // validated before the flags decide what is captured.
  EXPECT_EQ(call("zuv.scenes.add", {{"camera", {{"eye", {1, 1, 1}}, {"target", {0, 0, 0}}, {"projection", "fisheye"}}},
                                    {"properties", {{"camera", false}}}})["error"]["code"],
            -32602);
  // A null flag is not the same as a missing one, whereas a null `display` is accepted as absent
  // in the next test.
  EXPECT_EQ(call("zuv.scenes.add", {{"properties", {{"camera", nullptr}}}})["error"]["code"], -32602);
  EXPECT_EQ(call("zuv.scenes.reorder", {{"id", lead}})["error"]["code"], -32602);
  EXPECT_EQ(names().size(), 4u);
}

TEST_F(ScenesTest, PropertiesCameraDisplayAndSection) {
  // A flag cannot claim what was not sent: camera is asked for without a camera and display is
  // null, so both flags are stored as false. The three flags left out default to true.
  const Json bare = ok("zuv.scenes.add", {{"properties", {{"camera", true}}}, {"display", nullptr}});
  EXPECT_EQ(
      listed(bare["id"])["properties"],
      (Json{{"camera", false}, {"display", false}, {"hidden_nodes", true}, {"hidden_tags", true}, {"section", true}}));
  EXPECT_EQ(listed(bare["id"])["section"], nullptr);
  // `contains` tells a missing key from one holding null, as `section` does just above.
  EXPECT_FALSE(listed(bare["id"]).contains("camera"));

  // Leaves out `fov_deg`, `projection` and `up`, which the listing below shows filled in as 35,
  // perspective and +Z.
  const Json cam = {{"eye", {10, 0, 2}}, {"target", {0, 0, 0}}};
  const std::string s = ok(
      "zuv.scenes.add", {{"camera", cam},
                         {"display", {{"grid", false}, {"axes", true}, {"guides", false}}},
                         {"properties", {{"hidden_nodes", false}, {"hidden_tags", false}, {"section", false}}}})["id"];
  const Json l = listed(s);
  EXPECT_EQ(l["camera"], (Json{{"eye", {10.0, 0.0, 2.0}},
                               {"fov_deg", 35.0},
                               {"projection", "perspective"},
                               {"target", {0.0, 0.0, 0.0}},
                               {"up", {0.0, 0.0, 1.0}}}));
  EXPECT_EQ(l["display"], (Json{{"axes", true}, {"grid", false}, {"guides", false}}));
  EXPECT_FALSE(l.contains("section"));
  EXPECT_EQ(l["properties"]["hidden_nodes"], false);

  // Update with the captured set re-captures; a display sent with the flag clear is ignored.
  ok("zuv.scenes.update", {{"id", s},
                           {"display", {{"grid", true}, {"axes", true}, {"guides", true}}},
                           {"properties", {{"display", false}}}});
  EXPECT_EQ(listed(s)["display"]["grid"], false);
  // The add stored false here. A flag the update leaves out returns to its default of true instead
  // of keeping its former value.
  EXPECT_EQ(listed(s)["properties"]["hidden_nodes"], true);
  // The update sent no camera, so the stored one stays.
  EXPECT_EQ(listed(s)["camera"]["eye"], (Json{10.0, 0.0, 2.0}));
  EXPECT_EQ(refused("zuv.scenes.update", {{"id", "scene_ffff"}})["refusal"], "unknown_scene");
}

TEST_F(ScenesTest, ApplyRestoresTagAndNodeVisibility) {
  const std::string a = box(0), b = box(2);
  ok("zuv.tag.create", {{"path", {"Walls"}}, {"hidden", true}});
  ok("zuv.tag.assign", {{"id", b}, {"path", {"Walls"}}});
  const std::string s = ok("zuv.scenes.add", {{"name", "Walls off"}})["id"];
  // With the other flags off, applying this scene answers with a camera and nothing else.
  const std::string cam_only = ok(
      "zuv.scenes.add", {{"camera", {{"eye", {1, 2, 3}}, {"target", {0, 0, 0}}}},
                         {"properties", {{"hidden_nodes", false}, {"hidden_tags", false}, {"section", false}}}})["id"];

  // The tag was hidden when the scene was captured; showing it now gives the apply something to
  // change.
  ok("zuv.tag.set_visible", {{"path", {"Walls"}}, {"visible", true}});
  // Puts a recorded step on top of the history, so the undo after the apply has a known target:
  // the name goes back to null.
  ok("zuv.entity.rename", {{"id", a}, {"name", "x"}});
  const Json status = ok("zuv.history.status");
  const Json applied = ok("zuv.scenes.apply", {{"id", s}});
  // `b` is listed because its tag is hidden, not because it was hidden itself; `a` has no tag and
  // stays out.
  EXPECT_EQ(applied, (Json{{"hidden_instance_ids", Json::array()}, {"hidden_object_ids", {b}}, {"section", nullptr}}));
  EXPECT_EQ(ok("zuv.query.scene")["tags"][0]["hidden"], true);
  EXPECT_EQ(ok("zuv.scenes.apply", {{"id", s}}), applied) << "applying twice answers the same";
  EXPECT_EQ(ok("zuv.history.status"), status);
  ok("zuv.history.undo");
  EXPECT_EQ(ok("zuv.query.entity", {{"id", a}})["name"], nullptr) << "undo skips the apply";
  EXPECT_EQ(ok("zuv.query.scene")["tags"][0]["hidden"], true);

  EXPECT_EQ(ok("zuv.scenes.apply", {{"id", cam_only}}), (Json{{"camera",
                                                               {{"eye", {1.0, 2.0, 3.0}},
                                                                {"fov_deg", 35.0},
                                                                {"projection", "perspective"},
                                                                {"target", {0.0, 0.0, 0.0}},
                                                                {"up", {0.0, 0.0, 1.0}}}}}));
}

// A host that turns down the notification that a scene was applied.
struct SceneRefusingHost : testing::StubHost {
  // Returning the refusal as the unexpected value makes the notification fail after the document
  // has been written.
  host::Outcome<void> scene_applied(std::uint64_t) override {
    return std::unexpected(Refusal::api("host_capability_missing", "The viewer cannot follow scenes."));
  }
};

TEST(ScenesHost, RefusedNotificationPutsTheDocumentBack) {
  commands::HandlerTable table;
  commands::register_all(table);
  Connection conn{"zuv-cli:test"};
  conn.use_handlers(table);
  kernel::Document doc;
  SceneRefusingHost host;
  int id = 0;
  // Returns the whole reply envelope, so callers reach into `result` or `error` themselves.
  auto call = [&](const std::string& method, const Json& params) {
    return Json::parse(testing::send(conn, doc, host, testing::env(id++, method, params.dump())));
  };
  call("zuv.meta.hello", {{"protocol", 1}});
  call("zuv.doc.attach", Json::object());
  call("zuv.tag.create", {{"path", {"Walls"}}, {"hidden", true}});
  const std::string scene = call("zuv.scenes.add", Json::object())["result"]["results"][0]["id"];
  // Captured hidden, now visible: the apply has to flip the flag to true before the host turns it
  // down, and a false flag at the end proves the restore.
  call("zuv.tag.set_visible", {{"path", {"Walls"}}, {"visible", true}});

  const Json r = call("zuv.scenes.apply", {{"id", scene}});
  EXPECT_EQ(r["error"]["data"]["refusal"], "host_capability_missing") << r.dump();
  EXPECT_EQ(r["error"]["data"]["explanation"], "The viewer cannot follow scenes.");
  EXPECT_FALSE(doc.stores().tags.at({"Walls"})) << "the tag flag written by the apply is put back";
}

}  // namespace
}  // namespace zuv::api
