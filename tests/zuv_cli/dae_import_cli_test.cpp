// `zuv.doc.import` of COLLADA files through the binary: the hand-checked fixtures arrive in metres
// and +Z up as watertight solids and component instances, missing textures are reported, and bad
// files are refused with the importer's message.
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "cli_helpers.hpp"

namespace zuv::test {
namespace {

using nlohmann::json;

// Builds the text of a `zuv-cli run` script. The greeting takes id 0 and the new document id 1, so
// the first command gets id 2. With one reply per frame in order, a frame's id is also its index
// in replies_of.
std::string dae_script(const std::vector<std::pair<std::string, json>>& commands) {
  const auto envelope = [](int id, const std::string& method, const json& params) {
    return json{{"jsonrpc", "2.0"}, {"id", id}, {"method", method}, {"params", params}}.dump() + "\n";
  };
  // json::object() is spelled out because empty braces would make a null, which dumps as null and
  // not as {}.
  std::string s = envelope(0, "zuv.meta.hello", {{"protocol", 1}}) + envelope(1, "zuv.doc.new", json::object());
  int id = 2;
  for (const auto& [m, p] : commands) s += envelope(id++, m, p);
  return s;
}

// Without ZUV_SOURCE_DIR the path is relative to the current folder, so the tests then have to
// start from the source root.
std::string dae_fixture(const std::string& name) {
  const char* src = std::getenv("ZUV_SOURCE_DIR");
  return (std::filesystem::path(src ? src : ".") / "tests/dae_import" / name).string();
}

// A line that is not JSON makes parse throw, which fails the calling test; a run that printed
// nothing gives an empty list.
std::vector<json> replies_of(const CliRun& r) {
  std::vector<json> out;
  for (const auto& line : lines_of(r.out)) out.push_back(json::parse(line));
  return out;
}

TEST(DaeImportCli, FixturesImportAsSolidsAndInstancesAndOneUndoTakesAnImportBack) {
  TempDir dir;
  write_text(dir.file("s.jsonl"),
             dae_script({{"zuv.doc.import", {{"path", dae_fixture("cube_cm_yup.dae")}}},
                         {"zuv.doc.import", {{"path", dae_fixture("chairs_zup.dae")}, {"units", "mm"}}},
                         {"zuv.query.scene", json::object()},
                         {"zuv.history.undo", json::object()},
                         {"zuv.query.scene", json::object()}}));
  const CliRun r = run_cli({"run", dir.file("s.jsonl")});
  const std::vector<json> rs = replies_of(r);
  // Greeting, new document, two imports, query, undo, query: seven replies. It has to be an
  // ASSERT, because the checks below index up to rs[6].
  ASSERT_EQ(rs.size(), 7u) << r.out << r.err;
  EXPECT_EQ(rs[2]["result"]["report"],
            json::parse(R"({"leaky":0,"objects_created":1,"skipped":[],"textures_missing":["tex/brick red.png"],)"
                        R"("watertight":1})"));
  // The chair's one object lives in its definition; the units option means nothing to COLLADA.
  EXPECT_EQ(rs[3]["result"]["report"],
            json::parse(R"({"leaky":0,"objects_created":1,"skipped":[],"textures_missing":[],"watertight":1})"));
  const json& scene = rs[4]["result"];
  EXPECT_EQ(scene["components"], json::parse(R"([{"id":"cmp_3","instance_count":2,"name":"Chair"}])"));
  ASSERT_EQ(scene["materials"].size(), 2u);
  EXPECT_EQ(scene["materials"][0]["name"], "Red");
  const json& tree = scene["tree"];
  // One box and two chair instances; the loop below relies on this count and on the order of the
  // entries.
  ASSERT_EQ(tree.size(), 3u) << tree;
  struct Expected {
    const char* name;
    double min[3], max[3];
  };
  // 100 cm Y up arrives as 1 m Z up (the unit is the 32-bit 0.01); the chairs sit where placed.
  const Expected expected[] = {
      {"Box", {0, -1, 0}, {1, 0, 1}}, {"First chair", {10, 0, 1}, {11, 1, 2}}, {"Second chair", {-1, 5, 1}, {0, 6, 2}}};
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(tree[i]["name"], expected[i].name);
    EXPECT_EQ(tree[i]["watertight"], true);
    for (int k = 0; k < 3; ++k) {
      // The tolerance has to cover the 32-bit unit: 0.01 as a float is about 0.00999999978, so 100
      // units come to 0.999999978, some 2.2e-8 short of 1.
      EXPECT_NEAR(tree[i]["bbox"]["min"][k].get<double>(), expected[i].min[k], 1e-7) << tree[i];
      EXPECT_NEAR(tree[i]["bbox"]["max"][k].get<double>(), expected[i].max[k], 1e-7) << tree[i];
    }
  }
  EXPECT_EQ(tree[0]["tags"], json::parse(R"([["Walls","Brick"]])"));
  EXPECT_EQ(tree[1]["kind"], "instance");
  // One undo takes the whole chairs import back.
  ASSERT_EQ(rs[6]["result"]["tree"].size(), 1u);
  EXPECT_EQ(rs[6]["result"]["tree"][0]["name"], "Box");
}

TEST(DaeImportCli, BadFilesAreRefusedWithTheImportersMessage) {
  TempDir dir;
  write_text(dir.file("v15.dae"), "<COLLADA version=\"1.5.0\"><asset/></COLLADA>");
  // The upper-case extension still has to reach the COLLADA importer. The text is 32 characters
  // long, so the error at column 32 points at its last one.
  write_text(dir.file("broken.DAE"), "<COLLADA version=\"1.4.1\"><asset>");
  // XML names are case-sensitive, so a lower-case root is not a COLLADA root.
  write_text(dir.file("root.dae"), "<collada version=\"1.4.1\"><asset/></collada>");
  const std::pair<std::string, std::string> cases[] = {
      {dir.file("v15.dae"), ": COLLADA parse error: Unsupported COLLADA version at line 1, column 2"},
      {dir.file("broken.DAE"), ": COLLADA parse error: Start-end tags mismatch at line 1, column 32"},
      {dir.file("root.dae"), ": COLLADA parse error: Expected COLLADA root node at line 1, column 2"},
  };
  for (const auto& [path, message] : cases) {
    // Each case overwrites the same script file.
    write_text(dir.file("s.jsonl"), dae_script({{"zuv.doc.import", {{"path", path}}}}));
    const auto rs = replies_of(run_cli({"run", dir.file("s.jsonl")}));
    // The refused import is answered too, as the third reply after the greeting and the new
    // document.
    ASSERT_EQ(rs.size(), 3u) << path;
    EXPECT_EQ(rs[2]["error"]["data"]["refusal"], "load_failed") << path;
    // The explanation starts with the path exactly as it was sent, so the whole string can be
    // compared.
    EXPECT_EQ(rs[2]["error"]["data"]["explanation"], path + message);
  }
}

}  // namespace
}  // namespace zuv::test
