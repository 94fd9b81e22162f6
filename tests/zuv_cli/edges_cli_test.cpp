// The edges of the tool as scripts and agents meet them: many processes editing one file, ids
// printed by one dispatch and read back by the next, stray bytes in JSON, files that are not
// files, exports aimed at the model itself, and a standard output nobody reads.
#include <chrono>
#include <cmath>
#include <map>
#include <filesystem>
#include <fcntl.h>
#include <spawn.h>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "cli_helpers.hpp"
#include "zuv_cli/host/text_util.hpp"

extern char** environ;

namespace zuv::test {
namespace {

using nlohmann::json;

const std::string kHello = R"({"jsonrpc":"2.0","id":1,"method":"zuv.meta.hello","params":{"protocol":1}})";
const std::string kNew = R"({"jsonrpc":"2.0","id":2,"method":"zuv.doc.new","params":{}})";

/// Saves the document of a script's frames (after hello and new) to `name` in `dir`.
std::string make_model(const TempDir& dir, const std::string& name, const std::string& frames = "") {
  const std::string script = dir.file(name + ".jsonl");
  write_text(script, kHello + "\n" + kNew + "\n" + frames);
  const std::string model = dir.file(name);
  const CliRun r = run_cli({"run", script, "--out", model});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  return model;
}

json reply_of(const CliRun& r) { return json::parse(r.out); }

/// zuv-cli started without waiting; its output goes to two files.
struct Spawned {
  pid_t pid = -1;
  std::string out_path;
  std::string err_path;
};

Spawned spawn_cli(const std::vector<std::string>& args, const std::string& out_path, const std::string& err_path) {
  const std::string binary = cli_binary().string();
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(binary.c_str()));
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  Spawned s{-1, out_path, err_path};
  EXPECT_EQ(posix_spawn(&s.pid, binary.c_str(), &actions, nullptr, argv.data(), environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  return s;
}

/// The exit code, or -1 when the process had to be killed at the deadline or died of a signal.
int wait_until(pid_t pid, std::chrono::steady_clock::time_point deadline) {
  int status = 0;
  for (;;) {
    const pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    if (done < 0) return -1;
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

TEST(Edges, ConcurrentDispatchesOnOneFileLoseNoEdit) {
  TempDir dir;
  const std::string model = make_model(dir, "m.zuv");
  constexpr int n = 20;
  std::vector<Spawned> procs;
  for (int i = 0; i < n; ++i) {
    procs.push_back(spawn_cli(
        {"dispatch", "zuv.attr.set",
         fmt::format(R"({{"target":"document","ns":"com.example","key":"k{}","value":{}}})", i, i), "--file", model},
        dir.file(fmt::format("out{}", i)), dir.file(fmt::format("err{}", i))));
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  std::vector<int> codes;
  for (const Spawned& p : procs) codes.push_back(wait_until(p.pid, deadline));

  const CliRun get = run_cli({"dispatch", "zuv.attr.get", R"({"target":"document"})", "--file", model});
  ASSERT_EQ(get.exit_code, 0) << get.err;
  const json attrs = reply_of(get)["result"]["com.example"];
  int kept = 0;
  for (int i = 0; i < n; ++i) {
    const std::string key = fmt::format("k{}", i);
    const bool in_file = attrs.contains(key) && attrs[key] == i;
    const std::string err = read_text(procs[static_cast<std::size_t>(i)].err_path);
    // Every edit is in the file, or its process said that it failed.
    EXPECT_TRUE(in_file || (codes[static_cast<std::size_t>(i)] > 0 && !err.empty()))
        << key << " exit " << codes[i] << ": " << err;
    EXPECT_NE(codes[static_cast<std::size_t>(i)], -1) << key << " hung or died";
    if (in_file) {
      EXPECT_EQ(codes[static_cast<std::size_t>(i)], 0) << key << ": " << err;
      ++kept;
    }
  }
  // The processes take turns on the lock, so here none has to give up.
  EXPECT_EQ(kept, n);
}

TEST(Edges, LockedFileMakesRunOutWaitForTheDispatch) {
  TempDir dir;
  const std::string model = make_model(dir, "m.zuv");
  // A run whose script reopens the same file and saves it with --out keeps an edit that a
  // dispatch makes while the run waits for the lock.
  const int fd = ::open(model.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::flock(fd, LOCK_EX), 0);
  write_text(
      dir.file("reopen.jsonl"),
      kHello + "\n" +
          fmt::format(R"({{"jsonrpc":"2.0","id":2,"method":"zuv.doc.open","params":{{"path":"{}"}}}})", model) + "\n" +
          R"({"jsonrpc":"2.0","id":3,"method":"zuv.attr.set","params":{"target":"document","ns":"com.example","key":"run","value":1}})"
          "\n");
  Spawned run = spawn_cli({"run", dir.file("reopen.jsonl"), "--out", model}, dir.file("run.out"), dir.file("run.err"));
  Spawned dispatch = spawn_cli(
      {"dispatch", "zuv.attr.set", R"({"target":"document","ns":"com.example","key":"d","value":2})", "--file", model},
      dir.file("d.out"), dir.file("d.err"));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  ::close(fd);  // releases the test's lock; the two take turns
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  EXPECT_EQ(wait_until(run.pid, deadline), 0) << read_text(run.err_path);
  EXPECT_EQ(wait_until(dispatch.pid, deadline), 0) << read_text(dispatch.err_path);
  const CliRun get = run_cli({"dispatch", "zuv.attr.get", R"({"target":"document"})", "--file", model});
  const json attrs = reply_of(get)["result"]["com.example"];
  EXPECT_EQ(attrs.value("run", 0), 1) << attrs;
  EXPECT_EQ(attrs.value("d", 0), 2) << attrs;
}

/// The regions of skt_0 in the document after `frames`, each id with its area, as `run` sees them.
std::map<std::string, double> region_areas(const CliRun& r, std::size_t scene_line) {
  std::map<std::string, double> out;
  const json scene = json::parse(lines_of(r.out).at(scene_line))["result"];
  for (const json& region : scene["sketches"][0]["regions"]) out[region["id"]] = region["area"];
  return out;
}

TEST(Edges, SketchPartIdsPrintedByDispatchNameTheSamePartsAfterReopening) {
  TempDir dir;
  const std::string rect =
      R"({"jsonrpc":"2.0","id":3,"method":"zuv.sketch.draw_rect","params":{"plane":{"ground":true},"corner_a":[0,0,0],"corner_b":[1,1,0]}})"
      "\n";
  const std::string split_params = R"({"plane":{"sketch":"skt_0"},"points":[[0.3,0,0],[0.3,1,0]]})";
  const std::string model = make_model(dir, "r.zuv", rect);
  std::filesystem::copy_file(model, dir.file("before.zuv"));

  // What each region id of the split means in the process that prints it: the same file opened
  // and split in one run, which then describes the sketch.
  write_text(
      dir.file("truth.jsonl"),
      kHello + "\n" +
          fmt::format(R"({{"jsonrpc":"2.0","id":2,"method":"zuv.doc.open","params":{{"path":"{}"}}}})",
                      dir.file("before.zuv")) +
          "\n" +
          fmt::format(R"({{"jsonrpc":"2.0","id":3,"method":"zuv.sketch.draw_line","params":{}}})", split_params) +
          "\n" + R"({"jsonrpc":"2.0","id":4,"method":"zuv.query.scene","params":{}})" + "\n");
  const CliRun truth = run_cli({"run", dir.file("truth.jsonl")});
  ASSERT_EQ(truth.exit_code, 0) << truth.err;
  const json session_ids = json::parse(lines_of(truth.out).at(2))["result"]["results"][0]["region_ids"];
  const auto session_areas = region_areas(truth, 3);
  ASSERT_EQ(session_ids.size(), 2u);

  const CliRun split = run_cli({"dispatch", "zuv.sketch.draw_line", split_params, "--file", model});
  ASSERT_EQ(split.exit_code, 0) << split.err;
  const json printed = reply_of(split)["result"]["results"][0]["region_ids"];
  ASSERT_EQ(printed.size(), 2u);
  for (std::size_t i = 0; i < 2; ++i) {
    const double named_area = session_areas.at(session_ids[i]);
    // Extruding by the printed id, in a fresh process on a copy of the saved file, extrudes
    // the region the id named when it was printed.
    const std::string copy = dir.file(fmt::format("copy{}.zuv", i));
    std::filesystem::copy_file(model, copy);
    const CliRun extrude =
        run_cli({"dispatch", "zuv.solid.extrude",
                 fmt::format(R"({{"region":"{}","distance":1}})", printed[i].get<std::string>()), "--file", copy});
    ASSERT_EQ(extrude.exit_code, 0) << extrude.out << extrude.err;
    const CliRun scene = run_cli({"dispatch", "zuv.query.scene", "--file", copy});
    const json box = reply_of(scene)["result"]["tree"][0]["bbox"];
    const double area = (box["max"][0].get<double>() - box["min"][0].get<double>()) *
                        (box["max"][1].get<double>() - box["min"][1].get<double>());
    EXPECT_NEAR(area, named_area, 1e-9) << printed[i];
  }

  // A region that the same dispatch used up is printed as an id that names nothing later,
  // never as the id of a part that comes to sit at its old key.
  const std::string fresh = make_model(dir, "t.zuv", rect);
  const CliRun tx = run_cli(
      {"dispatch", "zuv.doc.transact",
       R"({"commands":[{"method":"zuv.sketch.draw_line","as":"cut","params":{"plane":{"sketch":"skt_0"},"points":[[0.5,0,0],[0.5,1,0]]}},)"
       R"({"method":"zuv.solid.extrude","params":{"region":{"$ref":"cut#/region_ids/0"},"distance":1}}]})",
       "--file", fresh});
  ASSERT_EQ(tx.exit_code, 0) << tx.out << tx.err;
  const json ids = reply_of(tx)["result"]["results"][0]["region_ids"];
  ASSERT_EQ(ids.size(), 2u);
  EXPECT_EQ(ids[0], "rgn_0_100000000") << tx.out;
  const CliRun again =
      run_cli({"dispatch", "zuv.solid.extrude",
               fmt::format(R"({{"region":"{}","distance":1}})", ids[0].get<std::string>()), "--file", fresh});
  EXPECT_EQ(again.exit_code, 1);
  const json refusal = reply_of(again)["error"]["data"]["refusal"];
  EXPECT_TRUE(refusal == "unknown_entity" || refusal == "unknown_region") << again.out;
  // The other half is still there, under the printed id.
  const CliRun other =
      run_cli({"dispatch", "zuv.solid.extrude",
               fmt::format(R"({{"region":"{}","distance":1}})", ids[1].get<std::string>()), "--file", fresh});
  EXPECT_EQ(other.exit_code, 0) << other.out << other.err;
}

TEST(Edges, StrayBytesInJsonAreParseErrors) {
  TempDir dir;
  const std::string list = R"({"jsonrpc":"2.0","id":7,"method":"tools/list"})";
  struct Case {
    const char* name;
    std::string frame;  ///< a frame that must not run; valid JSON before its fault
    bool utf8_fault;    ///< rejected as a whole stream rather than as JSON
  };
  const Case cases[] = {
      {"NUL after a value", kHello + std::string("\0{}", 3), false},
      {"NUL inside a string",
       R"({"jsonrpc":"2.0","id":1,"method":"zuv.meta.hello","params":{"protocol":1},"x":")" + std::string("a\0b", 3) +
           "\"}",
       false},
      {"lone surrogate escape",
       R"({"jsonrpc":"2.0","id":1,"method":"zuv.meta.hello","params":{"protocol":1},"x":"\ud800"})", false},
      {"lone low surrogate escape",
       R"({"jsonrpc":"2.0","id":1,"method":"zuv.meta.hello","params":{"protocol":1},"x":"\udc00x"})", false},
      {"control character inside a string",
       R"({"jsonrpc":"2.0","id":1,"method":"zuv.meta.hello","params":{"protocol":1},"x":")" + std::string("a\x01") +
           "\"}",
       false},
      {"control character between tokens", kHello.substr(0, kHello.size() - 1) + ",\x1f\"x\":1}", false},
      {"overlong UTF-8",
       R"({"jsonrpc":"2.0","id":1,"method":"zuv.meta.hello","params":{"protocol":1},"x":")" + std::string("\xC0\xAF") +
           "\"}",
       true},
  };
  const std::string script = dir.file("s.jsonl");
  for (const Case& c : cases) {
    // run, line form and array form: nothing runs, the reader's place is named.
    for (const std::string& text : {c.frame + "\n" + kNew + "\n", "[" + c.frame + "," + kNew + "]"}) {
      write_text(script, text);
      const CliRun r = run_cli({"run", script});
      EXPECT_EQ(r.exit_code, 1) << c.name;
      EXPECT_EQ(r.out, "") << c.name;
      const std::string expected = c.utf8_fault ? "zuv-cli run: " + script + ": stream did not contain valid UTF-8"
                                                : "zuv-cli run: " + script + ": line 1, column ";
      EXPECT_TRUE(r.err.starts_with(expected)) << c.name << "\n" << r.err;
    }
    // mcp: the usual parse-error reply and the server goes on; a stream that is not UTF-8 ends it.
    std::string mcp_frame = c.frame;
    if (mcp_frame.starts_with(kHello.substr(0, 20))) {
      // The same fault inside an MCP request.
      mcp_frame.replace(0, mcp_frame.find("\"params\""), R"({"jsonrpc":"2.0","id":1,"method":"tools/list",)");
    }
    CliOptions input;
    input.stdin_text = mcp_frame + "\n" + list + "\n";
    const CliRun m = run_cli({"mcp"}, input);
    const auto replies = lines_of(m.out);
    if (c.utf8_fault) {
      EXPECT_EQ(m.exit_code, 1) << c.name;
      EXPECT_EQ(m.err, "zuv-cli mcp: stdin read error: stream did not contain valid UTF-8\n") << c.name;
      continue;
    }
    EXPECT_EQ(m.exit_code, 0) << c.name << m.err;
    ASSERT_EQ(replies.size(), 2u) << c.name << "\n" << m.out;
    const json first = json::parse(replies[0]);
    EXPECT_EQ(first["error"]["code"], -32700) << c.name;
    EXPECT_EQ(first["id"], nullptr) << c.name;
    EXPECT_TRUE(first["error"]["message"].get<std::string>().starts_with("parse error: line 1, column ")) << replies[0];
    EXPECT_EQ(json::parse(replies[1])["id"], 7) << c.name;
  }
}

TEST(Edges, FilesThatAreNotRegularEndPromptlyUnderAMemoryLimit) {
  TempDir dir;
  const std::string model = make_model(dir, "m.zuv");
  const std::string fifo = dir.file("fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // A sparse script past the script size limit, read by nobody.
  write_text(dir.file("big.jsonl"), "");
  ASSERT_EQ(::truncate(dir.file("big.jsonl").c_str(), off_t{300} << 20), 0);
  write_text(dir.file("s.jsonl"), kHello + "\n" + kNew + "\n");
  // A sparse document one byte past the document size limit: neither locked nor read.
  const std::string huge = dir.file("huge.zuv");
  write_text(huge, "");
  ASSERT_EQ(::truncate(huge.c_str(), (off_t{1} << 30) + 1), 0);

  CliOptions limited;
  if (!kSanitized) limited.memory_limit = rlim_t{512} << 20;
  limited.time_limit_s = 20;
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  const Case cases[] = {
      {{"run", "/dev/zero"}, "zuv-cli run: /dev/zero: Not a regular file\n"},
      {{"run", fifo}, "zuv-cli run: " + fifo + ": Not a regular file\n"},
      {{"run", dir.file("big.jsonl")},
       "zuv-cli run: " + dir.file("big.jsonl") + ": File too large (the limit is 256 MiB)\n"},
      {{"dispatch", "zuv.query.scene", "--file", "/dev/zero"},
       "zuv-cli dispatch: open /dev/zero: /dev/zero: Not a regular file\n"},
      {{"dispatch", "zuv.query.scene", "--file", fifo},
       "zuv-cli dispatch: open " + fifo + ": " + fifo + ": Not a regular file\n"},
      {{"dispatch", "zuv.query.scene", "--file", huge},
       "zuv-cli dispatch: open " + huge + ": " + huge + ": File too large (the limit is 1024 MiB)\n"},
      {{"run", dir.file("s.jsonl"), "--out", fifo},
       R"({"detail":{},"explanation":")" + fifo +
           R"(: Not a regular file","refusal":"save_failed"})"
           "\n"},
      {{"run", dir.file("s.jsonl"), "--out", "/dev/null"},
       R"({"detail":{},"explanation":"/dev/null: Not a regular file","refusal":"save_failed"})"
       "\n"},
      {{"dispatch", "zuv.doc.save", fmt::format(R"({{"path":"{}"}})", fifo), "--file", model}, ""},
  };
  for (const Case& c : cases) {
    const auto start = std::chrono::steady_clock::now();
    const CliRun r = run_cli(c.args, limited);
    EXPECT_EQ(r.signal, 0) << c.args[1];
    EXPECT_EQ(r.exit_code, 1) << c.args[1] << r.err;
    if (!c.err.empty()) {
      EXPECT_EQ(r.err, c.err);
    } else {
      EXPECT_EQ(reply_of(r)["error"]["data"]["explanation"], fifo + ": Not a regular file") << r.out;
    }
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10)) << c.args[1];
  }
}

TEST(Edges, ExportOntoTheOpenDocumentIsRefused) {
  TempDir dir;
  const std::string model = make_model(
      dir, "box.zuv",
      R"({"jsonrpc":"2.0","id":3,"method":"zuv.doc.transact","params":{"commands":[)"
      R"({"method":"zuv.sketch.draw_rect","as":"r","params":{"plane":{"ground":true},"corner_a":[0,0,0],"corner_b":[1,1,0]}},)"
      R"({"method":"zuv.solid.extrude","params":{"region":{"$ref":"r#/region_id"},"distance":1}}]}})"
      "\n");
  const std::string before = read_text(model);
  std::filesystem::create_symlink(model, dir.file("alias.stl"));
  for (const std::string& target : {model, dir.file("alias.stl"), dir.path().string() + "/./box.zuv"}) {
    const CliRun r = run_cli(
        {"dispatch", "zuv.doc.export", fmt::format(R"({{"format":"stl","path":"{}"}})", target), "--file", model});
    EXPECT_EQ(r.exit_code, 1) << target;
    const json data = reply_of(r)["error"]["data"];
    EXPECT_EQ(data["refusal"], "save_failed") << r.out;
    EXPECT_EQ(data["explanation"], target +
                                       ": this is the open document's own file, and writing there would replace the "
                                       "model. Choose another path")
        << r.out;
    EXPECT_EQ(read_text(model), before) << target;
  }
  // Another path is fine.
  const CliRun ok = run_cli({"dispatch", "zuv.doc.export",
                             fmt::format(R"({{"format":"stl","path":"{}"}})", dir.file("box.stl")), "--file", model});
  EXPECT_EQ(ok.exit_code, 0) << ok.out << ok.err;
  EXPECT_TRUE(std::filesystem::is_regular_file(dir.file("box.stl")));
  EXPECT_EQ(read_text(model), before);
}

TEST(Edges, ClosedStandardOutputStillSavesAndSaysWhy) {
  TempDir dir;
  CliOptions closed;
  closed.close_stdout = true;
  write_text(
      dir.file("s.jsonl"),
      kHello + "\n" + kNew + "\n" +
          R"({"jsonrpc":"2.0","id":3,"method":"zuv.attr.set","params":{"target":"document","ns":"com.example","key":"k","value":1}})"
          "\n");
  const CliRun r = run_cli({"run", dir.file("s.jsonl"), "--out", dir.file("out.zuv")}, closed);
  EXPECT_EQ(r.signal, 0);
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err,
            "zuv-cli run: the replies could not be written to standard output: Broken pipe; the script ran to its end "
            "and --out was saved\n");
  const CliRun get = run_cli({"dispatch", "zuv.attr.get", R"({"target":"document"})", "--file", dir.file("out.zuv")});
  EXPECT_EQ(reply_of(get)["result"]["com.example"]["k"], 1) << get.out << get.err;

  const CliRun d =
      run_cli({"dispatch", "zuv.attr.set", R"({"target":"document","ns":"com.example","key":"k","value":2})", "--file",
               dir.file("out.zuv")},
              closed);
  EXPECT_EQ(d.signal, 0);
  EXPECT_EQ(d.exit_code, 1);
  EXPECT_EQ(d.err,
            "zuv-cli dispatch: the reply could not be written to standard output: Broken pipe; the document was "
            "saved\n");
  const CliRun after = run_cli({"dispatch", "zuv.attr.get", R"({"target":"document"})", "--file", dir.file("out.zuv")});
  EXPECT_EQ(reply_of(after)["result"]["com.example"]["k"], 2) << after.out;
}

TEST(Edges, DrawingFaultsSayWhatHappened) {
  TempDir dir;
  const std::string model = make_model(dir, "m.zuv");
  // A normal whose squared length overflows is still a direction.
  const CliRun huge =
      run_cli({"dispatch", "zuv.sketch.draw_rect",
               R"({"plane":{"origin":[0,0,0],"normal":[1e308,1e308,0]},"corner_a":[0,0,0],"corner_b":[1,-1,1]})",
               "--file", model});
  EXPECT_EQ(huge.signal, 0);
  EXPECT_EQ(huge.exit_code, 0) << huge.out << huge.err;
  const CliRun scene = run_cli({"dispatch", "zuv.query.scene", "--file", model});
  const json normal = reply_of(scene)["result"]["sketches"][0]["plane"]["normal"];
  EXPECT_NEAR(normal[0].get<double>(), std::sqrt(0.5), 1e-12) << normal;
  EXPECT_NEAR(normal[1].get<double>(), std::sqrt(0.5), 1e-12) << normal;

  // Parse errors quote whole characters only.
  for (const std::string params : {"[1,\xC3\xA9]", "{\"\xE2\x82\xAC\xE2\x82\xAC\" 1}", "\xF0\x9F\x98\x80"}) {
    const CliRun bad = run_cli({"dispatch", "zuv.query.scene", params, "--file", model});
    EXPECT_EQ(bad.exit_code, 2);
    EXPECT_TRUE(bad.err.starts_with("zuv-cli dispatch: params is not valid JSON: line 1, column ")) << bad.err;
    EXPECT_EQ(zuv_cli::utf8_error(bad.err), std::nullopt) << bad.err;
  }
}

}  // namespace
}  // namespace zuv::test
