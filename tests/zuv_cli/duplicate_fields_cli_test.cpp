// Repeated keys through the binary: a key repeated inside a params record is refused with
// "duplicate field `x`" on every way in (run frames, dispatch params, MCP tool arguments) and
// changes nothing, while free-form values (locators, attribute values) and the envelope itself
// keep the last of the repeated values, and no trace of the repetition reaches a saved file.
#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "cli_helpers.hpp"

namespace zuv::test {
namespace {

using nlohmann::json;

constexpr const char* kRect = R"({"plane":{"ground":true},"corner_a":[0,0,0],"corner_b":[1,1,0]})";

TEST(DuplicateFields, RefusedInEveryParamsRecordOfAnMcpSession) {
  struct Case {
    const char* what;
    std::string tool;
    std::string arguments;
    std::string message;
  };
  const std::string rect = kRect;
  const Case cases[] = {
      {"the params of a command", "zuv_print_pdf", R"({"paper":"a4","paper":"a3"})", "duplicate field `paper`"},
      {"a query's params", "zuv_query", R"({"method":"zuv.query.faces","params":{"object":"obj_1","object":"obj_2"}})",
       "duplicate field `object`"},
      {"a nested record", "zuv_snapshot", R"({"camera":{"eye":[3,3,3],"target":[0,0,0],"eye":[4,4,4]}})",
       "duplicate field `eye`"},
      {"a nested record in positional params", "zuv_snapshot",
       R"([64,64,{"eye":[3,3,3],"target":[0,0,0],"target":[1,0,0]}])", "duplicate field `target`"},
      {"a step's params, after a step that drew", "zuv_transact",
       R"({"commands":[{"method":"zuv.sketch.draw_rect","params":)" + rect +
           R"(},{"method":"zuv.sketch.draw_rect","params":{"plane":{"ground":true},"corner_a":[0,0,0],"corner_b":[1,1,0],"corner_b":[2,2,0]}}]})",
       "command 1: duplicate field `corner_b`"},
      {"a step", "zuv_transact",
       R"({"commands":[{"method":"zuv.sketch.draw_rect","params":)" + rect + R"(,"method":"zuv.sketch.draw_circle"}]})",
       "malformed transact params: duplicate field `method`"},
      {"the transaction", "zuv_transact",
       R"({"label":"a","commands":[{"method":"zuv.sketch.draw_rect","params":)" + rect + R"(}],"label":"b"})",
       "malformed transact params: duplicate field `label`"},
  };
  std::string input = mcp_line(1, "initialize", "{}");
  int id = 1;
  for (const Case& c : cases) input += tool_call(++id, c.tool, c.arguments);
  input += tool_call(++id, "zuv_describe_scene", "{}");
  CliOptions options;
  options.stdin_text = input;
  const CliRun r = run_cli({"mcp"}, options);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const auto lines = lines_of(r.out);
  ASSERT_EQ(lines.size(), std::size(cases) + 2) << r.out;
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const json reply = tool_reply(lines[i + 1]);
    EXPECT_EQ(reply["error"], json({{"code", -32602}, {"message", cases[i].message}})) << cases[i].what;
  }
  // Nothing was drawn, not even by the first step of the refused transaction.
  const json scene = tool_reply(lines[std::size(cases) + 1])["result"];
  EXPECT_EQ(scene["document"]["sketches"], 0) << scene;
  EXPECT_EQ(scene["document"]["objects"], 0) << scene;
}

TEST(DuplicateFields, RunFramesRefuseThemAndTheEnvelopeKeepsTheLastValue) {
  TempDir dir;
  const std::string script = dir.file("s.jsonl");
  struct Case {
    std::string frame;  // id 3
    std::string reply;
  };
  const Case cases[] = {
      // Sent alone, a mutating command is a transaction of one step.
      {R"({"jsonrpc":"2.0","id":3,"method":"zuv.sketch.draw_rect","params":{"plane":{"ground":true},"corner_a":[0,0,0],"corner_a":[1,1,1],"corner_b":[1,1,0]}})",
       R"({"error":{"code":-32602,"message":"command 0: duplicate field `corner_a`"},"id":3,"jsonrpc":"2.0"})"},
      {R"({"jsonrpc":"2.0","id":3,"method":"zuv.history.status","params":{"x":1,"x":2}})",
       R"({"error":{"code":-32602,"message":"unknown field `x`, there are no fields"},"id":3,"jsonrpc":"2.0"})"},
      // The envelope is no params record: its repeated keys keep their last value.
      {R"({"jsonrpc":"2.0","id":3,"method":"zuv.history.undo","params":{},"method":"zuv.history.status"})",
       R"({"id":3,"jsonrpc":"2.0","result":{"redo_depth":0,"top":null,"undo_depth":0}})"},
  };
  for (const Case& c : cases) {
    write_text(script, kStart + c.frame + "\n");
    const CliRun r = run_cli({"run", script});
    const auto lines = lines_of(r.out);
    ASSERT_EQ(lines.size(), 3u) << r.out << r.err;
    EXPECT_EQ(lines[2], c.reply);
    EXPECT_EQ(r.exit_code, c.reply.find("error") == std::string::npos ? 0 : 1);
  }
}

TEST(DuplicateFields, DispatchRefusesThemAndFreeFormValuesFoldThem) {
  TempDir dir;
  const std::string model = dir.file("model.zuv");
  write_text(dir.file("make.jsonl"), kStart);
  ASSERT_EQ(run_cli({"run", dir.file("make.jsonl"), "--out", model}).exit_code, 0);
  const std::string before = read_text(model);

  const CliRun refused =
      run_cli({"dispatch", "zuv.attr.set", R"({"target":"document","ns":"com.example","key":"a","key":"b","value":1})",
               "--file", model});
  EXPECT_EQ(refused.exit_code, 1);
  EXPECT_EQ(refused.out,
            R"({"error":{"code":-32602,"message":"command 0: duplicate field `key`"},"id":"dispatch","jsonrpc":"2.0"})"
            "\n");
  EXPECT_EQ(read_text(model), before);

  // An attribute value is free-form JSON: the last value of its repeated key is kept, saved and
  // read back like any other.
  const CliRun set =
      run_cli({"dispatch", "zuv.attr.set",
               R"({"target":"document","ns":"com.example","key":"k","value":{"n":1,"m":[{"z":1,"z":2}],"n":2}})",
               "--file", model});
  EXPECT_EQ(set.exit_code, 0) << set.out << set.err;
  const CliRun get = run_cli({"dispatch", "zuv.attr.get", R"({"target":"document"})", "--file", model});
  EXPECT_EQ(get.out, R"({"id":"dispatch","jsonrpc":"2.0","result":{"com.example":{"k":{"m":[{"z":2}],"n":2}}}})"
                     "\n");
}

// A "$ref" or "$face" object that repeats its key is one reference with the last value, on every
// way in, while a step's record that repeats a field is still refused.
TEST(DuplicateFields, ReferencesThatRepeatTheirKeyNameTheLastValue) {
  const std::string folds =
      R"({"commands":[{"method":"zuv.sketch.draw_rect","as":"r","params":)" + std::string(kRect) +
      R"(},{"method":"zuv.solid.extrude","as":"b","params":{"region":{"$ref":"r#/nope","$ref":"r#/region_id"},"distance":2}},)"
      R"({"method":"zuv.query.resolve","params":{"face":{"$face":"b#nope","$face":"b#top"}}}]})";
  const std::string refused =
      R"({"commands":[{"method":"zuv.sketch.draw_rect","as":"r","params":)" + std::string(kRect) +
      R"(},{"method":"zuv.solid.extrude","params":{"region":{"$ref":"r#/region_id"},"distance":2,"distance":3}}]})";
  const json refusal = {{"code", -32602}, {"message", "command 1: duplicate field `distance`"}};
  auto check = [&](const json& folded, const json& failed, const char* way) {
    const json& results = folded["result"]["results"];
    ASSERT_EQ(results.size(), 3u) << way << ": " << folded;
    EXPECT_EQ(results[1]["object_id"], "obj_1") << way;
    EXPECT_EQ(results[2]["face"].value("/plane/normal"_json_pointer, json()), json::parse("[0.0,0.0,1.0]"))
        << way << ": " << results[2];
    EXPECT_EQ(failed["error"], refusal) << way << ": " << failed;
  };
  auto frame = [](int id, const std::string& params) {
    return R"({"jsonrpc":"2.0","id":)" + std::to_string(id) + R"(,"method":"zuv.doc.transact","params":)" + params +
           "}";
  };
  TempDir dir;
  {  // run, one frame a line
    write_text(dir.file("lines.jsonl"), kStart + frame(3, folds) + "\n" + frame(4, refused) + "\n");
    const auto rs = replies(run_cli({"run", dir.file("lines.jsonl")}));
    ASSERT_EQ(rs.size(), 4u);
    check(rs[2], rs[3], "run lines");
  }
  {  // run, the script one array
    std::string start = kStart;
    std::replace(start.begin(), start.end(), '\n', ',');
    write_text(dir.file("array.json"), "[" + start + frame(3, folds) + "," + frame(4, refused) + "]");
    const auto rs = replies(run_cli({"run", dir.file("array.json")}));
    ASSERT_EQ(rs.size(), 4u);
    check(rs[2], rs[3], "run array");
  }
  {  // dispatch
    const std::string model = dir.file("model.zuv");
    write_text(dir.file("make.jsonl"), kStart);
    ASSERT_EQ(run_cli({"run", dir.file("make.jsonl"), "--out", model}).exit_code, 0);
    const CliRun a = run_cli({"dispatch", "zuv.doc.transact", folds, "--file", model});
    const CliRun b = run_cli({"dispatch", "zuv.doc.transact", refused, "--file", model});
    EXPECT_EQ(b.exit_code, 1);
    check(json::parse(a.out), json::parse(b.out), "dispatch");
  }
  {  // MCP
    CliOptions options;
    options.stdin_text =
        mcp_line(1, "initialize", "{}") + tool_call(2, "zuv_transact", folds) + tool_call(3, "zuv_transact", refused);
    const CliRun r = run_cli({"mcp"}, options);
    const auto lines = lines_of(r.out);
    ASSERT_EQ(lines.size(), 3u) << r.out << r.err;
    check(tool_reply(lines[1]), tool_reply(lines[2]), "mcp");
  }
}

}  // namespace
}  // namespace zuv::test
