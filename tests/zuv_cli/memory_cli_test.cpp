// A command that runs out of memory, through the real binary under an address-space limit: the
// answer is an error reply, the process goes on, and the document is what it was before.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "cli_helpers.hpp"
#include "support/star.hpp"

namespace zuv::test {
namespace {

using Json = nlohmann::json;

/// A tools/call line of zuv_transact with one command.
std::string transact(int id, const std::string& method, const Json& params) {
  return tool_call(id, "zuv_transact", Json{{"commands", {{{"method", method}, {"params", params}}}}}.dump());
}

// An MCP session draws a square, then a star into the same sketch that needs more memory than
// the process may have (a 96 MiB address space), then goes on: the star is answered -32003 and
// changes nothing, so the scene, the next drawing's keys and the saved file are those of a
// session that never drew it.
TEST(MemoryCli, ACommandOutOfMemoryIsAnErrorAndTheDocumentStaysAsItWas) {
  if (kSanitized) GTEST_SKIP() << "sanitizer runtimes reserve more address space than the limit";
  TempDir dir;
  auto session = [&](bool with_star, const std::string& saved) {
    std::string input = mcp_line(1, "initialize", "{}");
    input += transact(2, "zuv.sketch.draw_rect",
                      {{"plane", {{"ground", true}}}, {"corner_a", {2, 0, 0}}, {"corner_b", {3, 1, 0}}});
    input += tool_call(3, "zuv_describe_scene", "{}");
    if (with_star)
      input += transact(4, "zuv.sketch.draw_line", {{"plane", {{"sketch", "skt_0"}}}, {"points", star_corners(600)}});
    input += tool_call(5, "zuv_describe_scene", "{}");
    input += transact(6, "zuv.sketch.draw_line",
                      {{"plane", {{"sketch", "skt_0"}}}, {"points", {{1.5, 0.5, 0}, {3.5, 0.5, 0}}}});
    input += transact(7, "zuv.doc.save", {{"path", saved}});
    CliOptions options;
    options.stdin_text = input;
    if (with_star) options.memory_limit = rlim_t{96} << 20;
    return run_cli({"mcp"}, options);
  };
  const CliRun limited = session(true, dir.file("limited.zuv"));
  const CliRun control = session(false, dir.file("control.zuv"));
  ASSERT_EQ(limited.exit_code, 0) << limited.err;
  ASSERT_EQ(control.exit_code, 0) << control.err;
  const auto got = lines_of(limited.out);
  const auto want = lines_of(control.out);
  ASSERT_EQ(got.size(), 7u) << limited.out;
  ASSERT_EQ(want.size(), 6u) << control.out;

  EXPECT_EQ(tool_reply(got[3]),
            Json::parse(R"({"error":{"code":-32003,"message":"out of memory: the command needed more memory than the )"
                        R"(system would give, and the document was left as it was"},"id":"mcp","jsonrpc":"2.0"})"));
  EXPECT_EQ(tool_reply(got[4]), tool_reply(got[2]));  // the scene after the star is the scene before it
  for (std::size_t i = 4; i < got.size(); ++i) EXPECT_EQ(got[i], want[i - 1]) << "line " << i;
  EXPECT_EQ(tool_reply(got[5])["result"]["results"][0]["region_ids"].size(), 2u);
  EXPECT_EQ(read_bytes(dir.file("limited.zuv")), read_bytes(dir.file("control.zuv")));
}

/// A protocol request line for `run`.
std::string request(int id, const std::string& method, const Json& params) {
  return Json{{"jsonrpc", "2.0"}, {"id", id}, {"method", method}, {"params", params}}.dump() + "\n";
}

const Json kOutOfMemory = Json::parse(
    R"({"code":-32003,"message":"out of memory: the command needed more memory than the system would give, and the )"
    R"(document was left as it was"})");

// Memory that runs out around a command rather than in it: the partly built reply of a scene too
// large for the process and its unwinding, the reading of a file. Each is answered -32003; none
// ends the process or the session, and none blames the file.
TEST(MemoryCli, FailuresAroundACommandAreAnsweredNotFatal) {
  if (kSanitized) GTEST_SKIP() << "sanitizer runtimes reserve more address space than the limit";
  TempDir dir;
  const Json star{{"plane", {{"ground", true}}}, {"points", star_corners(400)}};
  CliOptions limited;
  limited.memory_limit = rlim_t{192} << 20;

  // A script: the star is drawn, its scene does not fit; the script stops at that error reply.
  const std::string script = dir.file("star.jsonl");
  write_text(script, request(1, "zuv.meta.hello", {{"protocol", 1}}) + request(2, "zuv.doc.new", Json::object()) +
                         request(3, "zuv.sketch.draw_line", star) + request(4, "zuv.query.scene", Json::object()));
  const CliRun run = run_cli({"run", script}, limited);
  EXPECT_EQ(run.exit_code, 1) << run.err;
  const auto run_lines = lines_of(run.out);
  ASSERT_EQ(run_lines.size(), 4u) << run.err;
  EXPECT_EQ(Json::parse(run_lines[3]), (Json{{"error", kOutOfMemory}, {"id", 4}, {"jsonrpc", "2.0"}}));
  EXPECT_EQ(Json::parse(lines_of(run.err).back()), kOutOfMemory);

  // An MCP session: the same twice, and the next drawing is served.
  CliOptions session = limited;
  session.stdin_text = mcp_line(1, "initialize", "{}") + transact(2, "zuv.sketch.draw_line", star) +
                       tool_call(3, "zuv_describe_scene", "{}") + tool_call(4, "zuv_describe_scene", "{}") +
                       transact(5, "zuv.sketch.draw_rect",
                                {{"plane", {{"ground", true}}}, {"corner_a", {2, 0, 0}}, {"corner_b", {3, 1, 0}}});
  const CliRun mcp = run_cli({"mcp"}, session);
  ASSERT_EQ(mcp.exit_code, 0) << mcp.err;
  const auto mcp_lines = lines_of(mcp.out);
  ASSERT_EQ(mcp_lines.size(), 5u) << mcp.err;
  EXPECT_TRUE(tool_reply(mcp_lines[1]).contains("result"));
  for (int i : {2, 3})
    EXPECT_EQ(tool_reply(mcp_lines[i]), (Json{{"error", kOutOfMemory}, {"id", "mcp"}, {"jsonrpc", "2.0"}}));
  EXPECT_EQ(tool_reply(mcp_lines[4])["result"]["results"][0]["region_ids"].size(), 1u);

  // A sound file that does not fit is not called damaged.
  const std::string file = dir.file("star.zuv");
  write_text(script,
             request(1, "zuv.meta.hello", {{"protocol", 1}}) + request(2, "zuv.doc.new", Json::object()) +
                 request(3, "zuv.sketch.draw_line", {{"plane", {{"ground", true}}}, {"points", star_corners(200)}}));
  ASSERT_EQ(run_cli({"run", script, "--out", file}).exit_code, 0);
  CliOptions small;
  small.memory_limit = rlim_t{64} << 20;
  const CliRun open = run_cli({"dispatch", "zuv.query.entity", R"({"id":"obj_1"})", "--file", file}, small);
  EXPECT_EQ(open.exit_code, 1);
  EXPECT_NE(open.err.find("out of memory"), std::string::npos) << open.err;
  EXPECT_EQ(open.err.find("malformed"), std::string::npos) << open.err;
  EXPECT_EQ(open.err.find("not a readable"), std::string::npos) << open.err;
}

}  // namespace
}  // namespace zuv::test
