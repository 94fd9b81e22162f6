// Scenes through the real binary: a `zuv-cli run` transcript that captures a hidden tag, changes
// visibility, applies the scene and reads the tag back, re-captures, renames and reorders, and
// shows that no scene command enters the history; refusals through `dispatch` leave the file
// alone; the saved scenes open again and save back byte for byte.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "cli_helpers.hpp"

namespace zuv::test {
namespace {

using Json = nlohmann::json;

std::string scene_frame(int id, const std::string& method, const Json& params) {
  return Json{{"jsonrpc", "2.0"}, {"id", id}, {"method", method}, {"params", params}}.dump() + "\n";
}

TEST(ScenesCli, TranscriptAppliesHiddenTagsAndSurvivesSaveAndOpen) {
  TempDir dir;
  CliOptions in_dir;
  in_dir.cwd = dir.path().string();
  write_text(dir.file("s.jsonl"), golden("scenes_script.jsonl"));
  const CliRun r = run_cli({"run", dir.file("s.jsonl")}, in_dir);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const auto want = lines_of(golden("scenes_replies.jsonl"));
  const auto got = lines_of(r.out);
  ASSERT_EQ(got.size(), want.size()) << r.out;
  for (std::size_t i = 0; i < want.size(); ++i) EXPECT_EQ(got[i], want[i]) << "reply " << i + 1;

  // Adding, applying, renaming, reordering and updating scenes leave the history as it was.
  EXPECT_EQ(Json::parse(got[7])["result"], Json::parse(got[18])["result"]);
  // The applied scene brought the captured hidden tag back: Walls hidden, Roof shown.
  const Json applied = Json::parse(got[16]);
  EXPECT_EQ(applied["result"]["tags"], (Json::parse(R"([{"hidden":false,"id":"tag_5","path":["Roof"]},
                                                        {"hidden":true,"id":"tag_4","path":["Walls"]}])")));

  const std::string saved = read_text(dir.file("scenes.zuv"));
  ASSERT_FALSE(saved.empty());
  struct Case {
    const char* method;
    const char* params;
    const char* refusal;
    const char* explanation;
  };
  const Case cases[] = {
      {"zuv.scenes.apply", R"({"id":"scene_ff"})", "unknown_scene",
       "That Scene no longer exists — it may have been deleted."},
      {"zuv.scenes.remove", R"({"id":"scene_1g"})", "unknown_scene",
       "'scene_1g' does not name a Scene in this document."},
      {"zuv.scenes.rename", R"({"id":"scene_8","name":"Walls off"})", "duplicate_scene_name",
       "A Scene with that name already exists. Choose a different name."},
      {"zuv.scenes.add", R"({"name":"   "})", "empty_scene_name", "A Scene needs a name."},
  };
  for (const Case& c : cases) {
    const CliRun d = run_cli({"dispatch", c.method, c.params, "--file", dir.file("scenes.zuv")});
    EXPECT_EQ(d.exit_code, 1) << c.method << " " << c.params;
    const Json data = Json::parse(d.out.empty() ? d.err : d.out)["error"]["data"];
    EXPECT_EQ(data["refusal"], c.refusal) << c.params;
    EXPECT_EQ(data["explanation"], c.explanation) << c.params;
    EXPECT_EQ(read_text(dir.file("scenes.zuv")), saved) << "a refused scene command leaves the file alone";
  }

  const std::string reopen =
      scene_frame(1, "zuv.meta.hello", {{"protocol", 1}}) + scene_frame(2, "zuv.doc.open", {{"path", "scenes.zuv"}}) +
      scene_frame(3, "zuv.doc.save", {{"path", "again.zuv"}}) + scene_frame(4, "zuv.scenes.list", Json::object()) +
      scene_frame(5, "zuv.scenes.apply", {{"id", "scene_8"}}) + scene_frame(6, "zuv.query.scene", Json::object());
  write_text(dir.file("open.jsonl"), reopen);
  const CliRun opened = run_cli({"run", dir.file("open.jsonl")}, in_dir);
  ASSERT_EQ(opened.exit_code, 0) << opened.err;
  const auto after = lines_of(opened.out);
  ASSERT_EQ(after.size(), 6u) << opened.out;
  EXPECT_EQ(read_text(dir.file("again.zuv")), saved) << "open and save give the same bytes";
  EXPECT_EQ(Json::parse(after[3])["result"], Json::parse(got[27])["result"]) << "the scenes after open";
  // "Plan" captured Walls hidden and Roof shown; the undo before saving took obj_3 off Walls.
  EXPECT_EQ(Json::parse(after[4])["result"]["results"][0],
            (Json{{"hidden_instance_ids", Json::array()}, {"hidden_object_ids", Json::array()}}));
  EXPECT_EQ(Json::parse(after[5])["result"]["tags"], applied["result"]["tags"]);
}

}  // namespace
}  // namespace zuv::test
