// Components through the real binary: a `zuv-cli run` transcript that makes a component from a box,
// places it, queries both instances and the definition, explodes one and undoes and redoes it, edits
// the definition through one instance and makes another unique; and a model at the budget of
// 1,000,000 rendered parts that refuses one more placement and still saves and opens again; and the
// refusals of a stretched placement of a definition that holds a sketch; and edits in place of an
// instance millions of metres out.
#include <cstdint>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "cli_helpers.hpp"
#include "kernel/serialize/zip_read.hpp"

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

/// The geometry buffer of the one solid of the .zuv file at `path`.
std::vector<std::uint8_t> solid_bytes(const std::string& path) {
  const std::string text = read_text(path);
  const std::vector<std::uint8_t> file(text.begin(), text.end());
  auto zip = kernel::ZipReader::open(file);
  if (!zip) return {};
  return zip->read("geometry/obj_0.bin").value_or(std::vector<std::uint8_t>{});
}

// A cylinder made a component whose one instance stands millions of metres out, then one
// transaction that opens the instance, edits its part and closes it again. Closing moved every
// touched part back through the inverse pose, whose rounding there bent the faces past what a
// file holds: a rename or a paint answered success, and then every save was refused ("document
// holds a solid whose saved geometry would not open again"), also after an undo and a redo. A
// part whose shape the session left alone now comes back exactly as it was stored; a reshaped one
// that would not open again is refused, naming it, and the file is left as it was.
TEST(ComponentsCli, EditingAFarInstanceLeavesItsPartsAsAFileHoldsThem) {
  using Json = nlohmann::json;
  struct Case {
    const char* name;
    Json plane;
    double radius, height;
    Json pose;  ///< where the instance is moved
    Json edit;  ///< the step between opening and closing
    bool refused;
  };
  const Json rename = command("zuv.entity.rename", {{"id", "obj_1"}, {"name", "Post"}});
  const Json tilted{{"origin", {0, 0, 0}}, {"normal", {0.3, 0.4, 1}}};
  const Case cases[] = {
      {"rename at 1e7", {{"ground", true}}, 0.5, 1, {1e7, 1e7, 1e7}, rename, false},
      {"paint at 1e7",
       {{"ground", true}},
       0.5,
       1,
       {1e7, 1e7, 1e7},
       command("zuv.material.paint", {{"id", "obj_1"}, {"material", "mat_2"}}),
       false},
      {"rename at map-grid coordinates", tilted, 0.01425, 0.05, {5e5, 5e6, 100}, rename, false},
      {"move by 1 mm at 1e7",
       {{"ground", true}},
       0.5,
       1,
       {1e7, 1e7, 1e7},
       command("zuv.entity.move", {{"ids", {"obj_1"}}, {"translation", {0.001, 0, 0}}}),
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string model = dir.file("m.zuv");
    Script build;
    build.add("zuv.doc.transact",
              {{"commands",
                {command("zuv.sketch.draw_circle",
                         {{"plane", c.plane}, {"center", {0, 0, 0}}, {"radius", c.radius}, {"segments", 64}}, "c"),
                 command("zuv.solid.extrude", {{"region", ref("c", "region_id")}, {"distance", c.height}}),
                 command("zuv.material.create", {{"name", "red"}, {"color", {255, 0, 0}}})}}});
    build.add("zuv.component.create", {{"members", {"obj_1"}}});
    build.add("zuv.entity.move", {{"ids", {"ins_4"}}, {"translation", c.pose}});
    write_text(dir.file("build.jsonl"), build.text());
    const CliRun built = run_cli({"run", dir.file("build.jsonl"), "--out", model});
    ASSERT_EQ(built.exit_code, 0) << built.err << built.out;
    const std::string saved = read_text(model);
    const std::vector<std::uint8_t> stored = solid_bytes(model);
    write_text(dir.file("before.zuv"), saved);

    const Json session{
        {"commands",
         {command("zuv.context.enter", {{"id", "ins_4"}}), c.edit, command("zuv.context.exit", Json::object())}}};
    const CliRun r = run_cli({"dispatch", "zuv.doc.transact", session.dump(), "--file", model});
    const Json reply = Json::parse(r.out);
    if (c.refused) {
      EXPECT_EQ(r.exit_code, 1);
      const Json& data = reply["error"]["data"];
      EXPECT_EQ(data["refusal"], "coordinates_out_of_reach") << r.out;
      EXPECT_EQ(data["detail"], Json({{"id", "obj_1"}}));
      EXPECT_EQ(data["failed_index"], 2);
      EXPECT_EQ(data["failed_method"], "zuv.context.exit");
      EXPECT_EQ(read_text(model), saved);
      continue;
    }
    ASSERT_EQ(r.exit_code, 0) << r.err << r.out;
    EXPECT_NE(read_text(model), saved);
    if (c.edit == rename) {
      EXPECT_EQ(solid_bytes(model), stored);
    }
    // Undone and redone, the session's close gives the same part again.
    Script again;
    again.add("zuv.doc.open", {{"path", dir.file("before.zuv")}}).add("zuv.doc.transact", session);
    again.undo().redo().save(dir.file("again.zuv")).add("zuv.doc.open", {{"path", dir.file("again.zuv")}});
    const Ran ran = run_script(dir, again);
    EXPECT_EQ(ran.run.exit_code, 0) << ran.run.out;
    EXPECT_EQ(solid_bytes(dir.file("again.zuv")), solid_bytes(model));
  }
}

}  // namespace
}  // namespace zuv::test
