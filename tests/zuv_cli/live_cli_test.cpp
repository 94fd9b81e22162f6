// Live mode end to end: the zuv-cli binary driving the stand-in application over its socket,
// as `dispatch --live`, `run --live` and `mcp --live`, one document across connections, every
// fault of the application reported clearly, launching, and a long session.
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "live_helpers.hpp"
#include "zuv_cli/transport/live.hpp"
#include "zuv_cli/transport/live_session.hpp"
#include "zuv_cli/transport/run.hpp"

namespace zuv::test {
namespace {

namespace live = zuv_cli::live;
namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;

const char* const kRect = R"({"plane":{"ground":true},"corner_a":[0,0,0],"corner_b":[1,1,0]})";

std::string json_tool_call(int id, const std::string& name, const json& arguments) {
  return tool_call(id, name, arguments.dump());
}

std::size_t object_count(const json& scene_reply) { return scene_reply.at("/result/document/objects"_json_pointer); }

CliOptions in_dir(const fs::path& dir) {
  CliOptions o;
  o.cwd = dir.string();
  return o;
}

CliOptions with_stdin(std::string text) {
  CliOptions o;
  o.stdin_text = std::move(text);
  return o;
}

class LiveCli : public LiveTest {};

TEST_F(LiveCli, DispatchRunAndMcpEditOneDocument) {
  Standin app;
  ASSERT_TRUE(app.ready());

  // dispatch: a rectangle on the ground.
  const CliRun drawn = run_cli({"dispatch", "zuv.sketch.draw_rect", kRect, "--live"});
  ASSERT_EQ(drawn.exit_code, 0) << drawn.err;
  const json rect = json::parse(drawn.out);
  EXPECT_EQ(rect["id"], "dispatch");
  const std::string region = rect.at("/result/results/0/region_id"_json_pointer);

  // run: its own hello and attach, then the extrude of that region and a client-side save.
  const std::string script = file("s.jsonl");
  write_text(script, request_line(1, "zuv.meta.hello", {{"protocol", 1}}) +
                         request_line(2, "zuv.doc.attach", json::object()) +
                         R"({"jsonrpc":"2.0","method":"zuv.view.zoom_extents"})"
                         "\n" +
                         request_line(3, "zuv.solid.extrude", {{"region", region}, {"distance", 0.5}}) +
                         request_line(4, "zuv.doc.save", {{"path", "first.zuv"}}));
  const CliRun ran = run_cli({"run", script, "--live"}, in_dir(tmp()));
  ASSERT_EQ(ran.exit_code, 0) << ran.err;
  const auto lines = lines_of(ran.out);
  ASSERT_EQ(lines.size(), 4u) << ran.out;
  EXPECT_EQ(json::parse(lines[0])["result"]["profile"], "app");
  EXPECT_EQ(lines[1], R"({"id":2,"jsonrpc":"2.0","result":{}})");
  EXPECT_EQ(lines[3], R"({"saved":"first.zuv"})");
  EXPECT_EQ(ran.err, "");

  // The file written here holds the application's document: one object.
  const CliRun reopened = run_cli({"dispatch", "zuv.query.scene", "--file", file("first.zuv")});
  ASSERT_EQ(reopened.exit_code, 0) << reopened.err;
  EXPECT_EQ(object_count(json::parse(reopened.out)), 1u);

  // mcp: sees the object, adds a second one, exports an STL written on this side.
  const std::string stl = file("model.stl");
  const std::string input =
      request_line(1, "initialize", json::object()) + json_tool_call(2, "zuv_describe_scene", json::object()) +
      json_tool_call(3, "zuv_transact",
                     {{"commands",
                       {{{"method", "zuv.sketch.draw_rect"},
                         {"as", "r"},
                         {"params", {{"plane", {{"ground", true}}}, {"corner_a", {3, 0, 0}}, {"corner_b", {4, 1, 0}}}}},
                        {{"method", "zuv.solid.extrude"},
                         {"params", {{"region", {{"$ref", "r#/region_id"}}}, {"distance", 1}}}}}}}) +
      json_tool_call(4, "zuv_transact",
                     {{"commands", {{{"method", "zuv.doc.export"}, {"params", {{"format", "stl"}, {"path", stl}}}}}}});
  const CliRun served = run_cli({"mcp", "--live"}, with_stdin(input));
  ASSERT_EQ(served.exit_code, 0) << served.err;
  const auto replies = lines_of(served.out);
  ASSERT_EQ(replies.size(), 4u) << served.out;
  EXPECT_TRUE(json::parse(replies[0])
                  .at("/result/instructions"_json_pointer)
                  .get<std::string>()
                  .ends_with("zuv.view.zoom_extents so they can see it.\n"));
  EXPECT_EQ(object_count(tool_reply(replies[1])), 1u);
  EXPECT_FALSE(tool_reply(replies[2]).contains("error")) << replies[2];
  EXPECT_EQ(tool_reply(replies[3]), json({{"id", "mcp"}, {"jsonrpc", "2.0"}, {"result", {{"saved", stl}}}}));
  // A binary STL of the two boxes, as the application exported it: header, count, 50 bytes a facet.
  const std::string stl_bytes = read_text(stl);
  ASSERT_GE(stl_bytes.size(), 84u);
  EXPECT_EQ(stl_bytes.size(), 84u + 50u * 24u);

  // And a later connection sees both objects.
  const CliRun scene = run_cli({"dispatch", "zuv.query.scene", "--live"});
  ASSERT_EQ(scene.exit_code, 0) << scene.err;
  EXPECT_EQ(object_count(json::parse(scene.out)), 2u);
}

// The open documents are the application's to list (the headless host lists none: transcript documents).
TEST_F(LiveCli, DocumentsAreTheApplicationsList) {
  Standin app;
  ASSERT_TRUE(app.ready());
  const CliRun live = run_cli({"dispatch", "zuv.meta.documents", "--live"});
  ASSERT_EQ(live.exit_code, 0) << live.err;
  EXPECT_EQ(live.out, R"({"id":"dispatch","jsonrpc":"2.0","result":{"documents":[{"active":true,"title":"Untitled"}]}})"
                      "\n");
  const CliRun listed =
      run_cli({"mcp", "--live"}, with_stdin(json_tool_call(1, "zuv_query", {{"method", "zuv.meta.documents"}})));
  ASSERT_EQ(listed.exit_code, 0) << listed.err;
  EXPECT_EQ(tool_reply(listed.out)["result"], json::parse(R"({"documents":[{"active":true,"title":"Untitled"}]})"));
}

// The application reads the params itself: it gets the value this side read, the last value of
// a repeated key, without anything this side's reader noted about the repetition.
TEST_F(LiveCli, RepeatedKeysReachTheApplicationAsTheirLastValue) {
  Standin app;
  ASSERT_TRUE(app.ready());
  const CliRun set = run_cli({"dispatch", "zuv.attr.set",
                              R"({"target":"document","ns":"com.example","key":"k","value":{"n":1,"n":2}})", "--live"});
  ASSERT_EQ(set.exit_code, 0) << set.out << set.err;
  const CliRun get = run_cli({"dispatch", "zuv.attr.get", R"({"target":"document","target":"document"})", "--live"});
  EXPECT_EQ(get.out, R"({"id":"dispatch","jsonrpc":"2.0","result":{"com.example":{"k":{"n":2}}}})"
                     "\n");
}

// The viewport commands are the application's (the "core" profile of a headless run lacks them):
// their params are checked on the way, then the stand-in keeps the host's refusals for the camera
// and the unit format.
TEST_F(LiveCli, ViewportCommandsCheckTheirParams) {
  Standin app;
  ASSERT_TRUE(app.ready());
  struct Case {
    const char* method;
    const char* params;
    const char* error;  // the error object as printed
  };
  const Case cases[] = {
      {"zuv.view.units", R"({"format":"MM"})",
       R"x({"code":-32602,"message":"unknown display unit format \"MM\" (expected one of [\"m\", \"cm\", \"mm\", \"arch\", \"frac_in\", \"dec_in\"])"})x"},
      {"zuv.view.units", R"({"format":"frac_in"})",
       R"x({"code":-32000,"data":{"detail":{"capability":"set the display unit format"},"explanation":"This host cannot set the display unit format. Connect through a host that can (zuv-cli has file access; the desktop app renders).","failed_index":0,"failed_method":"zuv.view.units","refusal":"host_capability_missing"},"message":"refused"})x"},
      {"zuv.view.camera", R"({"camera":{"eye":[1,1,1],"target":[0,0,0],"projection":"ortho"}})",
       R"x({"code":-32602,"message":"unknown camera projection \"ortho\" (expected \"perspective\" or \"parallel\")"})x"},
      {"zuv.view.camera", R"({"camera":{"eye":[1,1,1],"target":[0,0,0],"projection":"ortho"},"view":"top"})",
       R"x({"code":-32602,"message":"camera and view are mutually exclusive"})x"},
      {"zuv.view.camera", R"({"view":"sideways"})",
       R"x({"code":-32602,"message":"unknown standard view \"sideways\""})x"},
      {"zuv.view.camera", R"({"camera":{"eye":[1,1,1],"target":[0,0,0],"projection":"parallel"}})",
       R"x({"code":-32000,"data":{"detail":{"capability":"move the viewport camera"},"explanation":"This host cannot move the viewport camera. Connect through a host that can (zuv-cli has file access; the desktop app renders).","failed_index":0,"failed_method":"zuv.view.camera","refusal":"host_capability_missing"},"message":"refused"})x"},
  };
  for (const Case& c : cases) {
    const CliRun r = run_cli({"dispatch", c.method, c.params, "--live"});
    EXPECT_EQ(r.exit_code, 1) << c.params;
    EXPECT_EQ(r.out, std::string(R"({"error":)") + c.error + R"(,"id":"dispatch","jsonrpc":"2.0"})" + "\n") << c.params;
  }
  // Without the application the headless core profile does not grant them.
  const std::string script = file("units.jsonl");
  write_text(script, request_line(1, "zuv.meta.hello", {{"protocol", 1}}) +
                         request_line(2, "zuv.doc.new", json::object()) +
                         request_line(3, "zuv.view.units", {{"format", "mm"}}));
  const CliRun headless = run_cli({"run", script});
  EXPECT_EQ(lines_of(headless.out).back(),
            R"({"error":{"code":-32001,"message":"method not in the granted profile"},"id":3,"jsonrpc":"2.0"})");
}

TEST_F(LiveCli, ApplicationFaultsGiveClearErrors) {
  const std::string out = file("out.zuv");
  struct Case {
    const char* fault;
    std::string method;
    json params;
    std::string err;  ///< exact, or the beginning when it ends with "..."
  };
  const Case cases[] = {
      {"refuse@zuv.meta.hello", "zuv.query.scene", json::object(),
       "the running instance refused hello: refused by the stand-in (code -32001)"},
      {"refuse@zuv.doc.attach", "zuv.query.scene", json::object(),
       "zuv.doc.attach was refused: refused by the stand-in (code -32001)"},
      {"close@zuv.doc.attach", "zuv.query.scene", json::object(),
       "zuv.doc.attach: the connection closed before a reply arrived"},
      {"close@zuv.query.scene", "zuv.query.scene", json::object(), "the connection closed before a reply arrived"},
      {"wrong_id@zuv.query.scene", "zuv.query.scene", json::object(),
       R"(reply id Some(Number(7)) does not match request id Some(Text("dispatch")))"},
      {"garbage@zuv.query.scene", "zuv.query.scene", json::object(), "decoding reply: ..."},
      {"not_utf8@zuv.query.scene", "zuv.query.scene", json::object(), "the reply line is not valid UTF-8 (..."},
      {"bad_base64@zuv.doc.save", "zuv.doc.save", {{"path", out}}, "the document bytes were malformed"},
      {"no_bytes@zuv.doc.save", "zuv.doc.save", {{"path", out}}, "the host returned no document bytes to write"},
  };
  for (const Case& c : cases) {
    Standin app({"--fault", c.fault});
    ASSERT_TRUE(app.ready()) << c.fault;
    const auto t0 = std::chrono::steady_clock::now();
    const CliRun r = run_cli({"dispatch", c.method, c.params.dump(), "--live"});
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 5s) << c.fault;
    EXPECT_EQ(r.exit_code, 1) << c.fault;
    EXPECT_EQ(r.out, "") << c.fault;
    const std::string expected = "zuv-cli dispatch --live: " + c.err;
    if (expected.ends_with("...")) {
      EXPECT_TRUE(r.err.starts_with(expected.substr(0, expected.size() - 3))) << c.fault << ": " << r.err;
    } else {
      EXPECT_EQ(r.err, expected + "\n") << c.fault;
    }
    EXPECT_FALSE(fs::exists(out)) << c.fault;
  }
  // Harmless quirks of a reply line: CR LF endings, and a stray extra line after the reply.
  for (const char* fault : {"crlf", "two_lines@zuv.query.scene"}) {
    Standin app({"--fault", fault});
    const CliRun r = run_cli({"dispatch", "zuv.query.scene", "--live"});
    EXPECT_EQ(r.exit_code, 0) << fault << ": " << r.err;
  }
}

TEST_F(LiveCli, AnApplicationThatDiesMidReply) {
  Standin app({"--fault", "die@zuv.query.scene"});
  ASSERT_TRUE(app.ready());
  const CliRun r = run_cli({"dispatch", "zuv.query.scene", "--live"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_TRUE(r.err.starts_with("zuv-cli dispatch --live: decoding reply: ")) << r.err;
  const int status = app.wait();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 3);
  // Its announcement is left behind; the next client clears it and finds nothing.
  ASSERT_EQ(std::distance(fs::directory_iterator(zuv()), fs::directory_iterator()), 2);
  const CliRun after = run_cli({"dispatch", "zuv.query.scene", "--live"});
  EXPECT_EQ(after.err,
            "zuv-cli dispatch --live: no running Zuv instance was found. Start Zuv and try again, or pass --launch "
            "to start it automatically.\n");
  EXPECT_TRUE(fs::is_empty(zuv()));
}

TEST_F(LiveCli, McpKeepsServingAfterATransportError) {
  Standin app({"--fault", "close@zuv.query.scene"});
  ASSERT_TRUE(app.ready());
  const std::string input = json_tool_call(1, "zuv_describe_scene", json::object()) +
                            json_tool_call(2, "zuv_capabilities", json::object()) +
                            request_line(3, "tools/list", json::object());
  const CliRun r = run_cli({"mcp", "--live"}, with_stdin(input));
  EXPECT_EQ(r.exit_code, 0) << r.err;
  const auto lines = lines_of(r.out);
  ASSERT_EQ(lines.size(), 3u) << r.out;
  EXPECT_EQ(
      lines[0],
      R"({"error":{"code":-32603,"message":"live transport error: the connection closed before a reply arrived"},"id":1,"jsonrpc":"2.0"})");
  EXPECT_EQ(
      lines[1],
      R"({"error":{"code":-32603,"message":"live transport error: the live connection is no longer usable after an earlier failure (the connection closed before a reply arrived); start again to reconnect"},"id":2,"jsonrpc":"2.0"})");
  EXPECT_EQ(json::parse(lines[2]).at("/result/tools"_json_pointer).size(), 7u);
}

TEST_F(LiveCli, RunLiveFramesAndStops) {
  const std::string script = file("s.jsonl");
  // The first frame must be the hello: checked before any instance is looked for.
  write_text(script, request_line(1, "zuv.meta.capabilities", json::object()));
  CliRun r = run_cli({"run", script, "--live"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err,
            "zuv-cli run --live: the script's first frame must be zuv.meta.hello \u2014 that is what carries the live "
            "handshake's discovery token\n");
  write_text(script, request_line(1, "zuv.meta.hello", {{"protocol", 1}}));
  r = run_cli({"run", script, "--live"});
  EXPECT_EQ(r.err,
            "zuv-cli run --live: no running Zuv instance was found. Start Zuv and try again, or pass --launch to start "
            "it automatically.\n");

  Standin app({"--fault", "close@zuv.query.scene"});
  ASSERT_TRUE(app.ready());
  // A refused save to a path: the error reply on standard output only; nothing written.
  write_text(script, request_line(1, "zuv.meta.hello", {{"protocol", 1}}) +
                         request_line(2, "zuv.doc.save", {{"path", "x.zuv"}}));
  r = run_cli({"run", script, "--live"}, in_dir(tmp()));
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(lines_of(r.out).size(), 2u);
  EXPECT_EQ(json::parse(lines_of(r.out)[1])["error"]["code"], -32002);
  EXPECT_EQ(r.err, "");
  EXPECT_FALSE(fs::exists(file("x.zuv")));
  // A transport failure names its frame; later frames are not read.
  write_text(script, request_line(1, "zuv.meta.hello", {{"protocol", 1}}) +
                         request_line(2, "zuv.doc.attach", json::object()) +
                         request_line(3, "zuv.query.scene", json::object()) +
                         R"({"jsonrpc":"2.0","id":4})"
                         "\n");
  r = run_cli({"run", script, "--live"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(lines_of(r.out).size(), 2u);
  EXPECT_EQ(r.err, "zuv-cli run --live: frame 2: the connection closed before a reply arrived\n");
}

TEST_F(LiveCli, ChoosingAmongInstances) {
  Standin one({"--version", "1.0"});
  Standin two({"--version", "2.0"});
  ASSERT_TRUE(one.ready() && two.ready());
  const auto [low, high] = std::minmax({one.pid(), two.pid()});
  const std::string low_version = low == one.pid() ? "1.0" : "2.0";
  const std::string high_version = low == one.pid() ? "2.0" : "1.0";
  const CliRun r = run_cli({"dispatch", "zuv.query.scene", "--live"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, fmt::format("zuv-cli dispatch --live: multiple Zuv instances are running; pass --instance <pid> "
                               "to pick one:\n  pid {} \u2014 version {}\n  pid {} \u2014 version {}\n",
                               low, low_version, high, high_version));
  const CliRun picked =
      run_cli({"dispatch", "zuv.meta.hello", R"({"protocol":1})", "--live", "--instance", std::to_string(two.pid())});
  EXPECT_EQ(picked.exit_code, 0) << picked.err;
  const CliRun missing = run_cli({"mcp", "--live", "--instance", "5"});
  EXPECT_EQ(missing.exit_code, 1);
  EXPECT_EQ(missing.err, "zuv-cli mcp --live: no running Zuv instance has pid 5\n");
}

TEST_F(LiveCli, LaunchStartsTheApplicationDetached) {
  {
    // An instance already running: --launch connects to it and starts nothing.
    Standin app;
    ScopedEnv bad_app("ZUV_APP", file("no-such-app"));
    const CliRun r = run_cli({"dispatch", "zuv.query.scene", "--live", "--launch"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
  }
  ScopedEnv app("ZUV_APP", standin_binary());
  ScopedEnv version("ZUV_STANDIN_VERSION", "launched");
  const CliRun r = run_cli({"dispatch", "zuv.query.scene", "--live", "--launch"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  const auto found = live::discover();
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].version, "launched");
  const auto pid = static_cast<pid_t>(found[0].pid);
  // Its standard streams are not the tool's (they may be an MCP transport) and it has left the
  // tool's session.
  for (int fd = 0; fd < 3; ++fd) EXPECT_EQ(fs::read_symlink(fmt::format("/proc/{}/fd/{}", pid, fd)), "/dev/null") << fd;
  EXPECT_NE(::getsid(pid), ::getsid(0));
  ::kill(pid, SIGTERM);
  for (int i = 0; i < 100 && !live::discover().empty(); ++i) std::this_thread::sleep_for(20ms);
}

// The full limits take a minute and a half, so these run only when ZUV_SLOW_TESTS is set; the
// same paths run with short limits in the transport and discovery tests.
TEST_F(LiveCli, FullTimeLimitsThroughTheBinary) {
  if (std::getenv("ZUV_SLOW_TESTS") == nullptr) GTEST_SKIP() << "set ZUV_SLOW_TESTS=1 to wait out the real limits";
  {
    Standin app({"--fault", "silence@zuv.query.scene"});
    ASSERT_TRUE(app.ready());
    const auto t0 = std::chrono::steady_clock::now();
    const CliRun r = run_cli({"dispatch", "zuv.query.scene", "--live"});
    const auto waited = std::chrono::steady_clock::now() - t0;
    EXPECT_EQ(r.err, "zuv-cli dispatch --live: waiting for a reply timed out after 60s\n");
    EXPECT_GE(waited, 60s);
    EXPECT_LT(waited, 65s);
  }
  ScopedEnv app("ZUV_APP", "true");
  const auto t0 = std::chrono::steady_clock::now();
  const CliRun r = run_cli({"mcp", "--live", "--launch"});
  const auto waited = std::chrono::steady_clock::now() - t0;
  EXPECT_EQ(r.err,
            "zuv-cli mcp --live: --launch failed: timed out waiting for the launched instance to become ready (30s)\n");
  EXPECT_GE(waited, 30s);
  EXPECT_LT(waited, 32s);
}

// Under the address sanitizer every request costs a millisecond and freed memory is held in
// quarantine, so that build runs a tenth of the session and does not judge the memory.
#if defined(__SANITIZE_ADDRESS__)
constexpr int kSessionRequests = 1'000;
constexpr bool kJudgeMemory = false;
#else
constexpr int kSessionRequests = 10'000;
constexpr bool kJudgeMemory = true;
#endif

TEST_F(LiveCli, TenThousandRequestsOverOneConnection) {
  Standin app;
  ASSERT_TRUE(app.ready());
  auto session = live::connect_live({}, live::build_hello_request("zuv-cli:run"));
  ASSERT_TRUE(session) << session.error().text();
  ASSERT_TRUE(zuv_cli::run::attach_live(**session));
  auto send = [&](int i, const char* method, json params) {
    auto reply = (*session)->dispatch(api::Request{"2.0", api::RequestId::number(i), method, std::move(params)});
    ASSERT_TRUE(reply && *reply && !(*reply)->is_error()) << i;
  };
  send(0, "zuv.sketch.draw_rect", json::parse(kRect));
  std::size_t fds = 0, rss = 0;
  for (int i = 1; i <= kSessionRequests; ++i) {
    send(i, "zuv.query.scene", json::object());
    if (i == kSessionRequests / 10) {
      fds = open_fd_count();
      rss = resident_bytes();
    }
  }
  EXPECT_EQ(open_fd_count(), fds);
  if (kJudgeMemory) {
    EXPECT_LT(resident_bytes(), rss + (1u << 20)) << "memory grows with the number of requests";
  }
}

}  // namespace
}  // namespace zuv::test
