// SketchUp files imported through the binary: each sample file shows in the scene what its
// authors describe, one undo takes the import back, and open models are not exported as STL.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "cli_helpers.hpp"
#include "skp_reader/skp_helpers.hpp"

namespace zuv::test {
namespace {

using nlohmann::json;

TEST(SkpImportCli, SampleFilesImportAsDescribedAndUndoAsOne) {
  struct Case {
    const char* file;
    json tree_names;  // names of the top-level nodes
    json tags;        // tag paths of the scene
    json components;  // component names
  };
  const Case cases[] = {
      {"small_square.skp", {"Model"}, {{"Layer1"}}, json::array()},
      {"small_square_window.skp", {"Model"}, {{"Layer1"}}, json::array()},
      {"face_with_holes.skp", {"Model"}, json::array(), json::array()},
      {"deleted.skp", {"Model"}, json::array(), json::array()},
      {"default_materials.skp", {"Model"}, json::array(), json::array()},
      {"window_group.skp", {"Model"}, {{"Layer1"}}, json::array()},
      {"ugly_workplane.skp", {"Model"}, json::array(), json::array()},
      {"empty.skp", {"Chris"}, json::array(), {"Chris"}},
  };
  TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const std::string path = (tarvik::testing::fixtures_dir() / c.file).string();
    const bool holes = std::string(c.file) == "face_with_holes.skp";
    // A script stops at its first refusal: the export, refused for open models, runs on its own.
    write_text(dir.file("s.jsonl"), std::string(kStart) + request_line(3, "zuv.doc.import", {{"path", path}}) +
                                        request_line(4, "zuv.query.scene", json::object()) +
                                        (holes ? request_line(5, "zuv.query.faces", {{"object", "obj_0"}}) : "") +
                                        request_line(6, "zuv.history.undo", json::object()) +
                                        request_line(7, "zuv.query.scene", json::object()));
    write_text(dir.file("e.jsonl"),
               std::string(kStart) + request_line(3, "zuv.doc.import", {{"path", path}}) +
                   request_line(4, "zuv.doc.export", {{"format", "stl"}, {"path", dir.file("out.stl")}}));
    const CliRun r = run_cli({"run", dir.file("s.jsonl")});
    const auto rs = replies(r);
    ASSERT_EQ(rs.size(), holes ? 7u : 6u) << r.out << r.err;
    const json& report = rs[2]["result"]["report"];
    EXPECT_EQ(report["skipped"], json::array()) << report;
    EXPECT_GE(report["objects_created"], 1) << report;
    // None of the sample models is closed: every object arrives leaky and nothing is exported.
    EXPECT_EQ(report["watertight"], 0) << report;
    const auto exported = replies(run_cli({"run", dir.file("e.jsonl")}));
    ASSERT_EQ(exported.size(), 4u);
    EXPECT_EQ(exported[3]["error"]["data"]["refusal"], "nothing_to_export") << exported[3];

    const json& scene = rs[3]["result"];
    json names = json::array(), tags = json::array(), components = json::array();
    for (const json& n : scene["tree"]) names.push_back(n["name"]);
    for (const json& t : scene["tags"]) tags.push_back(t["path"]);
    for (const json& d : scene["components"]) components.push_back(d["name"]);
    EXPECT_EQ(names, c.tree_names);
    EXPECT_EQ(tags, c.tags);
    EXPECT_EQ(components, c.components);

    const json& after = rs.back()["result"];
    EXPECT_EQ(after["tree"], json::array()) << after;
    EXPECT_EQ(after["tags"], json::array()) << after;
    EXPECT_EQ(after["components"], json::array()) << after;

    if (holes) {
      const json& faces = rs[4]["result"]["faces"];
      ASSERT_EQ(faces.size(), 1u) << rs[4];
      EXPECT_EQ(faces[0]["holes"].size(), 7u);
    }
    if (std::string(c.file) == "small_square.skp") {
      EXPECT_EQ(scene["tree"][0]["bbox"], json::parse(R"({"max":[1.0,1.0,0.0],"min":[0.0,0.0,0.0]})"));
    }
  }
}

// Undoing an import unregisters the tags it added but keeps their ids: the id handed out for the
// imported layer names the same tag after a redo, after the path is created again, and in the
// saved file.
TEST(SkpImportCli, TagIdsOutliveAnUndoneImport) {
  const std::string path = (tarvik::testing::fixtures_dir() / "small_square.skp").string();
  const json layer = {"Layer1"};
  struct Case {
    const char* what;
    std::string between;  // frames after the undo, ids 6 and up
    std::string after;    // frames after the redo, ids 9 and up
  };
  const Case cases[] = {
      {"undo, redo", "", ""},
      {"undo, create, redo", request_line(6, "zuv.tag.create", {{"path", layer}}), ""},
      {"undo, create hidden, redo", request_line(6, "zuv.tag.create", {{"path", layer}, {"hidden", true}}), ""},
      {"undo, redo, create", "", request_line(9, "zuv.tag.create", {{"path", layer}})},
  };
  TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    write_text(dir.file("s.jsonl"), std::string(kStart) + request_line(3, "zuv.doc.import", {{"path", path}}) +
                                        request_line(4, "zuv.query.scene", json::object()) +
                                        request_line(5, "zuv.history.undo", json::object()) + c.between +
                                        request_line(7, "zuv.history.redo", json::object()) +
                                        request_line(8, "zuv.query.scene", json::object()) + c.after);
    const std::string out = dir.file("out.zuv");
    const CliRun r = run_cli({"run", dir.file("s.jsonl"), "--out", out});
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    const auto rs = replies(r);
    const json& imported = rs[3]["result"]["tags"];
    ASSERT_EQ(imported.size(), 1u) << imported;
    const json id = imported[0]["id"];
    EXPECT_EQ(imported[0]["path"], layer);
    // A create of the path, before or after the redo, answers the id the import gave it.
    std::size_t created = 0;
    for (const json& reply : rs)
      for (const json& step : reply.at("result").value("results", json::array()))
        if (step.contains("tag")) {
          ++created;
          EXPECT_EQ(step["tag"], id) << reply;
        }
    EXPECT_EQ(created, c.between.empty() && c.after.empty() ? 0u : 1u);
    // Redo registers the path again with the import's own flag, under the id it kept.
    const json& redone = rs[rs.size() - (c.after.empty() ? 1 : 2)]["result"]["tags"];
    EXPECT_EQ(redone, imported);
    // The saved file keeps the tag under its id.
    const CliRun entity = run_cli({"dispatch", "zuv.query.entity", json({{"id", id}}).dump(), "--file", out});
    EXPECT_EQ(json::parse(entity.out)["result"],
              json({{"hidden", false}, {"id", id}, {"kind", "tag"}, {"path", layer}}))
        << entity.out;
  }
}

TEST(SkpImportCli, ForeignBytesAreRefusedWithThePath) {
  TempDir dir;
  write_text(dir.file("fake.skp"), "not a sketchup file");
  write_text(dir.file("s.jsonl"),
             std::string(kStart) + request_line(3, "zuv.doc.import", {{"path", dir.file("fake.skp")}}));
  const auto rs = replies(run_cli({"run", dir.file("s.jsonl")}));
  ASSERT_EQ(rs.size(), 3u);  // the script stops at the refusal
  EXPECT_EQ(rs[2]["error"]["data"]["refusal"], "load_failed");
  EXPECT_EQ(rs[2]["error"]["data"]["explanation"], dir.file("fake.skp") + ": not a SketchUp .skp file");
}

}  // namespace
}  // namespace zuv::test
