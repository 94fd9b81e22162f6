// Booleans and slicing through the real binary: checked-in transcripts of a drilled box exported
// to STL (read back by admesh) and of a sliced cube with undo, and the commands' refusals.
#include <cmath>
#include <cstdio>
#include <regex>
#include <string>

#include <gtest/gtest.h>

#include "cli_helpers.hpp"

namespace zuv::test {
namespace {

// Runs a checked-in script (its "@DIR@" replaced by the test folder) and compares every reply.
CliRun run_transcript(TempDir& dir, const std::string& name) {
  std::string script = golden(name + "_script.jsonl");
  for (std::size_t at; (at = script.find("@DIR@")) != std::string::npos;) script.replace(at, 5, dir.file(""));
  write_text(dir.file("s.jsonl"), script);
  CliRun r = run_cli({"run", dir.file("s.jsonl")});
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

}  // namespace
}  // namespace zuv::test
