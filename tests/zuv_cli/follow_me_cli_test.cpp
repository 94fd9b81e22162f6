// Follow-me through the real binary: a checked-in transcript sweeping a circle around a
// rectangle's edges, exported to STL and read back by admesh, and every params text and refusal.
#include <cmath>
#include <cstdio>
#include <regex>
#include <string>

#include <gtest/gtest.h>

#include "cli_helpers.hpp"

namespace zuv::test {
namespace {

TEST(FollowMeCli, CircleAroundARectangleExportsAWatertightRing) {
  TempDir dir;
  std::string script = golden("follow_me_script.jsonl");
  for (std::size_t at; (at = script.find("@DIR@")) != std::string::npos;) script.replace(at, 5, dir.file(""));
  write_text(dir.file("s.jsonl"), script);
  const CliRun r = run_cli({"run", dir.file("s.jsonl")});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  const auto want = lines_of(golden("follow_me_replies.jsonl"));
  const auto got = lines_of(r.out);
  EXPECT_EQ(got.size(), want.size()) << r.out;
  for (std::size_t i = 0; i < std::min(want.size(), got.size()); ++i) EXPECT_EQ(got[i], want[i]) << "reply " << i + 1;

  const std::string report = admesh_report(dir.file("ring.stl"));
  std::smatch m;
  ASSERT_TRUE(std::regex_search(report, m, std::regex(R"(Backwards edges\s*:\s*(\d+))"))) << report;
  EXPECT_EQ(m[1], "0");
  EXPECT_NE(report.find("Total disconnected facets        :     0"), std::string::npos) << report;
  EXPECT_NE(report.find("Number of parts       :     1"), std::string::npos) << report;
  ASSERT_TRUE(std::regex_search(report, m, std::regex(R"(Volume\s*:\s*([0-9.]+))"))) << report;
  // A 32-gon of radius 0.25 m mitred around a 4 x 3 m rectangle (centreline 14 m); the round
  // tube is larger by the faceting loss of the section, in cubic millimetres.
  const double section = 0.5 * 32 * 0.0625 * std::sin(2.0 * M_PI / 32);
  const double tube = M_PI * 0.0625 * 14.0;
  const double volume = std::stod(m[1]) * 1e-9;
  EXPECT_NEAR(volume, section * 14.0, section * 14.0 * 1e-6);  // admesh sums in single precision
  EXPECT_LE(tube - volume, tube * (1.0 - std::cos(M_PI / 32)) * 2.0);
}

TEST(FollowMeCli, ParamsAndRefusals) {
  const std::string setup =
      R"({"jsonrpc":"2.0","id":0,"method":"zuv.meta.hello","params":{"protocol":1}}
{"jsonrpc":"2.0","id":1,"method":"zuv.doc.new","params":{}}
{"jsonrpc":"2.0","id":2,"method":"zuv.sketch.draw_rect","params":{"plane":{"ground":true},"corner_a":[0,0,0],"corner_b":[4,3,0]}}
{"jsonrpc":"2.0","id":3,"method":"zuv.solid.extrude","params":{"region":"rgn_0_100000001","distance":0.5}}
{"jsonrpc":"2.0","id":4,"method":"zuv.sketch.draw_circle","params":{"plane":{"origin":[2,0,0.5],"normal":[1,0,0]},"center":[2,0,0.5],"radius":0.25,"segments":32}}
)";
  const std::string top = R"({"object":"obj_1","at":[2,1.5,0.5]})";
  const std::string region = R"("rgn_2_100000001")";
  struct Case {
    const char* name;
    std::string params;
    std::string expected;  // a text of the error reply
  };
  const Case cases[] = {
      {"path as text", R"({"profile":)" + region + R"(,"path":"obj_1"})", "path needs an object"},
      {"face and curve", R"({"profile":)" + region + R"(,"path":{"face":)" + top + R"(,"curve":"crv_2_100000001"}})",
       "path.face takes no sibling keys"},
      {"curve as a number", R"({"profile":)" + region + R"(,"path":{"curve":5}})", "path.curve must be a string"},
      {"curve with a sibling", R"({"profile":)" + region + R"(,"path":{"curve":5,"x":1}})",
       "path.curve takes no sibling keys"},
      {"edges, even with a bad profile", R"({"profile":7,"path":{"edges":[]}})", R"("refusal":"unimplemented")"},
      {"unknown path key", R"({"profile":)" + region + R"(,"path":{"loop":1}})",
       R"(path needs \"edges\", \"face\", or \"curve\")"},
      {"unknown curve", R"({"profile":)" + region + R"(,"path":{"curve":"crv_9_100000001"}})",
       R"("detail":{"id":"crv_9_100000001"})"},
      {"unknown region", R"({"profile":"rgn_9_100000001","path":{"face":)" + top + "}}",
       R"("refusal":"unknown_entity")"},
      {"profile object without face", R"({"profile":{"x":1},"path":{"face":)" + top + "}}",
       R"(profile object needs \"face\")"},
      {"profile face with a sibling", R"({"profile":{"face":)" + top + R"(,"x":1},"path":{"face":)" + top + "}}",
       "profile.face takes no sibling keys"},
      {"profile as a number", R"({"profile":7,"path":{"face":)" + top + "}}",
       R"(profile needs a region id or {\"face\": <locator>})"},
      {"missing path", R"({"profile":)" + region + "}", "missing field `path`"},
      {"short positional array", "[" + region + "]", "expected struct P with 2 elements"},
      {"side face around its own top",
       R"({"profile":{"face":{"object":"obj_1","at":[4,1.5,0.25]}},"path":{"face":)" + top + "}}",
       R"("refusal":"path_too_tight")"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    write_text(dir.file("s.jsonl"),
               setup + R"({"jsonrpc":"2.0","id":9,"method":"zuv.solid.follow_me","params":)" + c.params + "}\n");
    const CliRun r = run_cli({"run", dir.file("s.jsonl")});
    EXPECT_EQ(r.exit_code, 1);
    const auto got = lines_of(r.out);
    ASSERT_EQ(got.size(), 6u) << r.out;
    EXPECT_NE(got.back().find(c.expected), std::string::npos) << got.back();
  }
}

}  // namespace
}  // namespace zuv::test
