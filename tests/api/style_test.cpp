// Material, tag and guide commands through a Connection: results, exact params errors and
// refusals, which commands record undo entries, and identities kept through rename and undo.
#include <gtest/gtest.h>

#include "api/api_helpers.hpp"
#include "api/handlers.hpp"

namespace zuv::api {
namespace {

using testing::env;
using testing::send;

// Exercises materials, tags and guides by sending commands and comparing whole JSON answers,
// including the exact wording of errors. The tests split commands by their effect on history:
// creating a material or tag changes a registry without an undo entry, while painting, assigning,
// renaming, deleting and drawing guides are recorded. To prove that nothing was recorded, a test
// often first leaves an entry to redo, then compares the complete history status before and after.
// Undo is then used to check that ids, flags and attributes return unchanged.
struct StyleTest : testing::ConnectedFixture {
  // Returns the bare text of an invalid-params error. For example "command 0: missing field
  // `color`" becomes "missing field `color`", and a message without the prefix is returned as it
  // is.
  std::string params_message(const std::string& method, const Json& params) {
    const Json e = error(method, params);
    EXPECT_EQ(e["code"], -32602) << e.dump();
    // A mutating command sent alone runs as a transaction of one command, which names it.
    std::string m = e.value("message", std::string());
    const std::string prefix = "command 0: ";
    return m.starts_with(prefix) ? m.substr(prefix.size()) : m;
  }
  // Returns the whole status object, so one comparison covers the undo and the redo side together.
  Json status() { return ok("zuv.history.status"); }
  // Locates a face by a point on it. For a unit box at x = 2 the point is (2.5, 0.5, 1), the
  // middle of the top.
  Json top_face(const std::string& object, double x) { return {{"object", object}, {"at", {x + 0.5, 0.5, 1}}}; }
  // Picks the face whose centroid has z exactly 1.0, the top of a unit box standing on the ground.
  // x serves the failure message alone, since the object id already selects the box.
  Json face_material(const std::string& object, double x) {
    const Json faces = ok("zuv.query.faces", {{"object", object}});
    for (const Json& f : faces["faces"])
      if (f["centroid"][2].get<double>() == 1.0) return f["material"];
    // The null returned here would equal an expected "no material", so the failure is recorded
    // explicitly before returning.
    ADD_FAILURE() << "no top face on " << object << " at " << x;
    return Json();
  }
  Json scene() { return ok("zuv.query.scene"); }
};

TEST_F(StyleTest, MaterialCreateChecksTheColourAndRecordsNothing) {
  const std::string b = box(0);
  // Rename and undo leave one entry to redo. A command that recorded anything would drop it, so
  // comparing status catches even that side effect.
  ok("zuv.entity.rename", {{"id", b}, {"name", "x"}});
  ok("zuv.history.undo");
  const Json before = status();
  const std::string red = ok("zuv.material.create", {{"name", "Red"}, {"color", {255, 0, 0}}})["material"];
  // The name is the same as before, yet a second material is made: names are not unique, and the
  // id is the identity.
  const std::string clear = ok("zuv.material.create", {{"name", "Red"}, {"color", {0, 0, 0, 0}}})["material"];
  EXPECT_NE(red, clear);
  EXPECT_EQ(status(), before) << "registry state: the redo entry stays too";
  // A colour of three channels gets alpha 255, while the explicit alpha 0 of the other material is
  // kept.
  EXPECT_EQ(ok("zuv.query.entity", {{"id", red}})["color"], (Json{{"a", 255}, {"b", 0}, {"g", 0}, {"r", 255}}));
  EXPECT_EQ(ok("zuv.query.entity", {{"id", clear}})["color"]["a"], 0);
  EXPECT_EQ(scene()["materials"].size(), 2u);

  const char* length = "color must be [r,g,b] or [r,g,b,a], each 0-255";
  const char* channel = "color channels must be integers 0-255";
  struct Case {
    // Held as JSON text so that the parser sets the number types: 0.0 and 1e2 become
    // floating-point values and are rejected, although 0 and 100 would be in range.
    const char* color;
    const char* message;
  };
  // ["a",2] is wrong in both length and type and gets the length message, which shows that the
  // length is checked first. The remaining rows have a valid length and fail on one channel: a
  // fraction form, 256, -1, a string, an exponent form.
  const Case cases[] = {{"[1,2]", length},        {"[1,2,3,4,5]", length},  {"[\"a\",2]", length},
                        {"[255,0,0.0]", channel}, {"[255,0,256]", channel}, {"[-1,0,0]", channel},
                        {"[1,2,\"3\"]", channel}, {"[1e2,0,0]", channel}};
  for (const Case& c : cases)
    EXPECT_EQ(params_message("zuv.material.create", Json{{"name", "m"}, {"color", Json::parse(c.color)}}), c.message)
        << c.color;
  EXPECT_EQ(params_message("zuv.material.create", {{"name", "m"}}), "missing field `color`");
}

TEST_F(StyleTest, PaintAFaceAndAnObjectThenUndo) {
  const std::string b = box(0);
  const std::string red = ok("zuv.material.create", {{"name", "Red"}, {"color", {255, 0, 0}}})["material"];
  const std::size_t depth = status()["undo_depth"];
  EXPECT_EQ(ok("zuv.material.paint", {{"face", top_face(b, 0)}, {"material", red}}), Json::object());
  EXPECT_EQ(face_material(b, 0), red);
  ok("zuv.material.paint", {{"face", top_face(b, 0)}, {"material", red}});
  // Unlike a tag assignment or an opacity, a repeated paint is not compared with the current
  // value, so two paints add two entries.
  EXPECT_EQ(status()["undo_depth"], depth + 2) << "painting the same material records again";
  // A null material removes the paint. The undo after it takes back just this step, so the face is
  // red again from the second paint.
  ok("zuv.material.paint", {{"face", top_face(b, 0)}, {"material", nullptr}});
  EXPECT_EQ(face_material(b, 0), nullptr);
  ok("zuv.history.undo");
  EXPECT_EQ(face_material(b, 0), red);

  EXPECT_EQ(ok("zuv.material.set_default", {{"id", b}, {"material", red}}), Json::object());
  EXPECT_EQ(ok("zuv.query.entity", {{"id", b}})["material_default"], red);
  ok("zuv.history.undo");
  EXPECT_EQ(ok("zuv.query.entity", {{"id", b}})["material_default"], nullptr);
  // Painting with an object id in place of a face sets the object's default material, the same
  // field that set_default writes.
  ok("zuv.material.paint", {{"id", b}, {"material", red}});
  EXPECT_EQ(ok("zuv.query.entity", {{"id", b}})["material_default"], red);

  // The group serves as an existing id that can't carry a material in the refusals below.
  const std::string g = ok("zuv.group.create", {{"members", {b}}})["group"];
  const char* exactly_one = "material.paint needs exactly one of \"face\" or \"id\"";
  EXPECT_EQ(params_message("zuv.material.paint", {{"material", red}}), exactly_one);
  EXPECT_EQ(params_message("zuv.material.paint", {{"face", top_face(b, 0)}, {"id", b}, {"material", red}}),
            exactly_one);
  // This request has neither a target nor a known material. Getting unknown_entity and not the
  // "exactly one" error fixes the order of the two checks.
  EXPECT_EQ(refusal("zuv.material.paint", {{"material", "mat_ffff"}}), "unknown_entity") << "material first";
  EXPECT_EQ(refusal("zuv.material.paint", {{"id", g}, {"material", red}}), "unknown_entity");
  EXPECT_EQ(refusal("zuv.material.set_default", {{"id", g}, {"material", "mat_ffff"}}), "unknown_entity");
  // b is a real id but names an object, so it can't stand where a material is expected.
  EXPECT_EQ(refusal("zuv.material.set_default", {{"id", b}, {"material", b}}), "unknown_entity");
  // The object is found, but (9, 9, 9) lies off its faces, hence a refusal by the locator and not
  // an unknown id.
  EXPECT_EQ(refusal("zuv.material.paint", {{"face", {{"object", b}, {"at", {9, 9, 9}}}}, {"material", red}}),
            "locator_missed");
}

TEST_F(StyleTest, OpacityRecordsOnlyAChange) {
  const std::string m = ok("zuv.material.create", {{"name", "Glass"}, {"color", {10, 20, 30}}})["material"];
  // Both fields are wrong, and the range message wins, so alpha is checked before the material is
  // looked up.
  EXPECT_EQ(params_message("zuv.material.set_opacity", {{"material", "nope"}, {"alpha", 300}}), "alpha must be 0-255");
  // 70000 and -1 are invalid params too, but with a different message from the one for 300. The
  // test pins down just that difference.
  EXPECT_NE(params_message("zuv.material.set_opacity", {{"material", m}, {"alpha", 70000}}), "alpha must be 0-255");
  EXPECT_NE(params_message("zuv.material.set_opacity", {{"material", m}, {"alpha", -1}}), "alpha must be 0-255");
  EXPECT_EQ(refusal("zuv.material.set_opacity", {{"material", "obj_1"}, {"alpha", 3}}), "unknown_entity");

  // The material was made with three channels, so its alpha is 255. Setting 70 and undoing returns
  // it to 255 with one entry to redo.
  ok("zuv.material.set_opacity", {{"material", m}, {"alpha", 70}});
  ok("zuv.history.undo");
  const Json before = status();
  EXPECT_EQ(before["redo_depth"], 1);
  // 255 is the current value, so nothing is recorded and the redo entry survives; the redo below
  // then restores 70.
  EXPECT_EQ(ok("zuv.material.set_opacity", {{"material", m}, {"alpha", 255}}), Json::object());
  EXPECT_EQ(status(), before) << "an unchanged alpha leaves both stacks alone";
  ok("zuv.history.redo");
  EXPECT_EQ(ok("zuv.query.entity", {{"id", m}})["color"]["a"], 70);
}

TEST_F(StyleTest, TagRegistryCommandsRecordNothing) {
  const std::string b = box(0);
  // Rename and undo again leave a redo entry that a recorded command would discard.
  ok("zuv.entity.rename", {{"id", b}, {"name", "x"}});
  ok("zuv.history.undo");
  const Json before = status();
  const std::string t = ok("zuv.tag.create", {{"path", {"Walls"}}, {"hidden", true}})["tag"];
  EXPECT_EQ(t.rfind("tag_", 0), 0u);
  // Creating a path that is already registered returns the existing id and makes no second tag.
  EXPECT_EQ(ok("zuv.tag.create", {{"path", {"Walls"}}})["tag"], t);
  EXPECT_EQ(ok("zuv.query.entity", {{"id", t}})["hidden"], false) << "create without hidden shows it again";
  // Setting the visibility of a path that was not registered registers it, which is where the
  // second tag in the scene comes from.
  ok("zuv.tag.set_visible", {{"path", {"Never", "Made"}}, {"visible", false}});
  EXPECT_EQ(status(), before);

  const Json tags = scene()["tags"];
  ASSERT_EQ(tags.size(), 2u);
  // Never/Made was registered after Walls but is listed first, so the list does not follow the
  // order of creation.
  EXPECT_EQ(tags[0]["path"], (Json{"Never", "Made"}));
  EXPECT_EQ(tags[0]["hidden"], true);
  EXPECT_EQ(tags[1], (Json{{"hidden", false}, {"id", t}, {"path", {"Walls"}}}));

  const char* bad_path = "tag path must be a non-empty list of non-empty segments";
  // Covers a path without segments and a path whose last segment is empty. The assign call also
  // has an unusable id, so the path is checked before the entity.
  for (const Json& path : {Json::array(), Json{"A", ""}}) {
    EXPECT_EQ(params_message("zuv.tag.create", {{"path", path}}), bad_path);
    EXPECT_EQ(params_message("zuv.tag.assign", {{"id", "nope"}, {"path", path}}), bad_path);
    EXPECT_EQ(params_message("zuv.tag.delete", {{"path", path}}), bad_path);
    EXPECT_EQ(params_message("zuv.tag.rename", {{"path", {"Walls"}}, {"new_path", path}}), bad_path);
  }
  // remove may be left out, but null does not count as left out. In the next line visible is
  // required.
  EXPECT_EQ(error("zuv.tag.assign", {{"id", b}, {"path", {"A"}}, {"remove", nullptr}})["code"], -32602);
  EXPECT_EQ(error("zuv.tag.set_visible", {{"path", {"A"}}})["code"], -32602);
}

TEST_F(StyleTest, AssignDeleteAndRenameKeepPublicIdsThroughUndo) {
  const std::string b = box(0), c = box(2);
  const std::string a_id = ok("zuv.tag.create", {{"path", {"A"}}, {"hidden", true}})["tag"];
  const std::string ab_id = ok("zuv.tag.create", {{"path", {"A", "B"}}})["tag"];
  // The attribute is attached to the tag's id, so it can show whether that id keeps its data
  // through rename, delete and undo.
  ok("zuv.attr.set", {{"target", a_id}, {"ns", "com.example"}, {"key", "k"}, {"value", 1}});
  ok("zuv.tag.assign", {{"id", b}, {"path", {"A", "B"}}});
  const std::size_t depth = status()["undo_depth"];
  ok("zuv.tag.assign", {{"id", b}, {"path", {"A", "B"}}});
  // b carries A/B and not A itself. Removal matches the exact path, so there is nothing to remove
  // and no entry is made.
  ok("zuv.tag.assign", {{"id", b}, {"path", {"A"}}, {"remove", true}});
  EXPECT_EQ(status()["undo_depth"], depth) << "no change, no entry";
  // A tag is an entity with an id, but it can't be tagged itself.
  EXPECT_EQ(refusal("zuv.tag.assign", {{"id", a_id}, {"path", {"A"}}}), "unknown_entity");

  // Renaming keeps the ids; undo puts the old paths back under the same ids.
  ok("zuv.tag.rename", {{"path", {"A"}}, {"new_path", {"Z"}}});
  EXPECT_EQ(ok("zuv.query.entity", {{"id", a_id}})["path"], (Json{"Z"}));
  EXPECT_EQ(ok("zuv.query.entity", {{"id", ab_id}})["path"], (Json{"Z", "B"}));
  // Json::array is needed around the inner list. Plain braces around a two-string list would be
  // read as a key and value, giving {"Z": "B"}.
  EXPECT_EQ(ok("zuv.query.entity", {{"id", b}})["tags"], (Json::array({Json{"Z", "B"}})));
  EXPECT_EQ(ok("zuv.attr.get", {{"target", a_id}})["com.example"]["k"], 1);
  ok("zuv.history.undo");
  EXPECT_EQ(ok("zuv.query.entity", {{"id", a_id}}),
            (Json{{"hidden", true}, {"id", a_id}, {"kind", "tag"}, {"path", {"A"}}}));
  EXPECT_EQ(ok("zuv.query.entity", {{"id", b}})["tags"], (Json::array({Json{"A", "B"}})));

  // Deleting takes A and A/B; undo brings back the same ids, flag and attributes.
  ok("zuv.tag.delete", {{"path", {"A"}}});
  EXPECT_EQ(refusal("zuv.query.entity", {{"id", a_id}}), "unknown_entity");
  EXPECT_EQ(ok("zuv.query.entity", {{"id", b}})["tags"], Json::array());
  ok("zuv.history.undo");
  EXPECT_EQ(ok("zuv.query.entity", {{"id", a_id}})["hidden"], true);
  EXPECT_EQ(ok("zuv.query.entity", {{"id", ab_id}})["path"], (Json{"A", "B"}));
  EXPECT_EQ(ok("zuv.attr.get", {{"target", a_id}})["com.example"]["k"], 1);
  EXPECT_EQ(ok("zuv.query.entity", {{"id", b}})["tags"], (Json::array({Json{"A", "B"}})));

  // An unregistered path a node carries can be renamed, not deleted.
  ok("zuv.tag.assign", {{"id", c}, {"path", {"Loose"}}});
  const Json unknown = error("zuv.tag.delete", {{"path", {"Loose"}}})["data"];
  EXPECT_EQ(unknown["refusal"], "unknown_tag");
  EXPECT_EQ(unknown["explanation"], "No tag is registered at or under 'Loose'.");
  EXPECT_EQ(unknown["detail"], Json::object());
  ok("zuv.tag.rename", {{"path", {"Loose"}}, {"new_path", {"Free"}}});
  EXPECT_EQ(ok("zuv.query.entity", {{"id", c}})["tags"], (Json::array({Json{"Free"}})));

  struct Case {
    Json from, to;
    const char* refusal;
  };
  // At this point A and A/B are registered and c carries Free. Nope/X is found nowhere, A/B/C
  // would move A into itself, and A/B is taken. The single space passes the params check for
  // non-empty segments but is still refused as a tag name.
  const Case cases[] = {
      {{"Nope", "X"}, {"Y"}, "unknown_tag"},
      {{"A"}, {"A", "B", "C"}, "invalid_tag_path"},
      {{"A"}, {" "}, "invalid_tag_path"},
      {{"Free"}, {"A", "B"}, "duplicate_tag"},
  };
  for (const Case& k : cases) {
    const Json before = status();
    EXPECT_EQ(refusal("zuv.tag.rename", {{"path", k.from}, {"new_path", k.to}}), k.refusal) << k.to.dump();
    EXPECT_EQ(status(), before);
  }
  EXPECT_EQ(error("zuv.tag.rename", {{"path", {"A"}}, {"new_path", {"A", "B", "C"}}})["data"]["explanation"],
            "That isn't a valid tag name — it can't be empty, and a tag can't be moved inside itself.");

  // zuv.entity.delete of a tag is the same deletion.
  ok("zuv.entity.delete", {{"id", ab_id}});
  EXPECT_EQ(refusal("zuv.query.entity", {{"id", ab_id}}), "unknown_entity");
  ok("zuv.history.undo");
  EXPECT_EQ(ok("zuv.query.entity", {{"id", ab_id}})["path"], (Json{"A", "B"}));
}

TEST_F(StyleTest, GuidesLinePointAngularAndClear) {
  const std::size_t depth = status()["undo_depth"];
  // The stored direction has unit length: (0, 0, 2) comes back as (0, 0, 1).
  const std::string line = ok("zuv.guide.line", {{"origin", {0, 0, 0}}, {"direction", {0, 0, 2}}})["guide"];
  EXPECT_EQ(line.rfind("gde_", 0), 0u);
  EXPECT_EQ(ok("zuv.query.entity", {{"id", line}})["direction"], (Json{0.0, 0.0, 1.0}));
  const std::string point = ok("zuv.guide.point", {{"position", {1, 2, 3}}})["guide"];
  // base_dir is first projected into the plane: (2, 0, 5) with normal z gives (2, 0, 0), or (1, 0,
  // 0) as a unit vector. A quarter turn about z then gives (0, 1, 0).
  const Json angular =
      ok("zuv.query.entity", {{"id", ok("zuv.guide.angular", {{"origin", {0, 0, 0}},
                                                              {"plane_normal", {0, 0, 1}},
                                                              {"base_dir", {2, 0, 5}},
                                                              {"angle", std::acos(-1.0) / 2}})["guide"]}});
  // The cosine of a rounded half pi is tiny but not zero, so the components are compared with a
  // tolerance.
  EXPECT_NEAR(angular["direction"][0].get<double>(), 0.0, 1e-12);
  EXPECT_NEAR(angular["direction"][1].get<double>(), 1.0, 1e-12);
  EXPECT_NEAR(angular["direction"][2].get<double>(), 0.0, 1e-12);
  EXPECT_EQ(status()["undo_depth"], depth + 3);

  // (0, 0, -3) runs along the normal, so its projection is zero and there is no direction to
  // rotate.
  EXPECT_EQ(
      params_message("zuv.guide.angular",
                     {{"origin", {0, 0, 0}}, {"plane_normal", {0, 0, 1}}, {"base_dir", {0, 0, -3}}, {"angle", 1}}),
      "base_dir is parallel to plane_normal — it has no projection into that plane");
  EXPECT_EQ(params_message("zuv.guide.line", {{"origin", {0, 0, 0}}, {"direction", {0, 0, 0}}}),
            "direction must be non-zero");
  // clear accepts no fields, so even a plausible one is an error.
  EXPECT_EQ(error("zuv.guide.clear", {{"all", true}})["code"], -32602);

  ok("zuv.entity.delete", {{"id", point}});
  EXPECT_EQ(refusal("zuv.entity.delete", {{"id", point}}), "unknown_guide");
  // The line and the angular guide are left after the point was deleted.
  EXPECT_EQ(scene()["guides"].size(), 2u);
  EXPECT_EQ(ok("zuv.guide.clear"), Json::object());
  EXPECT_EQ(scene()["guides"].size(), 0u);
  const Json cleared = status();
  ok("zuv.guide.clear");
  EXPECT_EQ(status(), cleared) << "nothing left to clear records nothing";
  // This undo reaches the first clear, since the second left no entry, and brings both guides back
  // in one step.
  ok("zuv.history.undo");
  EXPECT_EQ(scene()["guides"].size(), 2u);
}

}  // namespace
}  // namespace zuv::api
