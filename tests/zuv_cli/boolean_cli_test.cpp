// Booleans and slicing through the real binary: checked-in transcripts of a drilled box exported
// to STL (read back by admesh), of a sliced cube with undo, and of both edits inside editing
// sessions saved and read back; a drilled plate whose STL must meet edge to edge; the
// commands' refusals, also those of the session scope; and results the kernel accepts but a file
// could not hold, which no success leaves behind.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "cli_helpers.hpp"
#include "support/edge_match.hpp"

namespace zuv::test {
namespace {

// Runs a checked-in script (its "@DIR@" replaced by the test folder) and compares every reply.
CliRun run_transcript(TempDir& dir, const std::string& name, const std::vector<std::string>& extra = {}) {
  std::string script = golden(name + "_script.jsonl");
  for (std::size_t at; (at = script.find("@DIR@")) != std::string::npos;) script.replace(at, 5, dir.file(""));
  write_text(dir.file("s.jsonl"), script);
  std::vector<std::string> args{"run", dir.file("s.jsonl")};
  args.insert(args.end(), extra.begin(), extra.end());
  CliRun r = run_cli(args);
  const auto want = lines_of(golden(name + "_replies.jsonl"));
  const auto got = lines_of(r.out);
  EXPECT_EQ(got.size(), want.size()) << r.out;
  for (std::size_t i = 0; i < std::min(want.size(), got.size()); ++i) EXPECT_EQ(got[i], want[i]) << "reply " << i + 1;
  return r;
}

TEST(BooleanCli, DrilledBoxExportsAWatertightStlAndUndoRestoresTheOperands) {
  TempDir dir;
  const CliRun r = run_transcript(dir, "boolean_subtract");
  EXPECT_EQ(r.exit_code, 0) << r.err;
  const std::string report = admesh_report(dir.file("hole.stl"));
  std::smatch m;
  ASSERT_TRUE(std::regex_search(report, m, std::regex(R"(Backwards edges\s*:\s*(\d+))"))) << report;
  EXPECT_EQ(m[1], "0");
  ASSERT_TRUE(std::regex_search(report, m, std::regex(R"(Volume\s*:\s*([0-9.]+))"))) << report;
  // 2 m cube minus a 32-sided prism of radius 0.5 m, in cubic millimetres.
  const double prism = 0.5 * 32 * 0.25 * std::sin(2.0 * M_PI / 32) * 2.0;
  EXPECT_NEAR(std::stod(m[1]), (8.0 - prism) * 1e9, 8e9 * 1e-6);  // admesh sums in single precision
  EXPECT_NE(report.find("Total disconnected facets        :     0"), std::string::npos) << report;
}

// A 200 × 200 × 10 mm plate drilled by a grid of 64-sided holes, one subtraction per hole, as a
// user scripts it. Where the rims of a column of holes line up, the top and bottom faces get
// needle triangles that the 32-bit coordinates flatten; the STL once dropped them and left slits
// that admesh counted as facets with a disconnected edge.
TEST(BooleanCli, DrilledPlateStlMeetsEdgeToEdge) {
  using Json = nlohmann::json;
  for (int side : {2, 3}) {
    SCOPED_TRACE(side * side);
    TempDir dir;
    Script s;
    s.add("zuv.doc.transact",
          Json{{"commands",
                {{{"method", "zuv.sketch.draw_rect"},
                  {"as", "r"},
                  {"params", {{"plane", {{"ground", true}}}, {"corner_a", {0, 0, 0}}, {"corner_b", {0.2, 0.2, 0}}}}},
                 {{"method", "zuv.solid.extrude"},
                  {"params", {{"region", {{"$ref", "r#/region_id"}}}, {"distance", 0.01}}}}}}});
    // Stable ids come from one counter: the plate is 1, and each hole takes a sketch, a cylinder
    // and the new plate, in that order.
    const double pitch = 0.2 / side;
    int plate = 1;
    for (int i = 0; i < side; ++i) {
      for (int j = 0; j < side; ++j) {
        const Json circle = {{"plane", {{"origin", {0, 0, -0.001}}, {"normal", {0, 0, 1}}}},
                             {"center", {pitch * (i + 0.5), pitch * (j + 0.5), -0.001}},
                             {"radius", 0.005},
                             {"segments", 64}};
        s.add("zuv.doc.transact",
              Json{{"commands",
                    {{{"method", "zuv.sketch.draw_circle"}, {"as", "c"}, {"params", circle}},
                     {{"method", "zuv.solid.extrude"},
                      {"params", {{"region", {{"$ref", "c#/region_id"}}}, {"distance", 0.012}}}}}}});
        char a[32], b[32];
        std::snprintf(a, sizeof a, "obj_%x", plate);
        std::snprintf(b, sizeof b, "obj_%x", plate + 2);
        s.add("zuv.solid.subtract", Json{{"a", a}, {"b", b}});
        plate += 3;
      }
    }
    s.stl(dir.file("plate.stl"));
    const Ran ran = run_script(dir, s);
    ASSERT_EQ(ran.run.exit_code, 0) << ran.run.err;

    const std::string stl = read_text(dir.file("plate.stl"));
    ASSERT_GE(stl.size(), 84u);
    std::uint32_t count = 0;
    std::memcpy(&count, stl.data() + 80, 4);
    ASSERT_EQ(stl.size(), 84u + 50u * count);
    std::vector<float> corners(9 * std::size_t{count});
    for (std::size_t t = 0; t < count; ++t) std::memcpy(&corners[9 * t], stl.data() + 84 + 50 * t + 12, 36);
    const fixtures::EdgeMatch m = fixtures::edge_match_soup(std::span<const float>(corners));
    EXPECT_TRUE(m.closed()) << m.text();

    const std::string report = admesh_report(dir.file("plate.stl"));
    for (const char* line : {"Total disconnected facets        :     0", "Edges fixed           :     0",
                             "Facets added          :     0", "Backwards edges       :     0"}) {
      EXPECT_NE(report.find(line), std::string::npos) << line << "\n" << report;
    }
    std::smatch v;
    ASSERT_TRUE(std::regex_search(report, v, std::regex(R"(Volume\s*:\s*([0-9.]+))"))) << report;
    const double prism = 0.5 * 64 * 25.0 * std::sin(2.0 * M_PI / 64) * 10.0;
    const double want = 200.0 * 200.0 * 10.0 - side * side * prism;
    EXPECT_NEAR(std::stod(v[1]), want, want * 1e-5);  // cubic millimetres, summed in single precision
  }
}

// Scripts as users reported them, each once answered success and then left a document whose
// save was refused ("document holds a solid whose saved geometry would not open again"): a cut
// leaves a sliver of a faceted wall, or a sweep a wall a millimetre wide kilometres out, whose
// plane fitted again from its few points leans off the wall's cylinder claim past the file's
// check. Each now saves, and what it saved opens and saves the same bytes.
TEST(BooleanCli, ScriptsThatUniteOrSweepLeaveADocumentThatSaves) {
  const char* const scripts[] = {
      // A cylinder united 12 m from the origin with a group holding its own copy exported as
      // glTF and imported back (its top 2.7 nm lower, float32) and a small slab 11 m away; the
      // script writes i0.gltf and pre.zuv in its folder.
      "union_with_imported_copy_script.jsonl",
      // A half of a 6.5 cm disc on a tilted plane 25 km out, extruded 1.43 m, united with a box
      // that cuts into it.
      "union_half_rod_at_site_script.jsonl",
      // 45 commands ending in a union 25 km out.
      "union_after_site_edits_script.jsonl",
      // A 3.5 mm circle swept along a face of a 23 mm prism on a tilted plane 24 km out.
      "follow_me_small_prism_at_site_script.jsonl",
  };
  for (const char* name : scripts) {
    SCOPED_TRACE(name);
    TempDir dir;
    write_text(dir.file("s.jsonl"), golden(name));
    CliOptions in_dir;
    in_dir.cwd = dir.path().string();
    const CliRun r = run_cli({"run", "s.jsonl", "--out", "x.zuv"}, in_dir);
    ASSERT_EQ(r.exit_code, 0) << r.err << r.out;
    const CliRun again = run_cli({"dispatch", "zuv.doc.save", nlohmann::json{{"path", dir.file("again.zuv")}}.dump(),
                                  "--file", dir.file("x.zuv")});
    ASSERT_EQ(again.exit_code, 0) << again.err << again.out;
    EXPECT_EQ(read_text(dir.file("again.zuv")), read_text(dir.file("x.zuv")));
  }
}

TEST(BooleanCli, SlicedCubeUndoAndASliceThatMisses) {
  TempDir dir;
  const CliRun r = run_transcript(dir, "boolean_slice");
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.err.find("\"refusal\":\"plane_misses_solid\""), std::string::npos) << r.err;
}

TEST(BooleanCli, Refusals) {
  const std::string setup =
      R"({"jsonrpc":"2.0","id":0,"method":"zuv.meta.hello","params":{"protocol":1}}
{"jsonrpc":"2.0","id":1,"method":"zuv.doc.new","params":{}}
{"jsonrpc":"2.0","id":2,"method":"zuv.sketch.draw_rect","params":{"plane":{"ground":true},"corner_a":[0,0,0],"corner_b":[1,1,0]}}
{"jsonrpc":"2.0","id":3,"method":"zuv.solid.extrude","params":{"region":"rgn_0_100000001","distance":1}}
{"jsonrpc":"2.0","id":4,"method":"zuv.sketch.draw_rect","params":{"plane":{"ground":true},"corner_a":[3,0,0],"corner_b":[4,1,0]}}
{"jsonrpc":"2.0","id":5,"method":"zuv.solid.extrude","params":{"region":"rgn_2_100000001","distance":1}}
)";
  struct Case {
    const char* name;
    std::string line;
    std::string expected;  // a text of the error reply
  };
  const Case cases[] = {
      {"same node", R"({"jsonrpc":"2.0","id":9,"method":"zuv.solid.union","params":{"a":"obj_1","b":"obj_1"}})",
       R"("refusal":"degenerate_contact")"},
      {"disjoint intersect",
       R"({"jsonrpc":"2.0","id":9,"method":"zuv.solid.intersect","params":{"a":"obj_1","b":"obj_3"}})",
       R"("refusal":"empty_result")"},
      {"unknown id", R"({"jsonrpc":"2.0","id":9,"method":"zuv.solid.subtract","params":{"a":"obj_1","b":"obj_77"}})",
       R"("refusal":"unknown_entity")"},
      {"sketch operand", R"({"jsonrpc":"2.0","id":9,"method":"zuv.solid.union","params":{"a":"obj_1","b":"skt_0"}})",
       R"('skt_0' does not name an object, group, or instance)"},
      {"missing field", R"({"jsonrpc":"2.0","id":9,"method":"zuv.solid.union","params":{"a":"obj_1"}})",
       R"(missing field `b`)"},
      {"missing normal",
       R"({"jsonrpc":"2.0","id":9,"method":"zuv.solid.slice","params":{"object":"obj_1","plane":{"origin":[0,0,0.5]}}})",
       R"(missing field `normal`)"},
      {"zero normal",
       R"({"jsonrpc":"2.0","id":9,"method":"zuv.solid.slice","params":{"object":"obj_1","plane":{"origin":[0,0,0.5],"normal":[0,0,0]}}})",
       R"(direction must be non-zero)"},
      {"slice a sketch",
       R"({"jsonrpc":"2.0","id":9,"method":"zuv.solid.slice","params":{"object":"skt_0","plane":{"origin":[0,0,0.5],"normal":[0,0,1]}}})",
       R"("refusal":"unknown_entity")"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    write_text(dir.file("s.jsonl"), setup + c.line + "\n");
    const CliRun r = run_cli({"run", dir.file("s.jsonl")});
    EXPECT_EQ(r.exit_code, 1);
    const auto got = lines_of(r.out);
    ASSERT_EQ(got.size(), 7u) << r.out;
    EXPECT_NE(got.back().find(c.expected), std::string::npos) << got.back();
  }
}

// A component opened for editing: two of its parts united and a third sliced in one transaction,
// the results back in the definition in its own coordinates and shown by both placements; the
// transaction undone and redone as one step. Then two members of an entered group united: the
// result stays in the group. The saved file holds the edited definition.
TEST(BooleanCli, InsideEditingSessionsResultsStayInTheEditedDefinitionOrGroup) {
  TempDir dir;
  const CliRun r = run_transcript(dir, "boolean_session", {"--out", dir.file("edited.zuv")});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  const CliRun q = run_cli({"dispatch", "zuv.query.entity", R"({"id":"cmp_6"})", "--file", dir.file("edited.zuv")});
  EXPECT_EQ(q.exit_code, 0) << q.err;
  EXPECT_NE(q.out.find(R"("members":["obj_9","obj_a","obj_b"])"), std::string::npos) << q.out;
}

TEST(BooleanCli, SessionScopeRefusals) {
  // Boxes obj_1, obj_3 and obj_5; grp_6 = [obj_1] inside grp_7 = [grp_6, obj_3]; cmp_8 = [obj_5]
  // placed by ins_9.
  const std::string setup =
      R"({"jsonrpc":"2.0","id":0,"method":"zuv.meta.hello","params":{"protocol":1}}
{"jsonrpc":"2.0","id":1,"method":"zuv.doc.new","params":{}}
{"jsonrpc":"2.0","id":2,"method":"zuv.sketch.draw_rect","params":{"plane":{"ground":true},"corner_a":[0,0,0],"corner_b":[1,1,0]}}
{"jsonrpc":"2.0","id":3,"method":"zuv.solid.extrude","params":{"region":"rgn_0_100000001","distance":1}}
{"jsonrpc":"2.0","id":4,"method":"zuv.sketch.draw_rect","params":{"plane":{"ground":true},"corner_a":[3,0,0],"corner_b":[4,1,0]}}
{"jsonrpc":"2.0","id":5,"method":"zuv.solid.extrude","params":{"region":"rgn_2_100000001","distance":1}}
{"jsonrpc":"2.0","id":6,"method":"zuv.sketch.draw_rect","params":{"plane":{"ground":true},"corner_a":[6,0,0],"corner_b":[7,1,0]}}
{"jsonrpc":"2.0","id":7,"method":"zuv.solid.extrude","params":{"region":"rgn_4_100000001","distance":1}}
{"jsonrpc":"2.0","id":8,"method":"zuv.group.create","params":{"members":["obj_1"]}}
{"jsonrpc":"2.0","id":9,"method":"zuv.group.create","params":{"members":["grp_6","obj_3"]}}
{"jsonrpc":"2.0","id":10,"method":"zuv.component.create","params":{"members":["obj_5"]}}
)";
  const std::string enter_group = R"({"method":"zuv.context.enter","params":{"id":"grp_7"}})";
  const std::string enter_instance = R"({"method":"zuv.context.enter","params":{"id":"ins_9"}})";
  const std::string slice_plane = R"("plane":{"origin":[0,0,0.5],"normal":[0,0,1]})";
  struct Case {
    const char* name;
    std::vector<std::string> commands;
    std::string refusal;
    int failed_index;
  };
  const Case cases[] = {
      {"member of a group inside the entered one",
       {enter_group, R"({"method":"zuv.solid.union","params":{"a":"obj_1","b":"obj_3"}})"},
       "grouped_operand",
       1},
      {"slice a member of a group inside the entered one",
       {enter_group, R"({"method":"zuv.solid.slice","params":{"object":"obj_1",)" + slice_plane + "}}"},
       "grouped_operand",
       1},
      {"second operand outside the entered group",
       {enter_group, R"({"method":"zuv.solid.union","params":{"a":"obj_3","b":"ins_9"}})"},
       "explode_session_scope",
       1},
      {"operand outside the open component",
       {enter_instance, R"({"method":"zuv.solid.subtract","params":{"a":"obj_5","b":"obj_3"}})"},
       "explode_session_scope",
       1},
      {"slice outside the open component",
       {enter_instance, R"({"method":"zuv.solid.slice","params":{"object":"obj_3",)" + slice_plane + "}}"},
       "explode_session_scope",
       1},
      // The group's member is in the outer frame's reach, not in the component opened inside it.
      {"operand outside the innermost frame",
       {enter_group, enter_instance, R"({"method":"zuv.solid.union","params":{"a":"obj_5","b":"obj_3"}})"},
       "explode_session_scope",
       2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string list;
    for (const auto& cmd : c.commands) list += cmd + ",";
    list += R"({"method":"zuv.context.exit"})";
    if (c.commands.size() > 2) list += R"(,{"method":"zuv.context.exit"})";
    TempDir dir;
    write_text(
        dir.file("s.jsonl"),
        setup + R"({"jsonrpc":"2.0","id":11,"method":"zuv.doc.transact","params":{"commands":[)" + list + "]}}\n");
    const CliRun r = run_cli({"run", dir.file("s.jsonl")});
    EXPECT_EQ(r.exit_code, 1);
    const auto got = replies(r);
    ASSERT_EQ(got.size(), 12u) << r.out;
    const nlohmann::json& data = got.back()["error"]["data"];
    EXPECT_EQ(data["refusal"], c.refusal) << got.back();
    EXPECT_EQ(data["failed_index"], c.failed_index) << got.back();
  }
}

// A union near the origin of a cylinder pushed down with a group holding its copy read back from
// glTF (faces within about 1e-7 m of the original's) and a thin slab 11 m away; a follow-me of a
// 3.5 mm circle along a small prism 24 km out; a union there of a thin rod and a box cutting into
// it. Each once answered success, after which every save was refused ("document holds a solid
// whose saved geometry would not open again"): `run --out` lost the script and `dispatch` printed
// the success and exited 1. The scripts are the fault's reproductions, copied beside this test
// (the first without its closing save). Each last edit now either is refused, the file left as it
// was, or succeeds with a file that opens again.
TEST(BooleanCli, NoEditAnswersSuccessWithADocumentThatWillNotSave) {
  using Json = nlohmann::json;
  for (const char* name :
       {"unsaveable_union_near_origin.jsonl", "unsaveable_follow_me_site.jsonl", "unsaveable_union_site.jsonl"}) {
    SCOPED_TRACE(name);
    TempDir dir;
    std::vector<std::string> lines = lines_of(golden(name));
    ASSERT_GT(lines.size(), 3u);
    const Json edit = Json::parse(lines.back());
    lines.pop_back();
    std::string before;
    for (const std::string& line : lines) before += line + "\n";
    write_text(dir.file("before.jsonl"), before);
    const std::string model = dir.file("m.zuv");
    CliOptions here;
    here.cwd = dir.path().string();  // the first script writes and reads i0.gltf where it runs
    const CliRun built = run_cli({"run", dir.file("before.jsonl"), "--out", model}, here);
    ASSERT_EQ(built.exit_code, 0) << built.err << built.out.substr(0, 600);
    const std::string saved = read_text(model);

    const CliRun r =
        run_cli({"dispatch", edit["method"].get<std::string>(), edit["params"].dump(), "--file", model}, here);
    const Json reply = Json::parse(r.out);
    if (reply.contains("error")) {
      EXPECT_EQ(r.exit_code, 1);
      EXPECT_EQ(reply["error"]["code"], -32000) << r.out;
      EXPECT_EQ(read_text(model), saved);
      continue;
    }
    EXPECT_EQ(r.exit_code, 0) << r.err << r.out.substr(0, 600);
    EXPECT_NE(read_text(model), saved);
    const CliRun reopened = run_cli({"dispatch", "zuv.query.scene", "{}", "--file", model});
    EXPECT_EQ(reopened.exit_code, 0) << reopened.err << reopened.out.substr(0, 600);
  }
}

}  // namespace
}  // namespace zuv::test
