// `zuv.doc.export` through the real binary and the headless host: every mesh format written to a
// path or returned in base64, and each file checked by its format's reader.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>

#include <nlohmann/json.hpp>

#include "kernel/base/base64.hpp"
#include "cli_helpers.hpp"
#include "mesh_export/readers.hpp"

namespace zuv::test {
namespace {

using Json = nlohmann::json;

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
  const auto decoded = kernel::base64_decode(inline_usdz["bytes_base64"].get<std::string>());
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

// A 1 m square extruded by 1e39 m, within the reach of a model, once exported as STL with 18
// infinite floats and as GLB with a POSITION bound of null. A format whose numbers cannot hold a
// coordinate in its units (32-bit floats of millimetres for STL, of metres for GLB and USDZ) now
// refuses, naming the largest it holds, and writes nothing; 3MF's decimals still hold it.
TEST(ExportCli, CoordinatesAFormatCannotHoldAreRefused) {
  TempDir dir;
  std::string script = box_script({});
  const std::string two = R"("distance":2})";
  script.replace(script.find(two), two.size(), R"("distance":1e39})");
  const std::string model = dir.file("tall.zuv");
  write_text(dir.file("s.jsonl"), script);
  ASSERT_EQ(run_cli({"run", dir.file("s.jsonl"), "--out", model}).exit_code, 0);
  const std::pair<const char*, double> cases[] = {
      {"stl", 3.4028234663852886e35}, {"glb", 3.4028234663852886e38}, {"usdz", 3.4028234663852886e38}};
  for (const auto& [format, reach] : cases) {
    SCOPED_TRACE(format);
    const std::string path = dir.file(std::string("tall.") + format);
    const CliRun r =
        run_cli({"dispatch", "zuv.doc.export", Json{{"format", format}, {"path", path}}.dump(), "--file", model});
    EXPECT_EQ(r.exit_code, 1);
    const Json data = Json::parse(r.out)["error"]["data"];
    EXPECT_EQ(data["refusal"], "coordinates_out_of_reach") << r.out;
    EXPECT_EQ(data["detail"], (Json{{"max_coordinate", reach}}));
    EXPECT_FALSE(std::filesystem::exists(path));
  }
  const CliRun r = run_cli({"dispatch", "zuv.doc.export", R"({"format":"3mf"})", "--file", model});
  EXPECT_EQ(r.exit_code, 0) << r.out.substr(0, 400);
}

// segments_per_turn reaches the exporter: 0 or absent keeps the modelled facets of a 24-sided
// cylinder, other counts band its wall with the count clamped to 8..512; the binary STL holds
// the facet count after its 80-byte header and 50 bytes per facet. A negative count is a params
// error.
TEST(ExportCli, SegmentsPerTurnBandsCurvedWalls) {
  const std::string cylinder =
      R"({"jsonrpc":"2.0","id":1,"method":"zuv.meta.hello","params":{"protocol":1}})"
      "\n"
      R"({"jsonrpc":"2.0","id":2,"method":"zuv.doc.new","params":{}})"
      "\n"
      R"({"jsonrpc":"2.0","id":3,"method":"zuv.doc.transact","params":{"commands":[)"
      R"({"method":"zuv.sketch.draw_circle","params":{"plane":{"ground":true},"center":[0,0,0],"radius":1,"segments":24},"as":"c"},)"
      R"({"method":"zuv.solid.extrude","params":{"region":{"$ref":"c#/region_id"},"distance":1}}]}})"
      "\n";
  struct Case {
    Json segments;  // null: not given
    std::uint32_t facets;
  };
  // Wall: two triangles per station; caps: stations - 2 triangles each.
  const Case cases[] = {{nullptr, 2 * 24 + 2 * 22},
                        {0, 2 * 24 + 2 * 22},
                        {1, 2 * 8 + 2 * 6},
                        {64, 2 * 64 + 2 * 62},
                        {1000, 2 * 512 + 2 * 510}};
  TempDir dir;
  for (const Case& c : cases) {
    Json params = {{"format", "stl"}, {"path", dir.file("c.stl")}};
    if (!c.segments.is_null()) params["segments_per_turn"] = c.segments;
    write_text(dir.file("s.jsonl"),
               cylinder + Json{{"jsonrpc", "2.0"}, {"id", 4}, {"method", "zuv.doc.export"}, {"params", params}}.dump());
    const CliRun r = run_cli({"run", dir.file("s.jsonl")});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const std::vector<std::uint8_t> stl = read_bytes(dir.file("c.stl"));
    ASSERT_GE(stl.size(), 84u);
    const std::uint32_t count = stl[80] | stl[81] << 8 | stl[82] << 16 | static_cast<std::uint32_t>(stl[83]) << 24;
    EXPECT_EQ(count, c.facets) << c.segments;
    EXPECT_EQ(stl.size(), 84u + 50u * count) << c.segments;
  }
  write_text(
      dir.file("s.jsonl"),
      cylinder +
          R"({"jsonrpc":"2.0","id":4,"method":"zuv.doc.export","params":{"format":"stl","segments_per_turn":-1}})");
  const CliRun r = run_cli({"run", dir.file("s.jsonl")});
  EXPECT_EQ(
      lines_of(r.out).back(),
      R"({"error":{"code":-32602,"message":"invalid value: integer `-1`, expected u32"},"id":4,"jsonrpc":"2.0"})");
}

// An STL file larger than the writer's pieces goes to its path with the bytes the inline
// export returns, over an old file whose mode it keeps; an export that fails, or a path that
// cannot be written, leaves the old file as it was and no temporary file, and a failed export
// is reported before the path's failure.
TEST(ExportCli, StreamedStlKeepsTheAtomicRules) {
  TempDir dir;
  std::string cylinders;
  for (int k = 0; k < 4; ++k) {
    cylinders +=
        Json{{"method", "zuv.sketch.draw_circle"},
             {"params", {{"plane", {{"ground", true}}}, {"center", {3 * k, 0, 0}}, {"radius", 1}, {"segments", 24}}},
             {"as", "c" + std::to_string(k)}}
            .dump() +
        "," +
        Json{{"method", "zuv.solid.extrude"},
             {"params", {{"region", {{"$ref", "c" + std::to_string(k) + "#/region_id"}}}, {"distance", 1}}}}
            .dump() +
        (k < 3 ? "," : "");
  }
  const std::string head = R"({"jsonrpc":"2.0","id":1,"method":"zuv.meta.hello","params":{"protocol":1}})"
                           "\n"
                           R"({"jsonrpc":"2.0","id":2,"method":"zuv.doc.new","params":{}})"
                           "\n";
  const std::string solids =
      R"({"jsonrpc":"2.0","id":3,"method":"zuv.doc.transact","params":{"commands":[)" + cylinders + "]}}\n";
  auto exporting = [](int id, Json params) {
    params["format"] = "stl";
    params["segments_per_turn"] = 512;
    return Json{{"jsonrpc", "2.0"}, {"id", id}, {"method", "zuv.doc.export"}, {"params", params}}.dump() + "\n";
  };
  const std::string old_file = dir.file("old.stl");
  write_text(old_file, "old bytes");
  ASSERT_EQ(::chmod(old_file.c_str(), 0640), 0);

  write_text(dir.file("s.jsonl"), head + solids + exporting(4, {{"path", old_file}}) + exporting(5, Json::object()));
  const CliRun r = run_cli({"run", dir.file("s.jsonl")});
  ASSERT_EQ(r.exit_code, 0) << r.err << r.out;
  const auto lines = lines_of(r.out);
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(Json::parse(lines[3])["result"], Json::parse(R"({"format":"stl"})"));
  const auto inline_bytes = kernel::base64_decode(Json::parse(lines[4])["result"]["bytes_base64"].get<std::string>());
  ASSERT_TRUE(inline_bytes);
  const std::vector<std::uint8_t> file = read_bytes(old_file);
  EXPECT_EQ(file.size(), 84u + 50u * 4 * (2 * 512 + 2 * 510));  // four pieces of the writer and more
  EXPECT_TRUE(file == *inline_bytes);
  struct stat st {};
  ASSERT_EQ(::stat(old_file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);

  struct Case {
    bool with_solids;
    std::string path;
    const char* refusal;
    std::string explanation;
  };
  const std::string nothing =
      "This document has no watertight solids to export. Check the Object Info panel for open (non-watertight) "
      "objects.";
  const Case cases[] = {
      {false, old_file, "nothing_to_export", nothing},
      {false, dir.file("no/such.stl"), "nothing_to_export", nothing},
      {true, dir.file("no/such.stl"), "save_failed", dir.file("no/such.stl") + ": No such file or directory"},
      {true, dir.path().string(), "save_failed", dir.path().string() + ": Is a directory"},
  };
  for (const Case& c : cases) {
    write_text(dir.file("s.jsonl"), head + (c.with_solids ? solids : "") + exporting(4, {{"path", c.path}}));
    const CliRun failed = run_cli({"run", dir.file("s.jsonl")});
    EXPECT_EQ(failed.exit_code, 1) << c.path;
    const Json last = Json::parse(lines_of(failed.out).back());
    EXPECT_EQ(last["error"]["data"]["refusal"], c.refusal) << c.path << " " << last.dump();
    EXPECT_EQ(last["error"]["data"]["explanation"], c.explanation);
    EXPECT_TRUE(read_bytes(old_file) == file) << c.path;
  }
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir.path())) names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"old.stl", "s.jsonl"}));  // no temporary files left
}

}  // namespace
}  // namespace zuv::test
