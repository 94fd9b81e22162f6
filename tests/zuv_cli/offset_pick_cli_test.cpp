// Offsets, rays and measures through the real binary: `zuv-cli run` scripts as a user writes them.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "cli_helpers.hpp"

namespace zuv::test {
namespace {

using Json = nlohmann::json;

/// Runs the script lines after the greeting; answers every reply in order.
std::vector<Json> run_script(const std::string& body, int expected_exit) {
  TempDir dir;
  write_text(dir.file("s.jsonl"), std::string(kStart) + body);
  const CliRun r = run_cli({"run", dir.file("s.jsonl")});
  EXPECT_EQ(r.exit_code, expected_exit) << r.err << r.out;
  std::vector<Json> out;
  for (const auto& line : lines_of(r.out)) out.push_back(Json::parse(line));
  return out;
}

std::string transact(int id, const std::string& commands) {
  return fmt::format(
      R"({{"jsonrpc":"2.0","id":{},"method":"zuv.doc.transact","params":{{"label":"t","commands":[{}]}}}})"
      "\n",
      id, commands);
}

TEST(OffsetPickCli, SquareAndCircleOffsets) {
  const auto out = run_script(
      transact(
          3,
          R"({"method":"zuv.sketch.draw_rect","params":{"plane":{"ground":true},"corner_a":[0,0,0],"corner_b":[10,10,0]},"as":"sq"},)"
          R"({"method":"zuv.sketch.offset","params":{"region":{"$ref":"sq#/region_id"},"distance":1}},)"
          R"({"method":"zuv.sketch.draw_circle","params":{"plane":{"ground":true},"center":[40,0,0],"radius":1,"segments":48},"as":"c"},)"
          R"({"method":"zuv.sketch.offset","params":{"region":{"$ref":"c#/region_id"},"distance":1}})") +
          R"({"jsonrpc":"2.0","id":4,"method":"zuv.query.scene"})"
          "\n",
      0);
  ASSERT_EQ(out.size(), 4u);
  const Json& results = out[2]["result"]["results"];
  EXPECT_EQ(results[1]["region_ids"].size(), 1u) << results.dump();
  EXPECT_EQ(results[1]["curve_ids"], Json::array());
  ASSERT_EQ(results[3]["curve_ids"].size(), 1u) << results.dump();
  EXPECT_EQ(results[3]["region_ids"].size(), 1u);
  // Each drawing on the ground started its own sketch; each sketch holds its outline and its offset.
  const Json& sketches = out[3]["result"]["sketches"];
  ASSERT_EQ(sketches.size(), 2u);
  EXPECT_EQ(sketches[0]["edges"].size(), 8u);
  EXPECT_EQ(sketches[1]["edges"].size(), 96u);
  EXPECT_EQ(sketches[1]["curves"][1]["radius"], 2.0);
  EXPECT_EQ(sketches[1]["curves"][1]["id"], results[3]["curve_ids"][0]);
}

TEST(OffsetPickCli, RefusedOffsets) {
  struct Case {
    double distance;
    const char* refusal;
    const char* explanation;
  };
  const Case cases[] = {
      {-5, "offset_collapsed", "Offsetting that far would make the shape vanish. Use a smaller offset distance."},
      {0, "offset_too_small",
       "That offset distance is too small to make a new outline. Drag further, or type an exact distance."},
  };
  for (const Case& c : cases) {
    const auto out = run_script(
        transact(
            3,
            R"({"method":"zuv.sketch.draw_rect","params":{"plane":{"ground":true},"corner_a":[0,0,0],"corner_b":[10,10,0]},"as":"sq"},)"
            R"({"method":"zuv.sketch.offset","params":{"region":{"$ref":"sq#/region_id"},"distance":)" +
                std::to_string(c.distance) + "}}"),
        1);
    ASSERT_EQ(out.size(), 3u);
    const Json& data = out[2]["error"]["data"];
    EXPECT_EQ(data["refusal"], c.refusal) << out[2].dump();
    EXPECT_EQ(data["explanation"], c.explanation);
    EXPECT_EQ(data["failed_index"], 1);
  }
}

TEST(OffsetPickCli, RayOntoABoxAndMeasure) {
  const auto out = run_script(
      transact(
          3,
          R"({"method":"zuv.sketch.draw_rect","params":{"plane":{"ground":true},"corner_a":[0,0,0],"corner_b":[2,2,0]},"as":"r"},)"
          R"({"method":"zuv.solid.extrude","params":{"region":{"$ref":"r#/region_id"},"distance":3},"as":"box"})") +
          R"({"jsonrpc":"2.0","id":4,"method":"zuv.query.raycast","params":{"origin":[1,1,10],"dir":[0,0,-1]}})"
          "\n"
          R"({"jsonrpc":"2.0","id":5,"method":"zuv.query.measure","params":{"from":[0,0,0],"to":[3,4,0]}})"
          "\n"
          // The box moves where only a ray at x = 6 meets it: the first ray's box must not be reused.
          R"({"jsonrpc":"2.0","id":6,"method":"zuv.entity.move","params":{"ids":["obj_1"],"translation":[5,0,2]}})"
          "\n"
          R"({"jsonrpc":"2.0","id":7,"method":"zuv.query.raycast","params":{"origin":[6,1,10],"dir":[0,0,-2]}})"
          "\n",
      0);
  ASSERT_EQ(out.size(), 7u);
  const Json& hit = out[3]["result"];
  EXPECT_EQ(hit["object"], out[2]["result"]["results"][1]["object_id"]);
  EXPECT_EQ(hit["distance"], 7.0);
  EXPECT_EQ(hit["point"], Json::parse("[1.0,1.0,3.0]"));
  EXPECT_EQ(hit["normal"], Json::parse("[0.0,0.0,1.0]"));
  EXPECT_EQ(out[4]["result"], Json::parse(R"({"delta":[3.0,4.0,0.0],"distance":5.0})"));
  EXPECT_EQ(
      out[6]["result"],
      Json::parse(R"({"distance":5.0,"kind":"object","normal":[0.0,0.0,1.0],"object":"obj_1","point":[6.0,1.0,5.0]})"));
}

// zuv.query.resolve names exactly one locator: by key, any two of the three may be left out or
// null; by position, all three are written, null for the absent ones.
TEST(OffsetPickCli, ResolveTakesExactlyOneLocatorInEitherForm) {
  const std::string one = R"(zuv.query.resolve needs exactly one of "point", "face", "edge")";
  struct Case {
    const char* params;
    std::string error;  // empty: resolves the point [1,2,3]
  };
  const Case cases[] = {
      {R"({"point":[1,2,3]})", ""},
      {R"({"point":[1,2,3],"face":null,"edge":null})", ""},
      {R"([[1,2,3],null,null])", ""},
      {R"([null,null,null])", one},
      {R"({})", one},
      {R"({"point":[1,2,3],"face":{"object":"obj_1","at":[0,0,0]}})", one},
      {R"([])", "invalid length 0, expected struct ResolveParams with 3 elements"},
      {R"([[1,2,3]])", "invalid length 1, expected struct ResolveParams with 3 elements"},
      {R"([[1,2,3],null])", "invalid length 2, expected struct ResolveParams with 3 elements"},
      {R"([[1,2,3],null,null,null])", "invalid length 4, expected fewer elements in array"},
  };
  std::string input = mcp_line(1, "initialize", "{}");
  int id = 1;
  for (const Case& c : cases)
    input += tool_call(++id, "zuv_query", std::string(R"({"method":"zuv.query.resolve","params":)") + c.params + "}");
  CliOptions options;
  options.stdin_text = input;
  const CliRun r = run_cli({"mcp"}, options);
  const auto lines = lines_of(r.out);
  ASSERT_EQ(lines.size(), std::size(cases) + 1) << r.out << r.err;
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Json reply = tool_reply(lines[i + 1]);
    if (cases[i].error.empty())
      EXPECT_EQ(reply["result"], Json::parse(R"({"point":[1.0,2.0,3.0]})")) << cases[i].params << ": " << reply;
    else
      EXPECT_EQ(reply["error"], Json({{"code", -32602}, {"message", cases[i].error}})) << cases[i].params;
  }
}

TEST(OffsetPickCli, ContextInsideAndOutsideAGroupSession) {
  // Two boxes grouped, a third left outside; inside the session a fourth box is drawn and grouped.
  const auto boxes = [](int i) {
    return fmt::format(
        R"({{"method":"zuv.sketch.draw_rect","params":{{"plane":{{"ground":true}},"corner_a":[{},0,0],)"
        R"("corner_b":[{},1,0]}},"as":"r{}"}},)"
        R"({{"method":"zuv.solid.extrude","params":{{"region":{{"$ref":"r{}#/region_id"}},"distance":1}},"as":"b{}"}})",
        3 * i, 3 * i + 1, i, i, i);
  };
  const auto out = run_script(
      transact(
          3,
          boxes(0) + "," + boxes(1) + "," + boxes(2) + "," +
              R"({"method":"zuv.group.create","params":{"members":[{"$ref":"b0#/object_id"},{"$ref":"b1#/object_id"}]},"as":"g"},)"
              R"({"method":"zuv.query.context"},{"method":"zuv.context.enter","params":{"id":{"$ref":"g#/group"}}},)"
              R"({"method":"zuv.query.context","params":[]},)" +
              boxes(3) +
              R"(,{"method":"zuv.group.create","params":{"members":[{"$ref":"b3#/object_id"}]},"as":"inner"},)"
              R"({"method":"zuv.query.context"},{"method":"zuv.context.exit"},{"method":"zuv.query.context"})") +
          R"({"jsonrpc":"2.0","id":4,"method":"zuv.query.context","params":{"extra":1}})"
          "\n",
      1);
  ASSERT_EQ(out.size(), 4u) << (out.empty() ? Json() : out.back()).dump();
  const Json& made = out[2]["result"]["results"];
  ASSERT_TRUE(made.is_array()) << out[2].dump();
  const Json r(made.begin() + 7, made.end());
  const Json outside = Json::parse(R"({"direct_members":null,"stack":[]})");
  EXPECT_EQ(r[0], outside);
  EXPECT_EQ(r[8], outside);
  const Json group = made[6]["group"];
  const auto ref = [](const Json& id, const char* kind) { return Json{{"id", id}, {"kind", kind}}; };
  const Json stack = Json::array({ref(group, "group")});
  // On entry the group's members are what can be edited directly; the box outside is not.
  EXPECT_EQ(
      r[2],
      (Json{{"direct_members", Json::array({ref(made[1]["object_id"], "object"), ref(made[3]["object_id"], "object")})},
            {"stack", stack}}));
  // Nodes made during the session join; a box moved into a new group is reached through that group.
  EXPECT_EQ(r[6],
            (Json{{"direct_members", Json::array({ref(made[1]["object_id"], "object"),
                                                  ref(made[3]["object_id"], "object"), ref(r[5]["group"], "group")})},
                  {"stack", stack}}));
  EXPECT_EQ(out[3]["error"]["code"], -32602) << out[3].dump();
}

TEST(OffsetPickCli, ContextInsideAComponentSession) {
  // A definition of one box, a group holding a second box, and a nested instance of a third box's
  // definition. Inside the session a fourth box is drawn, the group copied and the inner definition
  // placed again; then the group is entered from within the component session.
  const auto box = [](int i) {
    return fmt::format(
        R"({{"method":"zuv.sketch.draw_rect","params":{{"plane":{{"ground":true}},"corner_a":[{},0,0],)"
        R"("corner_b":[{},1,0]}},"as":"r{}"}},)"
        R"({{"method":"zuv.solid.extrude","params":{{"region":{{"$ref":"r{}#/region_id"}},"distance":1}},"as":"b{}"}})",
        3 * i, 3 * i + 1, i, i, i);
  };
  const std::string build =
      box(0) + "," + box(1) + "," + box(2) + "," +
      R"({"method":"zuv.group.create","params":{"members":[{"$ref":"b1#/object_id"}]},"as":"g"},)"
      R"({"method":"zuv.component.create","params":{"members":[{"$ref":"b2#/object_id"}]},"as":"inner"},)"
      R"({"method":"zuv.component.create","params":{"members":[{"$ref":"b0#/object_id"},{"$ref":"g#/group"},)"
      R"({"$ref":"inner#/instance"}]},"as":"outer"})";
  const std::string edit =
      R"({"method":"zuv.context.enter","params":{"id":{"$ref":"outer#/instance"}}},{"method":"zuv.query.context"},)" +
      box(3) +
      R"(,{"method":"zuv.entity.move","params":{"ids":[{"$ref":"g#/group"}],"translation":[0,5,0],"copy":{}}},)"
      R"({"method":"zuv.component.place","params":{"component":{"$ref":"inner#/component"}},"as":"again"},)"
      R"({"method":"zuv.query.context"},{"method":"zuv.context.enter","params":{"id":{"$ref":"g#/group"}}},)"
      R"({"method":"zuv.query.context"},{"method":"zuv.context.exit"},{"method":"zuv.query.context"},)"
      R"({"method":"zuv.context.exit"},{"method":"zuv.query.context"})";
  const auto out = run_script(transact(3, build + "," + edit), 0);
  ASSERT_EQ(out.size(), 3u);
  const Json& r = out[2]["result"]["results"];
  ASSERT_TRUE(r.is_array()) << out[2].dump();
  const auto ref = [](const Json& id, const char* kind) { return Json{{"id", id}, {"kind", kind}}; };
  const Json b0 = ref(r[1]["object_id"], "object");
  const Json b1 = ref(r[3]["object_id"], "object");
  const Json g = ref(r[6]["group"], "group");
  const Json nested = ref(r[7]["instance"], "instance");
  const Json session = ref(r[8]["instance"], "component");
  const Json stack = Json::array({session});
  const std::size_t at = 9;  // the session's first command
  // On entry: the definition's top-level object, its group (not the box inside it), its nested instance.
  EXPECT_EQ(r[at + 1], (Json{{"direct_members", Json::array({b0, g, nested})}, {"stack", stack}}));
  // What the session made joins: the new box among the objects, then a copy of the group and a
  // new placement of the inner definition after the entry's groups and instances.
  const Json in_component = {
      {"direct_members", Json::array({b0, ref(r[at + 3]["object_id"], "object"), g, nested,
                                      ref(r[at + 4]["ids"][0], "group"), ref(r[at + 5]["instance"], "instance")})},
      {"stack", stack}};
  EXPECT_EQ(r[at + 6], in_component);
  // A group session opened inside the component session is innermost: its member is what is direct.
  EXPECT_EQ(r[at + 8], (Json{{"direct_members", Json::array({b1})}, {"stack", Json::array({session, g})}}));
  EXPECT_EQ(r[at + 10], in_component);
  EXPECT_EQ(r[at + 12], Json::parse(R"({"direct_members":null,"stack":[]})"));
}

}  // namespace
}  // namespace zuv::test
