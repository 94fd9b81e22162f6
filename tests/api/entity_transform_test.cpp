// Move, rotate and scale through a Connection: results, copies, parameter errors and refusal codes
// in their order, and undo.
#include <gtest/gtest.h>

#include <algorithm>
#include <numbers>
#include <utility>

#include "api/api_helpers.hpp"
#include "api/handlers.hpp"
#include "api/ids.hpp"
#include "kernel/serialize/save.hpp"
#include "support/solids.hpp"

namespace zuv::api {
namespace {

using testing::env;
using testing::send;

// Drives zuv.entity.move, rotate and scale through the fixture's ok() and error() calls, and
// checks the replies and the geometry they leave. Boxes, groups and copies are read back by query,
// while sketch corners come straight from the document's vertices. Refusals are compared as one
// string, and the undo depth before and after shows whether a command recorded a step. The later
// tests cover two limits: how far coordinates may reach, for edits and for outputs, and how many
// entries a saved model may hold. Within a test, commands build on the document the previous ones
// left, so their order matters.
struct TransformTest : testing::ConnectedFixture {
  /// The refusal code, or the invalid-params message (without the transaction's "command 0: ").
  std::string why(const std::string& method, const Json& params) {
    // The error code is tested first because an invalid-params error is told apart by its message,
    // not by a refusal code in its data. A message lacking the "command 0: " prefix comes back
    // marked "(unprefixed) ", so a comparison with the bare text fails and the prefix itself is
    // tested too.
    const Json e = error(method, params);
    if (e.value("code", 0) == -32602) {
      const std::string m = e.value("message", std::string());
      return m.starts_with("command 0: ") ? m.substr(11) : "(unprefixed) " + m;
    }
    return e["data"].value("refusal", std::string("(none)"));
  }
  /// A unit box on the ground at x; answers its object id.
  std::string sketch(double x) {
    // The rectangle spans y 5 to 6, clear of the boxes, which stand at y 0 to 1.
    return ok("zuv.sketch.draw_rect",
              {{"plane", {{"ground", true}}}, {"corner_a", {x, 5, 0}}, {"corner_b", {x + 1, 6, 0}}})["sketch"];
  }
  Json min_corner(const std::string& id) { return ok("zuv.query.entity", {{"id", id}})["bbox"]["min"]; }
  /// The lowest and highest corners of a sketch's vertices, read from the document.
  std::pair<kernel::Point3, kernel::Point3> sketch_box(const std::string& id) {
    // Starting from inverted extremes lets the first vertex replace both corners. A sketch without
    // vertices, or an id that doesn't resolve, therefore returns lo above hi.
    kernel::Point3 lo{1e300, 1e300, 1e300}, hi{-1e300, -1e300, -1e300};
    auto ref = IdResolver(doc).resolve(id);
    // The id must name a sketch: std::get throws if it resolves to another kind of entity.
    const kernel::Sketch* sk = ref ? doc.sketch(std::get<kernel::SketchId>(*ref)) : nullptr;
    // EXPECT with an explicit return, since gtest's ASSERT macros can't be used in a function that
    // returns a value.
    EXPECT_NE(sk, nullptr) << id;
    if (!sk) return {lo, hi};
    for (auto [vid, v] : sk->vertices) {
      lo = {std::min(lo.x, v.position.x), std::min(lo.y, v.position.y), std::min(lo.z, v.position.z)};
      hi = {std::max(hi.x, v.position.x), std::max(hi.y, v.position.y), std::max(hi.z, v.position.z)};
    }
    return {lo, hi};
  }
  std::size_t undo_depth() { return ok("zuv.history.status", Json::object())["undo_depth"]; }
};

// The tolerance absorbs rounding, as a turn by pi/2 in doubles isn't exact. A failed ASSERT leaves
// only this helper; the calling test goes on.
void expect_point(const Json& p, double x, double y, double z) {
  ASSERT_TRUE(p.is_array() && p.size() == 3) << p.dump();
  EXPECT_NEAR(p[0].get<double>(), x, 1e-9);
  EXPECT_NEAR(p[1].get<double>(), y, 1e-9);
  EXPECT_NEAR(p[2].get<double>(), z, 1e-9);
}

TEST_F(TransformTest, MoveRotateAndScaleNodes) {
  const std::string a = box(0);
  EXPECT_EQ(ok("zuv.entity.move", {{"ids", {a}}, {"translation", {0, 0, 0.5}}}), Json::object());
  expect_point(min_corner(a), 0, 0, 0.5);
  // A null "copy" counts as no copy: the reply is an empty object and the box itself moves, by to
  // minus from, (1, 0, 0).
  EXPECT_EQ(ok("zuv.entity.move", {{"ids", {a}}, {"from", {0, 0, 0.5}}, {"to", {1, 0, 0.5}}, {"copy", nullptr}}),
            Json::object());
  expect_point(min_corner(a), 1, 0, 0.5);
  // A quarter turn about z through the origin: (1, 0) goes to (0, 1).
  ok("zuv.entity.rotate", {{"ids", {a}}, {"pivot", {0, 0, 0}}, {"axis", {0, 0, 2}}, {"angle", std::numbers::pi / 2}});
  // The turn maps (x, y) to (-y, x), so x 1 to 2, y 0 to 1 becomes x -1 to 0, y 1 to 2. The axis
  // has length 2, so it need not be a unit vector.
  expect_point(min_corner(a), -1, 1, 0.5);
  // The anchor is the box's own lowest corner, which stays put. The highest corner goes from (0,
  // 2, 1.5) to (-1 + 2, 1 + 3, 0.5 + 4) = (1, 4, 4.5).
  ok("zuv.entity.scale", {{"ids", {a}}, {"anchor", {-1, 1, 0.5}}, {"factors", {2, 3, 4}}});
  expect_point(ok("zuv.query.entity", {{"id", a}})["bbox"]["max"], 1, 4, 4.5);
  // The same id twice without copies moves it once.
  ok("zuv.entity.move", {{"ids", {a, a}}, {"translation", {0, 0, 1}}});
  // z rises from 0.5 to 1.5; applying the move once per listed id would give 2.5.
  expect_point(min_corner(a), -1, 1, 1.5);
  ok("zuv.history.undo", Json::object());
  expect_point(min_corner(a), -1, 1, 0.5);
  ok("zuv.history.redo", Json::object());
  expect_point(min_corner(a), -1, 1, 1.5);
}

TEST_F(TransformTest, CopiesAndArrays) {
  const std::string a = box(0), b = box(3);
  const std::size_t depth = undo_depth();
  // An empty "copy" object asks for one copy. The original stays where it was and the reply lists
  // the new id.
  const Json one = ok("zuv.entity.move", {{"ids", {a}}, {"translation", {0, 0, 2}}, {"copy", Json::object()}});
  ASSERT_EQ(one["ids"].size(), 1u);
  expect_point(min_corner(a), 0, 0, 0);
  expect_point(min_corner(one["ids"][0]), 0, 0, 2);
  // The copy and its placement form a single undo step.
  EXPECT_EQ(undo_depth(), depth + 1);

  const Json six = ok("zuv.entity.move", {{"ids", {a, b}}, {"translation", {0, 2, 0}}, {"copy", {{"count", 3}}}});
  ASSERT_EQ(six["ids"].size(), 6u);
  // Ids come back round by round, in request order within each round: a1, b1, a2, b2, a3, b3.
  // Round k is shifted by k + 1 times the translation, so y is 2, 4, 6.
  for (int k = 0; k < 3; ++k) {
    expect_point(min_corner(six["ids"][2 * k]), 0, 2.0 * (k + 1), 0);
    expect_point(min_corner(six["ids"][2 * k + 1]), 3, 2.0 * (k + 1), 0);
  }
  // A polar array: copy k turned k quarter turns about the z axis through the origin.
  const Json polar = ok("zuv.entity.rotate", {{"ids", {b}},
                                              {"pivot", {0, 0, 0}},
                                              {"axis", {0, 0, 1}},
                                              {"angle", std::numbers::pi / 2},
                                              {"copy", {{"count", 2}}}});
  ASSERT_EQ(polar["ids"].size(), 2u);
  // b spans x 3 to 4, y 0 to 1. A quarter turn gives x -1 to 0, y 3 to 4; a half turn gives x -4
  // to -3, y -1 to 0.
  expect_point(min_corner(polar["ids"][0]), -1, 3, 0);
  expect_point(min_corner(polar["ids"][1]), -4, -1, 0);

  // One undo removes the whole polar array, and redo brings the copies back under the same ids.
  ok("zuv.history.undo", Json::object());
  EXPECT_EQ(why("zuv.query.entity", {{"id", polar["ids"][0]}}), "unknown_entity");
  ok("zuv.history.redo", Json::object());
  expect_point(min_corner(polar["ids"][1]), -4, -1, 0);
}

TEST_F(TransformTest, ErrorsInTheirOrder) {
  const std::string a = box(0);
  const std::string s = sketch(0), t = sketch(3);
  const Json up = {0, 0, 1};
  struct Case {
    const char* method;
    Json params;
    const char* why;
  };
  // Several cases hold two faults to pin which is reported first. An empty selection wins over a
  // lone "from" and over a zero axis, and copying two sketches reports the copy rather than the
  // selection. Two sketches without any box still count as a mixed selection.
  const Case cases[] = {
      {"zuv.entity.move", {{"ids", Json::array()}, {"from", up}}, "empty_selection"},
      {"zuv.entity.move", {{"ids", {a}}}, "move needs exactly one of \"translation\" or \"from\"+\"to\""},
      {"zuv.entity.move",
       {{"ids", {a}}, {"translation", up}, {"to", up}},
       "move needs exactly one of \"translation\" or \"from\"+\"to\""},
      {"zuv.entity.move",
       {{"ids", {a}}, {"translation", up}, {"from", up}},
       "move needs exactly one of \"translation\" or \"from\"+\"to\""},
      {"zuv.entity.move", {{"ids", {a}}, {"to", up}}, "move's \"to\" needs a matching \"from\""},
      {"zuv.entity.move", {{"ids", {a}}, {"from", up}}, "move's \"from\" needs a matching \"to\""},
      {"zuv.entity.move", {{"ids", {a}}, {"translation", up}, {"copy", {{"count", 1001}}}}, "array_count_too_large"},
      {"zuv.entity.move", {{"ids", {a}}, {"translation", up}, {"copy", {{"count", 0}}}}, "copy count must be positive"},
      {"zuv.entity.move", {{"ids", {a, a}}, {"translation", up}, {"copy", Json::object()}}, "duplicate_member"},
      {"zuv.entity.move", {{"ids", {a, s}}, {"translation", up}}, "mixed_selection_unsupported"},
      {"zuv.entity.move", {{"ids", {s, t}}, {"translation", up}}, "mixed_selection_unsupported"},
      {"zuv.entity.move", {{"ids", {s, t}}, {"translation", up}, {"copy", Json::object()}}, "sketch_copy_unsupported"},
      {"zuv.entity.move", {{"ids", {s}}, {"translation", up}, {"copy", Json::object()}}, "sketch_copy_unsupported"},
      {"zuv.entity.move", {{"ids", {a, "obj_ffff"}}, {"translation", up}}, "unknown_entity"},
      {"zuv.entity.rotate", {{"ids", {a}}, {"pivot", up}, {"axis", {0, 0, 0}}, {"angle", 1}}, "axis must be non-zero"},
      {"zuv.entity.rotate",
       {{"ids", Json::array()}, {"pivot", up}, {"axis", {0, 0, 0}}, {"angle", 1}},
       "empty_selection"},
      {"zuv.entity.rotate",
       {{"ids", {s}}, {"pivot", up}, {"axis", up}, {"angle", 1}, {"copy", Json::object()}},
       "sketch_copy_unsupported"},
      {"zuv.entity.rotate",
       {{"ids", {a, s}}, {"pivot", up}, {"axis", up}, {"angle", 1}},
       "mixed_selection_unsupported"},
      {"zuv.entity.scale",
       {{"ids", {a}}, {"anchor", up}, {"factors", {1, 0, 1}}},
       "scale factors must be finite and positive"},
      {"zuv.entity.scale",
       {{"ids", {a}}, {"anchor", up}, {"factors", {1, -1, 1}}},
       "scale factors must be finite and positive"},
      {"zuv.entity.scale", {{"ids", {s, t}}, {"anchor", up}, {"factors", {1, 2, 1}}}, "mixed_selection_unsupported"},
  };
  // Taken after the box and sketches are made, so the later comparison shows that none of the
  // failed commands added an undo step.
  const std::size_t depth = undo_depth();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.params.dump());
    EXPECT_EQ(why(c.method, c.params), c.why);
  }
  EXPECT_EQ(undo_depth(), depth);

  // why() returns only the code, so the explanation and detail are checked here. 1001 is the first
  // count past the limit of 1000.
  const Json too_many = error("zuv.entity.move", {{"ids", {a}}, {"translation", up}, {"copy", {{"count", 1001}}}});
  EXPECT_EQ(too_many["data"]["explanation"], "An array copy places at most 1000 copies at once.");
  EXPECT_EQ(too_many["data"]["detail"], (Json{{"max", 1000}}));
  const Json unknown = error("zuv.entity.scale", {{"ids", {"skt_ffff"}}, {"anchor", up}, {"factors", {1, 1, 1}}});
  EXPECT_EQ(unknown["data"]["detail"], (Json{{"id", "skt_ffff"}}));
  // A "copy" that is neither null nor an object fails while the parameters are read, so only the
  // type named in the message is checked.
  const Json bad_copy = error("zuv.entity.move", {{"ids", {a}}, {"translation", up}, {"copy", 3}});
  EXPECT_NE(bad_copy.value("message", std::string()).find("struct CopySpec"), std::string::npos) << bad_copy.dump();
}

TEST_F(TransformTest, OneSketchMovesAndUndoes) {
  const std::string s = sketch(0);
  // The sketch starts at (0, 5, 0) to (1, 6, 0), and both corners are kept for the comparison
  // after the undos.
  const auto [lo0, hi0] = sketch_box(s);
  EXPECT_EQ(ok("zuv.entity.move", {{"ids", {s}}, {"translation", {1, 0, 0}}}), Json::object());
  EXPECT_EQ(sketch_box(s).first, (kernel::Point3{1, 5, 0}));
  ok("zuv.entity.scale", {{"ids", {s}}, {"anchor", {1, 5, 0}}, {"factors", {2, 2, 2}}});
  // After the move the far corner is (2, 6, 0); doubling its distance from (1, 5, 0) gives (3, 7,
  // 0). These small whole numbers are exact in doubles, so equality is safe to test.
  EXPECT_EQ(sketch_box(s).second, (kernel::Point3{3, 7, 0}));
  // Two undos, one for the scale and one for the move.
  ok("zuv.history.undo", Json::object());
  ok("zuv.history.undo", Json::object());
  EXPECT_EQ(sketch_box(s), std::pair(lo0, hi0));
}

TEST_F(TransformTest, ScaleStaysWithinTheReachOfAModel) {
  // A unit box at x 0…1 scaled about an anchor: refused when any scaled corner passes 1e15 m,
  // before anything moves.
  const std::string a = box(0);
  const std::string s = sketch(3);
  const std::string g = ok("zuv.group.create", {{"members", {a}}})["group"];
  struct Case {
    std::string id;
    Json anchor;
    double factor;
    bool fits;
  };
  // The limit is inclusive: the corner at 1 scaled by 1e15 lands on it and fits, while 1.01e15 is
  // refused. With the anchor at x -1e15 and factor 2, the corner at x 1 goes to 1e15 + 2, so a
  // modest factor can also fail.
  const Case cases[] = {
      {a, {0, 0, 0}, 1e80, false}, {a, {0, 0, 0}, 1e300, false},   {g, {0, 0, 0}, 1e80, false},
      {s, {0, 0, 0}, 1e80, false}, {a, {0, 0, 0}, 1.01e15, false}, {a, {-1e15, 0, 0}, 2, false},
      {a, {0, 0, 0}, 1e15, true},  {g, {0, 0, 0}, 1e-3, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id + " x" + std::to_string(c.factor));
    const std::size_t depth = undo_depth();
    const Json before = ok("zuv.query.entity", {{"id", c.id}})["bbox"];
    const Json params{{"ids", {c.id}}, {"anchor", c.anchor}, {"factors", {c.factor, c.factor, c.factor}}};
    // A scale that fits is undone at once, so the next case again starts from unit-sized geometry.
    if (c.fits) {
      ok("zuv.entity.scale", params);
      ok("zuv.history.undo", Json::object());
      continue;
    }
    const Json e = error("zuv.entity.scale", params);
    EXPECT_EQ(e["data"]["refusal"], "coordinates_out_of_reach");
    EXPECT_EQ(e["data"]["explanation"],
              "That scale would carry the model more than 1e15 m from the origin, farther than a model can reach, "
              "so it was refused.");
    EXPECT_EQ(e["data"]["detail"], (Json{{"max_coordinate", 1e15}}));
    EXPECT_EQ(undo_depth(), depth);
    EXPECT_EQ(ok("zuv.query.entity", {{"id", c.id}})["bbox"], before);
  }
}

TEST_F(TransformTest, OutputsRefuseSolidsPastTheReachOfTheirGeometry) {
  // Such a solid can only come from elsewhere (the edit commands refuse to build one); the outputs
  // refuse it instead of stopping the process.
  box(0);
  kernel::Object far = fixtures::make_box({0, 0, 0}, {1, 1, 1});
  // The kernel transform is applied directly and the object inserted as a record, which bypasses
  // the scale command and its 1e15 check.
  ASSERT_TRUE(far.apply_transform(kernel::Transform::diagonal(1e80, 1e80, 1e80)));
  doc.insert_object_record(std::move(far));
  const std::pair<const char*, Json> outputs[] = {
      {"zuv.doc.export", {{"format", "stl"}}},
      {"zuv.view.snapshot", {{"width", 16}, {"height", 16}}},
      {"zuv.view.line_drawing", Json::object()},
      {"zuv.print.pdf", Json::object()},
  };
  for (const auto& [method, params] : outputs) {
    const Json e = error(method, params);
    EXPECT_EQ(e["data"]["refusal"], "coordinates_out_of_reach") << method;
    // Outputs report a bound of 1e75, not the 1e15 of the edit commands; the corner at 1e80 passes
    // both.
    EXPECT_EQ(e["data"]["detail"], (Json{{"max_coordinate", 1e75}})) << method;
  }
}

TEST_F(TransformTest, CopiesPastTheSavedEntryLimitAreRefusedBeforeBuilding) {
  // A world box, a group of two boxes and a definition of one box, then filler objects up to the
  // 65,535 entries a .zuv file holds (the manifest is one). Every command that would add an
  // object is refused; copies of instances add none.
  const std::string a = box(0);
  const std::string g = ok("zuv.group.create", {{"members", {box(2), box(4)}}})["group"];
  const Json made = ok("zuv.component.create", {{"members", {box(6)}}});
  const std::string inst = made["instance"];
  ok("zuv.component.place", {{"component", made["component"]}});
  // One world box, two grouped boxes, one box in the definition and the manifest make 5. The
  // second placed instance adds nothing.
  ASSERT_EQ(kernel::saved_entry_count(doc), 5u);
  // All 65,530 insertions use the same record, whose pointer shares one box, so the model is
  // filled without building a solid for each entry.
  kernel::ObjectRecord filler;
  filler.object = std::make_shared<const kernel::Object>(fixtures::make_box({0, 5, 0}, {1, 6, 1}));
  for (std::size_t i = 5; i < kernel::kMaxSavedEntries; ++i) doc.insert_object_record(filler);
  ASSERT_EQ(kernel::saved_entry_count(doc), 65535u);

  const Json up{0, 0, 1};
  struct Case {
    const char* method;
    Json params;
    std::uint64_t entries;  ///< 0: the command fits
  };
  // The expected number is the total the model would have reached. A thousand copies of the
  // two-box group give 65535 + 2000 = 67535; three copies of a and g give 65535 + 3 * 3 = 65544.
  const Case cases[] = {
      {"zuv.entity.move", {{"ids", {a}}, {"translation", up}, {"copy", Json::object()}}, 65536},
      {"zuv.entity.move", {{"ids", {g}}, {"translation", up}, {"copy", {{"count", 1000}}}}, 67535},
      {"zuv.entity.move", {{"ids", {a, g}}, {"translation", up}, {"copy", {{"count", 3}}}}, 65544},
      {"zuv.entity.rotate",
       {{"ids", {g}}, {"pivot", {0, 0, 0}}, {"axis", up}, {"angle", 1}, {"copy", Json::object()}},
       65537},
      {"zuv.component.explode", {{"instance", inst}}, 65536},
      {"zuv.component.make_unique", {{"instance", inst}}, 65536},
      {"zuv.entity.move", {{"ids", {inst}}, {"translation", up}, {"copy", {{"count", 1000}}}}, 0},
      {"zuv.entity.move", {{"ids", {a, g}}, {"translation", up}}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.params.dump());
    const std::size_t depth = undo_depth();
    // Commands that fit are undone, so each following case still starts from a full model.
    if (c.entries == 0) {
      ok(c.method, c.params);
      ok("zuv.history.undo", Json::object());
      continue;
    }
    const Json e = error(c.method, c.params);
    EXPECT_EQ(e["data"]["refusal"], "too_many_entries");
    EXPECT_EQ(e["data"]["detail"], (Json{{"entries", c.entries}, {"max_entries", 65535}}));
    EXPECT_EQ(e["data"]["explanation"],
              "The model would hold more than the 65535 entries a .zuv file can save, so nothing was changed. "
              "Delete objects you no longer need, place fewer copies or import a smaller file.");
    EXPECT_EQ(undo_depth(), depth);
  }
  EXPECT_EQ(kernel::saved_entry_count(doc), 65535u);

  // One entry freed: the explosion fits exactly.
  ok("zuv.entity.delete", {{"id", a}});
  EXPECT_EQ(ok("zuv.component.explode", {{"instance", inst}})["objects"].size(), 1u);
  EXPECT_EQ(kernel::saved_entry_count(doc), 65535u);
}

}  // namespace
}  // namespace zuv::api
