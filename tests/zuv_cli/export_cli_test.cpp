// `zuv.doc.export` through the real binary and the headless host: every mesh format written to a
// path or returned in base64, and each file checked by its format's reader.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "api/base64.hpp"
#include "cli_helpers.hpp"
#include "mesh_export/readers.hpp"

namespace zuv::test {
namespace {

using Json = nlohmann::json;

std::vector<std::uint8_t> read_bytes(const std::string& path) {
  const std::string text = read_text(path);
  return {text.begin(), text.end()};
}

/// A script that draws a 1 × 1 × 2 box and then sends the given requests (ids from 4).
std::string box_script(const std::vector<Json>& params) {
  std::string s =
      R"({"jsonrpc":"2.0","id":1,"method":"zuv.meta.hello","params":{"protocol":1}})"
      "\n"
      R"({"jsonrpc":"2.0","id":2,"method":"zuv.doc.new","params":{}})"
      "\n"
      R"({"jsonrpc":"2.0","id":3,"method":"zuv.doc.transact","params":{"label":"box","commands":[)"
      R"({"method":"zuv.sketch.draw_rect","params":{"plane":{"ground":true},"corner_a":[0,0,0],"corner_b":[1,1,0]},"as":"r"},)"
      R"({"method":"zuv.solid.extrude","params":{"region":{"$ref":"r#/region_id"},"distance":2}}]}})"
      "\n";
  int id = 4;
  for (const Json& p : params) {
    s += Json{{"jsonrpc", "2.0"}, {"id", id++}, {"method", "zuv.doc.export"}, {"params", p}}.dump() + "\n";
  }
  return s;
}

TEST(ExportCli, EveryMeshFormatThroughTheHeadlessHost) {
  TempDir dir;
  write_text(dir.file("s.jsonl"), box_script({{{"format", "3mf"}, {"path", dir.file("box.3mf")}},
                                              {{"format", "glb"}, {"path", dir.file("box.glb")}},
                                              {{"format", "gltf"}, {"path", dir.file("box.gltf")}},
                                              {{"format", "usdz"}, {"path", dir.file("box.usdz")}},
                                              {{"format", "usdz"}}}));
  const CliRun r = run_cli({"run", dir.file("s.jsonl")});
  ASSERT_EQ(r.exit_code, 0) << r.err << r.out;
  std::vector<Json> replies;
  for (const auto& line : lines_of(r.out)) replies.push_back(Json::parse(line));
  ASSERT_EQ(replies.size(), 8u);
  EXPECT_EQ(replies[3]["result"], Json::parse(R"({"format":"3mf"})"));
  EXPECT_EQ(replies[5]["result"], Json::parse(R"({"format":"gltf"})"));

  const Json m = mesh_export::testing::read_3mf(read_bytes(dir.file("box.3mf")));
  ASSERT_EQ(m.value("ok", false), true) << m.dump();
  ASSERT_EQ(m["objects"].size(), 1u);
  EXPECT_EQ(m["objects"][0]["triangles"].size(), 12u);
  EXPECT_EQ(m["objects"][0]["manifold_and_oriented"], true);

  const auto glb = read_bytes(dir.file("box.glb"));
  EXPECT_EQ(read_bytes(dir.file("box.gltf")), glb);  // "gltf" writes GLB bytes
  const Json report = mesh_export::testing::validate_glb(glb);
  EXPECT_EQ(report.value("errors", -1), 0) << report.dump(1);

  // The returned bytes are the file's bytes.
  const Json& inline_usdz = replies[7]["result"];
  EXPECT_EQ(inline_usdz["format"], "usdz");
  const auto decoded = api::base64_decode(inline_usdz["bytes_base64"].get<std::string>());
  ASSERT_TRUE(decoded);
  const auto usdz = read_bytes(dir.file("box.usdz"));
  EXPECT_EQ(*decoded, usdz);
  const Json u = mesh_export::testing::read_usdz(usdz);
  ASSERT_EQ(u.value("ok", false), true) << u.dump();
  ASSERT_EQ(u["meshes"].size(), 1u);
  EXPECT_EQ(u["meshes"][0]["faceVertexCounts"].size(), 12u);
}

TEST(ExportCli, NothingToExportAndUnknownFormatsAreRefused) {
  struct Case {
    Json params;
    bool with_box;
    const char* refusal;
    const char* explanation;
  };
  const Case cases[] = {
      {{{"format", "3mf"}},
       false,
       "nothing_to_export",
       "This document has no watertight solids to export. Check the Object Info panel for open (non-watertight) "
       "objects."},
      {{{"format", "USDZ"}}, true, "host_capability_missing", "Unrecognized export format \"USDZ\"."},
  };
  for (const Case& c : cases) {
    TempDir dir;
    std::string script = box_script({c.params});
    if (!c.with_box) {  // drop the box transaction: ids 1, 2, then the export as id 4
      const auto start = script.find(R"({"jsonrpc":"2.0","id":3)");
      script.erase(start, script.find('\n', start) + 1 - start);
    }
    write_text(dir.file("s.jsonl"), script);
    const CliRun r = run_cli({"run", dir.file("s.jsonl")});
    EXPECT_EQ(r.exit_code, 1);
    const Json last = Json::parse(lines_of(r.out).back());
    EXPECT_EQ(last["error"]["data"]["refusal"], c.refusal) << last.dump();
    EXPECT_EQ(last["error"]["data"]["explanation"], c.explanation);
  }
}

}  // namespace
}  // namespace zuv::test
