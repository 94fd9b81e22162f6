// Components through the real binary: a `zuv-cli run` transcript that makes a component from a box,
// places it, queries both instances and the definition, explodes one and undoes and redoes it, edits
// the definition through one instance and makes another unique; and a model at the budget of
// 1,000,000 rendered parts that refuses one more placement and still saves and opens again; and the
// refusals of a stretched placement of a definition that holds a sketch.
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "cli_helpers.hpp"

namespace zuv::test {
namespace {

TEST(ComponentsCli, TranscriptOfMakingPlacingExplodingAndEditing) {
  TempDir dir;
  write_text(dir.file("s.jsonl"), golden("components_script.jsonl"));
  const CliRun r = run_cli({"run", dir.file("s.jsonl")});
  // The last step is a pose of eleven numbers: invalid params end the run.
  EXPECT_EQ(r.exit_code, 1);
  const auto want = lines_of(golden("components_replies.jsonl"));
  const auto got = lines_of(r.out);
  ASSERT_EQ(got.size(), want.size()) << r.out;
  for (std::size_t i = 0; i < want.size(); ++i) EXPECT_EQ(got[i], want[i]) << "reply " << i + 1;
}

// A definition holding a sketch, placed twice, the second placement stretched along x: it can be
// neither exploded nor opened for editing, and the refusals say why.
TEST(ComponentsCli, StretchedPlacementsOfADefinitionWithASketch) {
  const std::string start = std::string(kStart) + kBox +
                            R"({"jsonrpc":"2.0","id":4,"method":"zuv.group.create","params":{"members":["obj_1"]}}
{"jsonrpc":"2.0","id":5,"method":"zuv.component.create","params":{"members":["grp_2"]}}
{"jsonrpc":"2.0","id":6,"method":"zuv.component.place","params":{"component":"cmp_3","pose":{"translation":[3,0,0]}}}
{"jsonrpc":"2.0","id":7,"method":"zuv.doc.transact","params":{"commands":[{"method":"zuv.context.enter","params":{"id":"ins_4"}},{"method":"zuv.sketch.draw_line","params":{"plane":{"ground":true},"points":[[5,5,0],[6,5,0]]}},{"method":"zuv.context.exit","params":{}}]}}
{"jsonrpc":"2.0","id":8,"method":"zuv.entity.scale","params":{"ids":["ins_5"],"anchor":[3,0,0],"factors":[2,1,1]}}
)";
  struct Case {
    const char* frame;  // id 9
    const char* refusal;
    const char* explanation;
  };
  const Case cases[] = {
      {R"({"jsonrpc":"2.0","id":9,"method":"zuv.component.explode","params":{"instance":"ins_5"}})",
       "cannot_explode_non_uniform_scale",
       "That instance is stretched unevenly, so its parts can't be released as they are. Reset its scale, then explode "
       "it."},
      {R"({"jsonrpc":"2.0","id":9,"method":"zuv.doc.transact","params":{"commands":[{"method":"zuv.context.enter","params":{"id":"ins_5"}},{"method":"zuv.context.exit","params":{}}]}})",
       "explode_session_pose_unsupported",
       "That instance is stretched or mirrored, so it can't be opened for editing in place. Reset its scale first."},
  };
  TempDir dir;
  for (const Case& c : cases) {
    write_text(dir.file("s.jsonl"), start + c.frame + "\n");
    const CliRun r = run_cli({"run", dir.file("s.jsonl")});
    EXPECT_EQ(r.exit_code, 1);
    const auto got = lines_of(r.out);
    ASSERT_EQ(got.size(), 9u) << r.out;
    EXPECT_EQ(nlohmann::json::parse(got[6])["result"]["results"][1]["sketch"], "skt_6") << got[6];
    const nlohmann::json error = nlohmann::json::parse(got[8])["error"];
    EXPECT_EQ(error["data"]["refusal"], c.refusal);
    EXPECT_EQ(error["data"]["explanation"], c.explanation);
    EXPECT_EQ(error["data"]["failed_index"], 0);
  }
}

// One transaction that builds definitions of 10^k parts for k = 0..6, each from ten placements of
// the one below, and leaves one instance of the largest: 1,000,000 rendered parts.
std::string million_frame() {
  std::vector<std::string> cmds;
  cmds.push_back(R"({"method":"zuv.component.create","as":"c0","params":{"members":["obj_1"]}})");
  for (int level = 0; level < 6; ++level) {
    std::vector<std::string> members{fmt::format(R"({{"$ref":"c{}#/instance"}})", level)};
    for (int k = 1; k < 10; ++k) {
      cmds.push_back(fmt::format(
          R"({{"method":"zuv.component.place","as":"p{}_{}","params":{{"component":{{"$ref":"c{}#/component"}},"pose":{{"translation":[{},{},0]}}}}}})",
          level, k, level, k * 2, level * 2));
      members.push_back(fmt::format(R"({{"$ref":"p{}_{}#/instance"}})", level, k));
    }
    std::string list;
    for (const auto& m : members) list += (list.empty() ? "" : ",") + m;
    cmds.push_back(
        fmt::format(R"({{"method":"zuv.component.create","as":"c{}","params":{{"members":[{}]}}}})", level + 1, list));
  }
  std::string all;
  for (const auto& c : cmds) all += (all.empty() ? "" : ",") + c;
  return fmt::format(
             R"({{"jsonrpc":"2.0","id":4,"method":"zuv.doc.transact","params":{{"label":"million","commands":[{}]}}}})",
             all) +
         "\n";
}

std::string frame(int id, const std::string& method, const std::string& params) {
  return fmt::format(R"({{"jsonrpc":"2.0","id":{},"method":"{}","params":{}}})", id, method, params) + "\n";
}

TEST(ComponentsCli, AMillionPartsRefuseOneMoreAndStillSaveAndOpen) {
  TempDir dir;
  const std::string saved = dir.file("million.zuv");
  write_text(dir.file("build.jsonl"), std::string(kStart) + kBox + million_frame());
  const CliRun built = run_cli({"run", dir.file("build.jsonl"), "--out", saved});
  ASSERT_EQ(built.exit_code, 0) << built.err;
  const auto replies = lines_of(built.out);
  ASSERT_EQ(replies.size(), 4u);
  const auto results = nlohmann::json::parse(replies[3]).at("result").at("results");
  const std::string smallest = results.at(0).at("component");

  // One more placement of the one-part definition would render 1,000,001 parts.
  write_text(dir.file("more.jsonl"),
             frame(1, "zuv.meta.hello", R"({"protocol":1})") +
                 frame(2, "zuv.doc.open", fmt::format(R"({{"path":"{}"}})", saved)) +
                 frame(3, "zuv.component.place", fmt::format(R"({{"component":"{}"}})", smallest)));
  const CliRun more = run_cli({"run", dir.file("more.jsonl")});
  EXPECT_EQ(more.exit_code, 1);
  EXPECT_NE(more.out.find(R"("refusal":"component_expansion_exceeded")"), std::string::npos) << more.out;

  // The refused document saves and opens again, all of it.
  const std::string again = dir.file("again.zuv");
  write_text(dir.file("resave.jsonl"), frame(1, "zuv.meta.hello", R"({"protocol":1})") +
                                           frame(2, "zuv.doc.open", fmt::format(R"({{"path":"{}"}})", saved)) +
                                           frame(3, "zuv.doc.save", fmt::format(R"({{"path":"{}"}})", again)) +
                                           frame(4, "zuv.doc.open", fmt::format(R"({{"path":"{}"}})", again)) +
                                           frame(5, "zuv.query.scene", "{}"));
  const CliRun resaved = run_cli({"run", dir.file("resave.jsonl")});
  ASSERT_EQ(resaved.exit_code, 0) << resaved.err;
  const auto scene = nlohmann::json::parse(lines_of(resaved.out).back()).at("result");
  EXPECT_EQ(scene.at("document").at("components"), 7);
  EXPECT_EQ(scene.at("document").at("instances"), 1);
}

}  // namespace
}  // namespace zuv::test
