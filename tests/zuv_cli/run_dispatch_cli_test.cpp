// `run` and `dispatch --file` driven as a user drives them: scripts of envelopes, reply lines,
// saved files opened again, untouched files after queries, and saves that fail safely.
#include <filesystem>
#include <map>
#include <string>
#include <sys/stat.h>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "cli_helpers.hpp"

namespace zuv::test {
namespace {

using nlohmann::json;

const char* const kHello = R"({"jsonrpc":"2.0","id":1,"method":"zuv.meta.hello","params":{"protocol":1}})";
const char* const kNew = R"({"jsonrpc":"2.0","id":2,"method":"zuv.doc.new","params":{}})";

/// The history transcript: it sets an attribute on the document and walks the history.
std::string history_script() { return read_text((transcripts_dir() / "history.jsonl").string()); }
std::vector<std::string> history_replies() {
  return lines_of(read_text((transcripts_dir() / "history.expected").string()));
}

struct FileState {
  std::string bytes;
  ino_t inode = 0;
  std::int64_t mtime_ns = 0;
  bool operator==(const FileState&) const = default;
};

FileState state_of(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return {read_text(path), st.st_ino, std::int64_t{st.st_mtim.tv_sec} * 1'000'000'000 + st.st_mtim.tv_nsec};
}

/// Writes a saved model with one document attribute and returns its path.
std::string make_model(const TempDir& dir, const std::string& name = "model.zuv") {
  const std::string script = dir.file("make.jsonl");
  write_text(
      script,
      std::string(kHello) + "\n" + kNew + "\n" +
          R"({"jsonrpc":"2.0","id":3,"method":"zuv.attr.set","params":{"target":"document","ns":"com.example","key":"k","value":"v"}})"
          "\n");
  const std::string model = dir.file(name);
  const CliRun r = run_cli({"run", script, "--out", model});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  return model;
}

std::size_t entries_in(const std::filesystem::path& dir) {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir)) ++n;
  return n;
}

// The wire transcripts: `zuv-cli run` of each tests/transcripts/NAME.jsonl prints exactly the lines of
// NAME.expected, and exits 1 when the last of them is an error reply, 0 otherwise.
TEST(Run, TranscriptsGiveTheExpectedLines) {
  std::size_t seen = 0;
  for (const auto& entry : std::filesystem::directory_iterator(transcripts_dir())) {
    if (entry.path().extension() != ".jsonl") continue;
    ++seen;
    const std::string name = entry.path().stem().string();
    const std::string expected = read_text((transcripts_dir() / (name + ".expected")).string());
    const CliRun r = run_cli({"run", entry.path().string()});
    const auto want = lines_of(expected);
    const bool fails = !want.empty() && json::parse(want.back()).contains("error");
    EXPECT_EQ(r.exit_code, fails ? 1 : 0) << name << ": " << r.err;
    EXPECT_EQ(lines_of(r.out), want) << name;
  }
  EXPECT_GT(seen, 0u);
}

TEST(Run, ByteOrderMarkCrlfBlankLinesAndArrayFormsReadAlike) {
  TempDir dir;
  const std::string source = history_script();
  const std::string script = dir.file("history.jsonl");
  write_text(script, source);
  const CliRun r = run_cli({"run", script});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, read_text((transcripts_dir() / "history.expected").string()));

  // The same frames with a byte order mark, CRLF line ends and blank lines; and as one array.
  std::string crlf = "\xEF\xBB\xBF\r\n   \r\n";
  for (const std::string& line : lines_of(source)) crlf += line + "\r\n\t\r\n";
  write_text(script, crlf);
  EXPECT_EQ(run_cli({"run", script}).out, r.out);
  std::string array = "[";
  for (const std::string& line : lines_of(source)) array += (array.size() > 1 ? ",\n" : "\n") + line;
  write_text(script, array + "\n]\n");
  EXPECT_EQ(run_cli({"run", script}).out, r.out);
}

TEST(Run, FirstErrorReplyStopsWithExitOne) {
  TempDir dir;
  const std::string script = dir.file("s.jsonl");
  write_text(script, std::string(kHello) + "\n" + kNew + "\n" +
                         R"({"jsonrpc":"2.0","id":3,"method":"zuv.history.undo"})"
                         "\n" +
                         kNew + "\n");
  const CliRun r = run_cli({"run", script, "--out", dir.file("never.zuv")});
  EXPECT_EQ(r.exit_code, 1);
  const auto out = lines_of(r.out);
  ASSERT_EQ(out.size(), 3u);
  const json reply = json::parse(out[2]);
  EXPECT_EQ(reply["error"]["code"], -32000);
  EXPECT_EQ(reply["error"]["data"]["refusal"], "nothing_to_undo");
  // The error object on standard error keeps the member order code, message, data.
  EXPECT_TRUE(r.err.starts_with(R"({"code":-32000,"message":"refused","data":{"detail":{},"explanation":)")) << r.err;
  EXPECT_EQ(json::parse(r.err), reply["error"]);
  EXPECT_FALSE(std::filesystem::exists(dir.file("never.zuv")));
}

TEST(Run, ScriptFaults) {
  TempDir dir;
  const std::string script = dir.file("s.jsonl");
  struct Case {
    std::string text;
    int exit_code;
    std::vector<std::string> out;
    std::string err_prefix;
  };
  const Case cases[] = {
      // No hello: the first frame gets -32004.
      {std::string(kNew) + "\n",
       1,
       {R"({"error":{"code":-32004,"message":"zuv.meta.hello first"},"id":2,"jsonrpc":"2.0"})"},
       R"({"code":-32004,"message":"zuv.meta.hello first"})"},
      // A frame without a method stops the script after the earlier frames ran.
      {std::string(kHello) + "\n{\"jsonrpc\":\"2.0\",\"id\":1}\n" + kNew + "\n",
       1,
       {history_replies()[0]},
       "zuv-cli run: frame 1: malformed envelope: missing field `method`\n"},
      // A notification is neither run nor answered.
      {std::string(kHello) + "\n{\"jsonrpc\":\"2.0\",\"method\":\"zuv.doc.new\"}\n", 0, {history_replies()[0]}, ""},
      // A parse failure runs nothing at all.
      {std::string(kHello) + "\n{oops\n", 1, {}, "zuv-cli run: " + script + ": line 2, column "},
      {fmt::format("[{}] trailing", kHello), 1, {}, "zuv-cli run: " + script + ": line 1, column "},
      {"", 0, {}, ""},
      {"{\"a\":\"\xC3\"}\n", 1, {}, "zuv-cli run: " + script + ": stream did not contain valid UTF-8"},
  };
  for (const Case& c : cases) {
    write_text(script, c.text);
    const CliRun r = run_cli({"run", script});
    EXPECT_EQ(r.exit_code, c.exit_code) << c.text;
    EXPECT_EQ(lines_of(r.out), c.out) << c.text;
    EXPECT_TRUE(r.err.starts_with(c.err_prefix)) << c.text << "\n" << r.err;
    if (c.err_prefix.empty()) {
      EXPECT_EQ(r.err, "");
    }
  }
  const CliRun missing = run_cli({"run", dir.file("absent.jsonl")});
  EXPECT_EQ(missing.exit_code, 1);
  EXPECT_EQ(missing.err, "zuv-cli run: " + dir.file("absent.jsonl") + ": No such file or directory\n");
}

TEST(Run, EmptyScriptWithOutSavesAnEmptyDocument) {
  TempDir dir;
  write_text(dir.file("empty.jsonl"), "");
  const CliRun r = run_cli({"run", dir.file("empty.jsonl"), "--out", dir.file("empty.zuv")});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  const CliRun q = run_cli({"dispatch", "zuv.history.status", "--file", dir.file("empty.zuv")});
  EXPECT_EQ(q.exit_code, 0) << q.err;
  EXPECT_EQ(q.out, R"({"id":"dispatch","jsonrpc":"2.0","result":{"redo_depth":0,"top":null,"undo_depth":0}})"
                   "\n");
}

TEST(Run, ClosedStandardOutputEndsWithExitOne) {
  TempDir dir;
  write_text(dir.file("s.jsonl"), history_script());
  CliOptions options;
  options.close_stdout = true;
  const CliRun r = run_cli({"run", dir.file("s.jsonl")}, options);
  EXPECT_EQ(r.signal, 0);
  EXPECT_EQ(r.exit_code, 1);
}

TEST(Dispatch, OutFileOpensAndQueriesLeaveItUntouched) {
  TempDir dir;
  const std::string model = make_model(dir);
  const FileState before = state_of(model);
  ASSERT_FALSE(before.bytes.empty());
  EXPECT_TRUE(before.bytes.starts_with("PK"));

  for (const char* query : {"zuv.attr.get", "zuv.meta.capabilities", "zuv.history.status"}) {
    const std::string params = std::string(query) == "zuv.attr.get" ? R"({"target":"document"})" : "{}";
    const CliRun r = run_cli({"dispatch", query, params, "--file", model});
    EXPECT_EQ(r.exit_code, 0) << query << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(state_of(model), before) << query;
  }
  const CliRun get = run_cli({"dispatch", "zuv.attr.get", R"({"target":"document"})", "--file", model});
  EXPECT_EQ(get.out, R"({"id":"dispatch","jsonrpc":"2.0","result":{"com.example":{"k":"v"}}})"
                     "\n");
  const CliRun scene = run_cli({"dispatch", "zuv.query.scene", "--file", model});
  EXPECT_EQ(state_of(model), before);
  EXPECT_TRUE(scene.out.starts_with(R"({)")) << scene.out;
}

// The scene reply is written straight from its values; through the binary it must still be
// the library's compact dump of itself, with every kind of entry and text that needs escapes.
TEST(Dispatch, SceneReplyIsTheLibraryDumpOfItself) {
  TempDir dir;
  const std::string model = dir.file("scene.zuv");
  const std::string odd = "a \"quoted\" \\ name\n\t\x01 \xC3\xA9 \xE2\x80\xA8";
  Script s;
  s.add("zuv.doc.transact",
        json{{"commands",
              {{{"method", "zuv.sketch.draw_rect"},
                {"as", "r"},
                {"params", {{"plane", {{"ground", true}}}, {"corner_a", {0, 0, 0}}, {"corner_b", {1.25, 0.1, 0}}}}},
               {{"method", "zuv.solid.extrude"},
                {"params", {{"region", {{"$ref", "r#/region_id"}}}, {"distance", 1.0 / 3.0}}}}}}})
      .add("zuv.entity.rename", json{{"id", "obj_1"}, {"name", odd}})
      .add("zuv.tag.create", json{{"path", {odd, "inner"}}, {"hidden", true}})
      .add("zuv.tag.assign", json{{"id", "obj_1"}, {"path", {odd, "inner"}}})
      .add("zuv.material.create", json{{"name", odd}, {"color", {255, 0, 10, 128}}})
      .add("zuv.guide.point", json{{"position", {1e-7, -2.5e300, 3}}})
      .add("zuv.group.create", json{{"members", {"obj_1"}}})
      .rect(json{{"ground", true}}, {5, 5, 0}, {6, 6, 0})
      .save(model);
  const Ran built = run_script(dir, s);
  ASSERT_EQ(built.run.exit_code, 0) << built.run.err << built.run.out;
  const CliRun scene = run_cli({"dispatch", "zuv.query.scene", "--file", model});
  ASSERT_EQ(scene.exit_code, 0) << scene.err;
  ASSERT_TRUE(scene.out.ends_with("\n"));
  const std::string line = scene.out.substr(0, scene.out.size() - 1);
  const json reply = json::parse(line);
  EXPECT_EQ(line, reply.dump(-1, ' ', false, json::error_handler_t::replace));
  const json& result = reply["result"];
  for (const char* list : {"guides", "materials", "sketches", "tags", "tree"})
    EXPECT_FALSE(result[list].empty()) << list << " " << line;
  EXPECT_NE(line.find("\\\"quoted\\\""), std::string::npos) << line;
}

// A scene reply of more than a megabyte goes out in pieces as it is written: still one line,
// the library's dump of itself, the same through run and dispatch, and a closed output ends the
// run with exit 1.
TEST(Dispatch, SceneReplyOfMegabytesIsOneLine) {
  TempDir dir;
  const std::string model = dir.file("many.zuv");
  Script s;
  for (int row = 0; row < 10; ++row)  // rows of a box and 999 copies of it
    s.add(
        "zuv.doc.transact",
        json{{"commands",
              {{{"method", "zuv.sketch.draw_rect"},
                {"as", "r"},
                {"params",
                 {{"plane", {{"ground", true}}}, {"corner_a", {0, 2 * row, 0}}, {"corner_b", {1, 2 * row + 1, 0}}}}},
               {{"method", "zuv.solid.extrude"},
                {"as", "e"},
                {"params", {{"region", {{"$ref", "r#/region_id"}}}, {"distance", 1}}}},
               {{"method", "zuv.entity.move"},
                {"params",
                 {{"ids", {{{"$ref", "e#/object_id"}}}}, {"translation", {2, 0, 0}}, {"copy", {{"count", 999}}}}}}}}});
  s.save(model);
  const Ran built = run_script(dir, s);
  ASSERT_EQ(built.run.exit_code, 0) << built.run.err << built.run.out;

  const CliRun scene = run_cli({"dispatch", "zuv.query.scene", "--file", model});
  ASSERT_EQ(scene.exit_code, 0) << scene.err;
  ASSERT_GT(scene.out.size(), std::size_t{1} << 20);
  ASSERT_TRUE(scene.out.ends_with("}\n"));
  const std::string line = scene.out.substr(0, scene.out.size() - 1);
  EXPECT_EQ(line.find('\n'), std::string::npos);
  const json reply = json::parse(line);
  EXPECT_EQ(line, reply.dump(-1, ' ', false, json::error_handler_t::replace));
  EXPECT_EQ(reply["id"], "dispatch");
  EXPECT_EQ(reply["result"]["tree"].size(), 10000u);

  const json hello = {{"jsonrpc", "2.0"}, {"id", 1}, {"method", "zuv.meta.hello"}, {"params", {{"protocol", 1}}}};
  const json open = {{"jsonrpc", "2.0"}, {"id", 2}, {"method", "zuv.doc.open"}, {"params", {{"path", model}}}};
  const json query = {{"jsonrpc", "2.0"}, {"id", "dispatch"}, {"method", "zuv.query.scene"}};
  write_text(dir.file("q.jsonl"), hello.dump() + "\n" + open.dump() + "\n" + query.dump() + "\n" + query.dump() + "\n");
  const CliRun ran = run_cli({"run", dir.file("q.jsonl")});
  ASSERT_EQ(ran.exit_code, 0) << ran.err;
  EXPECT_TRUE(ran.out.ends_with("\n" + scene.out + scene.out));

  CliOptions closed;
  closed.close_stdout = true;
  const CliRun unread = run_cli({"run", dir.file("q.jsonl")}, closed);
  EXPECT_EQ(unread.signal, 0);
  EXPECT_EQ(unread.exit_code, 1);
}

TEST(Dispatch, MutatingCommandsSaveBackInPlace) {
  TempDir dir;
  const std::string model = make_model(dir);
  ASSERT_EQ(::chmod(model.c_str(), 0604), 0);
  const CliRun set = run_cli(
      {"dispatch", "zuv.attr.set", R"({"target":"document","ns":"com.example","key":"n","value":2})", "--file", model});
  EXPECT_EQ(set.exit_code, 0) << set.err;
  EXPECT_EQ(set.out, R"({"id":"dispatch","jsonrpc":"2.0","result":{"label":"zuv.attr.set","results":[{}]}})"
                     "\n");
  const CliRun get = run_cli({"dispatch", "zuv.attr.get", R"({"target":"document"})", "--file", model});
  EXPECT_EQ(get.out, R"({"id":"dispatch","jsonrpc":"2.0","result":{"com.example":{"k":"v","n":2}}})"
                     "\n");
  struct stat st {};
  ASSERT_EQ(::stat(model.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0604u);   // the save kept the file's mode
  EXPECT_EQ(entries_in(dir.path()), 2u);  // make.jsonl and model.zuv; no temporary files

  // The undo history lives in the process, not in the file: a fresh process has nothing to undo,
  // and the refused undo saves nothing.
  const FileState saved = state_of(model);
  const CliRun undo = run_cli({"dispatch", "zuv.history.undo", "--file", model});
  EXPECT_EQ(undo.exit_code, 1);
  EXPECT_EQ(json::parse(undo.out)["error"]["data"]["refusal"], "nothing_to_undo");
  EXPECT_EQ(state_of(model), saved);
}

// A transaction that saves the file is saved back after it, as every transaction is: the check
// before the save-back expects the bytes the transaction's own save wrote. Each case once printed
// its success reply, then failed the save-back as if another program had written the file.
TEST(Dispatch, ATransactionThatSavesTheFileIsSavedBackAfterIt) {
  struct Case {
    const char* name;
    bool own_path;     ///< the save names the file's path itself
    bool second_name;  ///< the file has a hard link, so saves write it in place
  };
  const Case cases[] = {
      {"a save", false, false},
      {"a save to the file's own path", true, false},
      {"a save of a file with a second name", false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string model = make_model(dir);
    if (c.second_name) {
      ASSERT_EQ(::link(model.c_str(), dir.file("twin.zuv").c_str()), 0);
    }
    const json save = {{"method", "zuv.doc.save"}, {"params", c.own_path ? json{{"path", model}} : json::object()}};
    const CliRun r = run_cli({"dispatch", "zuv.doc.transact", json{{"commands", {save}}}.dump(), "--file", model});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, R"({"id":"dispatch","jsonrpc":"2.0","result":{"label":"zuv.doc.save","results":[{}]}})"
                     "\n");
    const CliRun get = run_cli({"dispatch", "zuv.attr.get", R"({"target":"document"})", "--file", model});
    EXPECT_EQ(get.out, R"({"id":"dispatch","jsonrpc":"2.0","result":{"com.example":{"k":"v"}}})"
                       "\n");
    if (c.second_name) {
      EXPECT_EQ(state_of(dir.file("twin.zuv")), state_of(model));
    }
    EXPECT_EQ(entries_in(dir.path()), c.second_name ? 3u : 2u);  // no temporary files left
  }
}

/// The top of the box in the model at `path` (relative to `dir`), as a fresh dispatch reads it.
double box_top(const TempDir& dir, const std::string& path) {
  CliOptions in_dir;
  in_dir.cwd = dir.path().string();
  const CliRun scene = run_cli({"dispatch", "zuv.query.scene", "--file", path}, in_dir);
  EXPECT_EQ(scene.exit_code, 0) << scene.err;
  return json::parse(scene.out)["result"]["tree"][0]["bbox"]["max"][2].get<double>();
}

// Processes that edit one file at the same time take turns, whatever name each gives the file:
// all succeed and every move lands, however they interleave. Some move the box; some save the file
// from a transaction, under --file's own name, as ./c.zuv, by its absolute path or through a
// symbolic link; a run opens it, moves the box, saves it as ./c.zuv, moves it again and writes it
// as --out; and some open a second file (as ./d.zuv) and save that back while others move it.
// A save once renamed its new file into place while the lock still held the old one: a waiting
// process took the new file's lock and the two ran at once (a save refused as "changed on disk",
// or an edit lost with every process reporting success); a save under another name than --file's
// was not guarded at all, nor the file a dispatch opened.
TEST(Dispatch, ConcurrentEditsOfOneFileTakeTurns) {
  TempDir dir;
  write_text(dir.file("box.jsonl"), std::string(kStart) + kBox);
  for (const char* name : {"c.zuv", "d.zuv"}) {
    ASSERT_EQ(run_cli({"run", dir.file("box.jsonl"), "--out", dir.file(name)}).exit_code, 0);
  }
  ASSERT_EQ(::symlink("c.zuv", dir.file("link.zuv").c_str()), 0);
  const auto move = [](int id) {
    return request_line(id, "zuv.entity.move", {{"ids", {"obj_1"}}, {"translation", {0, 0, 1}}});
  };
  write_text(dir.file("edit.jsonl"), std::string(kHello) + "\n" + request_line(2, "zuv.doc.open", {{"path", "c.zuv"}}) +
                                         move(3) + request_line(4, "zuv.doc.save", {{"path", "./c.zuv"}}) + move(5));

  const std::string move_params = R"({"ids":["obj_1"],"translation":[0,0,1]})";
  const auto save_as = [](const std::string& path) {
    json save = {{"method", "zuv.doc.save"}};
    if (!path.empty()) save["params"] = {{"path", path}};
    return json{{"commands", {save}}}.dump();
  };
  std::vector<std::vector<std::string>> runs;
  for (const std::string& path : {std::string(), std::string("./c.zuv"), dir.file("c.zuv"), std::string("link.zuv")}) {
    runs.push_back({"dispatch", "zuv.doc.transact", save_as(path), "--file", "c.zuv"});
    runs.push_back({"dispatch", "zuv.entity.move", move_params, "--file", "c.zuv"});
    if (runs.size() == 4) runs.push_back({"run", "edit.jsonl", "--out", "c.zuv"});
  }
  runs.pop_back();  // three moves of c.zuv and the run's two
  for (int i = 0; i < 2; ++i) {
    runs.push_back({"dispatch", "zuv.doc.open", R"({"path":"./d.zuv"})", "--file", "c.zuv"});
    runs.push_back({"dispatch", "zuv.entity.move", move_params, "--file", "d.zuv"});
  }
  ASSERT_EQ(runs.size(), 12u);
  CliOptions in_dir;
  in_dir.cwd = dir.path().string();
  const std::vector<CliRun> ran = run_cli_all(runs, in_dir);
  for (std::size_t i = 0; i < ran.size(); ++i) {
    EXPECT_EQ(ran[i].exit_code, 0) << fmt::format("{}", fmt::join(runs[i], " ")) << "\n" << ran[i].err;
    EXPECT_EQ(ran[i].err, "") << i;
  }
  EXPECT_EQ(box_top(dir, "c.zuv"), 1.0 + 3 + 2);
  EXPECT_EQ(box_top(dir, "d.zuv"), 1.0 + 2);
  EXPECT_EQ(entries_in(dir.path()), 5u);  // two scripts, two models, the link: no temporary files
}

// A file with a second name (a hard link) is written in place, whichever writer replaces it: both
// names keep one file, which holds the new bytes and opens again. An export that fails leaves it
// whole; a file with one name is still replaced by a rename.
TEST(Dispatch, WritersKeepTheHardLinksOfTheFileTheyReplace) {
  TempDir dir;
  const std::string model = make_model(dir, "h1.zuv");
  const std::string twin = dir.file("h2.zuv");
  ASSERT_EQ(::link(model.c_str(), twin.c_str()), 0);
  const FileState before = state_of(model);
  const CliRun set = run_cli(
      {"dispatch", "zuv.attr.set", R"({"target":"document","ns":"com.example","key":"n","value":2})", "--file", model});
  ASSERT_EQ(set.exit_code, 0) << set.err;
  const FileState saved = state_of(model);
  EXPECT_NE(saved.bytes, before.bytes);
  EXPECT_EQ(saved.inode, before.inode);
  EXPECT_EQ(state_of(twin), saved);
  const CliRun get = run_cli({"dispatch", "zuv.attr.get", R"({"target":"document"})", "--file", twin});
  EXPECT_EQ(get.out, R"({"id":"dispatch","jsonrpc":"2.0","result":{"com.example":{"k":"v","n":2}}})"
                     "\n");

  // `run --out` and the output files of one script: a streamed STL, a GLB and a PNG.
  struct Output {
    std::string name, magic;
  };
  const Output outputs[] = {{"box.zuv", "PK\x03\x04"}, {"box.stl", ""}, {"box.glb", "glTF"}, {"box.png", "\x89PNG"}};
  for (const Output& o : outputs) {
    write_text(dir.file(o.name), "old bytes, longer than nothing");
    ASSERT_EQ(::link(dir.file(o.name).c_str(), dir.file("twin-" + o.name).c_str()), 0);
  }
  const FileState old_stl = state_of(dir.file("box.stl"));
  // An export that fails writes nothing over the linked file.
  write_text(
      dir.file("empty.jsonl"),
      std::string(kStart) + request_line(3, "zuv.doc.export", {{"format", "stl"}, {"path", dir.file("box.stl")}}));
  const CliRun nothing = run_cli({"run", dir.file("empty.jsonl")});
  EXPECT_EQ(json::parse(lines_of(nothing.out).back())["error"]["data"]["refusal"], "nothing_to_export");
  EXPECT_EQ(state_of(dir.file("box.stl")), old_stl);

  write_text(dir.file("box.jsonl"),
             std::string(kStart) + kBox +
                 request_line(4, "zuv.doc.export", {{"format", "stl"}, {"path", dir.file("box.stl")}}) +
                 request_line(5, "zuv.doc.export", {{"format", "glb"}, {"path", dir.file("box.glb")}}) +
                 request_line(6, "zuv.view.snapshot",
                              {{"view", "iso"}, {"width", 32}, {"height", 32}, {"path", dir.file("box.png")}}));
  const CliRun box = run_cli({"run", dir.file("box.jsonl"), "--out", dir.file("box.zuv")});
  ASSERT_EQ(box.exit_code, 0) << box.err;
  for (const Output& o : outputs) {
    const FileState one = state_of(dir.file(o.name));
    EXPECT_EQ(state_of(dir.file("twin-" + o.name)), one) << o.name;
    EXPECT_TRUE(one.bytes.starts_with(o.magic)) << o.name;
    EXPECT_NE(one.bytes, "old bytes, longer than nothing") << o.name;
  }
  EXPECT_EQ(state_of(dir.file("box.stl")).inode, old_stl.inode);
  EXPECT_EQ(run_cli({"dispatch", "zuv.query.scene", "--file", dir.file("twin-box.zuv")}).exit_code, 0);
  EXPECT_EQ(entries_in(dir.path()), 13u);  // no temporary files left beside them

  // One name only: the new file takes the name by a rename.
  ASSERT_EQ(::unlink(twin.c_str()), 0);
  const CliRun again = run_cli(
      {"dispatch", "zuv.attr.set", R"({"target":"document","ns":"com.example","key":"n","value":3})", "--file", model});
  ASSERT_EQ(again.exit_code, 0) << again.err;
  EXPECT_NE(state_of(model).inode, saved.inode);
}

// A save over a linked file killed while it rewrote the file in place leaves the file torn (the new
// bytes' start over the old bytes) and the complete new file beside it as NAME.saving. An open of
// the torn file, by any of its names, says where that copy is; the copy opens as the new document,
// and saving it back mends the file and keeps its links. The copy stays: that save did not make it.
// A file with a recovery name that does not open as a document is not taken for a copy.
TEST(Dispatch, OpenOfAFileTornByAnInterruptedSaveNamesItsCompleteCopy) {
  TempDir dir;
  const std::string model = make_model(dir, "torn.zuv");
  const std::string twin = dir.file("twin.zuv");
  ASSERT_EQ(::link(model.c_str(), twin.c_str()), 0);
  const std::string old_bytes = read_text(model);
  // The save that was killed wrote a model holding the unit box: the first half of its bytes is
  // over the old file, and the old file was shorter.
  const std::string newer = dir.file("newer.zuv");
  write_text(dir.file("box.jsonl"), std::string(kStart) + kBox);
  ASSERT_EQ(run_cli({"run", dir.file("box.jsonl"), "--out", newer}).exit_code, 0);
  const std::string new_bytes = read_text(newer);
  const std::string copy = model + ".saving";
  ASSERT_EQ(::rename(newer.c_str(), copy.c_str()), 0);
  const std::size_t half = new_bytes.size() / 2;
  write_text(model, new_bytes.substr(0, half) + old_bytes.substr(std::min(half, old_bytes.size())));

  const std::string tail =
      "; a save was interrupted while rewriting this file in place, and the complete document it "
      "was writing is in " +
      copy + ": open that file and save it here to recover it";
  for (const std::string& name : {model, twin}) {
    const CliRun torn = run_cli({"dispatch", "zuv.history.status", "--file", name});
    EXPECT_EQ(torn.exit_code, 1);
    EXPECT_TRUE(torn.err.starts_with("zuv-cli dispatch: open " + name + ": " + name + ": ")) << torn.err;
    EXPECT_TRUE(torn.err.ends_with(tail + "\n")) << torn.err;
  }

  const std::string hello = std::string(kHello) + "\n";
  write_text(dir.file("open.jsonl"), hello + request_line(2, "zuv.doc.open", {{"path", model}}));
  const CliRun refused = run_cli({"run", dir.file("open.jsonl")});
  const auto refused_lines = lines_of(refused.out);
  ASSERT_EQ(refused_lines.size(), 2u) << refused.out;
  const json data = json::parse(refused_lines[1])["error"]["data"];
  EXPECT_EQ(data["refusal"], "load_failed");
  EXPECT_TRUE(data["explanation"].get<std::string>().starts_with(model + ": ")) << data;
  EXPECT_TRUE(data["explanation"].get<std::string>().ends_with(tail)) << data;

  write_text(dir.file("mend.jsonl"), hello + request_line(2, "zuv.doc.open", {{"path", copy}}) +
                                         request_line(3, "zuv.query.scene", json::object()) +
                                         request_line(4, "zuv.doc.save", {{"path", model}}));
  const CliRun mended = run_cli({"run", dir.file("mend.jsonl")});
  ASSERT_EQ(mended.exit_code, 0) << mended.err;
  EXPECT_EQ(json::parse(lines_of(mended.out)[2])["result"]["document"]["objects"], 1) << mended.out;
  EXPECT_EQ(read_text(model), new_bytes);
  EXPECT_EQ(read_text(twin), new_bytes);
  EXPECT_EQ(read_text(copy), new_bytes);
  EXPECT_EQ(entries_in(dir.path()), 7u);  // four scripts, the file's two names and the copy

  // Files that merely have a recovery name: one that is not a document beside a torn model, and
  // one beside a file that is no model at all.
  write_text(model, new_bytes.substr(0, half) + old_bytes.substr(std::min(half, old_bytes.size())));
  std::filesystem::rename(copy, dir.file("kept.zuv"));
  write_text(copy, "the user's own notes");
  write_text(dir.file("notes.txt"), "not a model");
  write_text(dir.file("notes.txt.saving"), "not a model either");
  for (const std::string& name : {model, dir.file("notes.txt")}) {
    const CliRun plain = run_cli({"dispatch", "zuv.history.status", "--file", name});
    EXPECT_EQ(plain.exit_code, 1);
    EXPECT_EQ(plain.err.find("a save was interrupted"), std::string::npos) << plain.err;
  }
}

// A save of a file with a second name keeps its new contents beside it until the file is
// rewritten, under a name it makes for that: box.zuv.saving, or the next free one. Whatever has that
// name already is neither replaced, written through nor removed, even the file's own second name;
// with every such name taken the save is refused naming the one in its way, and the file is left
// as it was. Each case once lost what was there, or failed the save with the folder's error.
TEST(Dispatch, InPlaceSavesLeaveWhatHasTheirCopysName) {
  struct Case {
    const char* name;
    void (*place)(const std::string& model);
    bool refused;
  };
  const Case cases[] = {
      {"a file of the user's", [](const std::string& m) { write_text(m + ".saving", "the user's own"); }, false},
      {"the file's second name", [](const std::string& m) { ASSERT_EQ(::link(m.c_str(), (m + ".saving").c_str()), 0); },
       false},
      {"a folder", [](const std::string& m) { std::filesystem::create_directory(m + ".saving"); }, false},
      {"a symbolic link to nothing",
       [](const std::string& m) { std::filesystem::create_symlink("nothing.zuv", m + ".saving"); }, false},
      {"every name",
       [](const std::string& m) {
         write_text(m + ".saving", "taken");
         for (int i = 1; i <= 9; ++i) write_text(fmt::format("{}.saving-{}", m, i), "taken");
       },
       true},
  };
  // What each entry of the folder is, but the model's own names (they all hold its bytes).
  const auto entries = [](const TempDir& dir, const std::string& model) {
    std::map<std::string, std::string> seen;
    for (const auto& e : std::filesystem::directory_iterator(dir.path())) {
      if (std::filesystem::equivalent(e.path(), model)) continue;
      const std::string p = e.path().string();
      seen[e.path().filename().string()] = e.is_symlink()     ? "link to " + std::filesystem::read_symlink(p).string()
                                           : e.is_directory() ? "folder"
                                                              : read_text(p);
    }
    return seen;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string model = make_model(dir, "box.zuv");
    if (std::string(c.name) != "the file's second name") {
      ASSERT_EQ(::link(model.c_str(), dir.file("twin.zuv").c_str()), 0);
    }
    c.place(model);
    const auto before = entries(dir, model);
    const FileState old_state = state_of(model);

    const CliRun set = run_cli({"dispatch", "zuv.attr.set",
                                R"({"target":"document","ns":"com.example","key":"n","value":2})", "--file", model});
    EXPECT_EQ(entries(dir, model), before);
    struct stat st {};
    ASSERT_EQ(::stat(model.c_str(), &st), 0);
    EXPECT_EQ(st.st_nlink, 2u);
    if (c.refused) {
      EXPECT_EQ(set.exit_code, 1);
      EXPECT_EQ(json::parse(set.err),
                (json{{"refusal", "save_failed"},
                      {"detail", json::object()},
                      {"explanation", fmt::format("{0}: {0}.saving and {0}.saving-1 to "
                                                  "{0}.saving-9 are in the way: a file with other "
                                                  "hard links is rewritten in place, its new "
                                                  "contents kept under a free one of these names "
                                                  "meanwhile; move one of them away and save again",
                                                  model)}}));
      EXPECT_EQ(state_of(model), old_state);
      continue;
    }
    EXPECT_EQ(set.exit_code, 0) << set.err;
    EXPECT_EQ(st.st_ino, old_state.inode);
    const CliRun get = run_cli({"dispatch", "zuv.attr.get", R"({"target":"document"})", "--file", model});
    EXPECT_EQ(get.out, R"({"id":"dispatch","jsonrpc":"2.0","result":{"com.example":{"k":"v","n":2}}})"
                       "\n");
  }
}

TEST(Dispatch, FailuresLeaveTheFileAlone) {
  TempDir dir;
  const std::string model = make_model(dir);
  const FileState before = state_of(model);

  // A refused command: the reply on standard output only, nothing saved.
  const CliRun refused =
      run_cli({"dispatch", "zuv.attr.set", R"({"target":"document","ns":"zuv","key":"k","value":1})", "--file", model});
  EXPECT_EQ(refused.exit_code, 1);
  EXPECT_EQ(refused.err, "");
  EXPECT_EQ(json::parse(refused.out)["error"]["data"]["refusal"], "reserved_attr_namespace");

  // Params that are not an object reach the command's reader.
  const CliRun five = run_cli({"dispatch", "zuv.attr.set", "5", "--file", model});
  EXPECT_EQ(five.exit_code, 1);
  EXPECT_EQ(json::parse(five.out)["error"]["code"], -32602);

  // zuv.doc.new forgets the path, so its save-back is refused with path_required.
  const CliRun fresh = run_cli({"dispatch", "zuv.doc.new", "--file", model});
  EXPECT_EQ(fresh.exit_code, 1);
  EXPECT_EQ(fresh.out, R"({"id":"dispatch","jsonrpc":"2.0","result":{}})"
                       "\n");
  EXPECT_EQ(
      fresh.err,
      R"({"detail":{},"explanation":"This document has never been saved. Pass a path.","refusal":"path_required"})"
      "\n");
  EXPECT_EQ(state_of(model), before);

  // Opening something that is not a model.
  write_text(dir.file("junk.zuv"), "not a zip");
  const CliRun junk = run_cli({"dispatch", "zuv.history.status", "--file", dir.file("junk.zuv")});
  EXPECT_EQ(junk.exit_code, 1);
  EXPECT_TRUE(
      junk.err.starts_with("zuv-cli dispatch: open " + dir.file("junk.zuv") + ": " + dir.file("junk.zuv") + ": "))
      << junk.err;
  const CliRun absent = run_cli({"dispatch", "zuv.history.status", "--file", dir.file("absent.zuv")});
  EXPECT_EQ(absent.err, "zuv-cli dispatch: open " + dir.file("absent.zuv") + ": " + dir.file("absent.zuv") +
                            ": No such file or directory\n");
}

TEST(Dispatch, FailedWritesKeepTheOldFile) {
  TempDir dir;
  const std::string model = make_model(dir);
  const FileState before = state_of(model);

  // The disk refuses the new bytes part-way (a file-size limit makes write() fail with EFBIG).
  CliOptions tiny;
  tiny.file_size_limit = 16;
  const CliRun d = run_cli(
      {"dispatch", "zuv.attr.set", R"({"target":"document","ns":"com.example","key":"n","value":2})", "--file", model},
      tiny);
  EXPECT_EQ(d.signal, 0);
  EXPECT_EQ(d.exit_code, 1);
  EXPECT_EQ(json::parse(d.out)["result"]["label"], "zuv.attr.set");
  const json refusal = json::parse(d.err);
  EXPECT_EQ(refusal["refusal"], "save_failed");
  EXPECT_EQ(refusal["explanation"], model + ": File too large");
  EXPECT_EQ(state_of(model), before);
  EXPECT_EQ(entries_in(dir.path()), 2u);  // no temporary file left behind

  // run --out onto the same file with the same limit.
  write_text(dir.file("s.jsonl"), history_script());
  const CliRun r = run_cli({"run", dir.file("s.jsonl"), "--out", model}, tiny);
  EXPECT_EQ(r.signal, 0);
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(lines_of(r.out), history_replies());
  EXPECT_EQ(json::parse(r.err)["refusal"], "save_failed");
  EXPECT_EQ(state_of(model), before);

  // A target that cannot be replaced at all: a folder.
  std::filesystem::create_directory(dir.file("folder.zuv"));
  const CliRun f = run_cli({"run", dir.file("s.jsonl"), "--out", dir.file("folder.zuv")});
  EXPECT_EQ(f.exit_code, 1);
  EXPECT_EQ(f.err, R"({"detail":{},"explanation":")" + dir.file("folder.zuv") +
                       R"(: Is a directory","refusal":"save_failed"})"
                       "\n");
  EXPECT_TRUE(std::filesystem::is_directory(dir.file("folder.zuv")));
}

}  // namespace
}  // namespace zuv::test
