// `zuv.doc.import` through the binary: STL files written by OpenSCAD become watertight solids,
// one undo takes an import back, a re-export passes admesh, each unit scales an STL, bad files
// and units are refused, the report lists what was skipped, `dispatch --file` saves the import
// back, and a text STL of many copies of one solid heals in time that follows the file.
#include <cstdio>
#include <regex>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "cli_helpers.hpp"

namespace zuv::test {
namespace {

using nlohmann::json;

std::string shell_output(const std::string& cmd, int* status = nullptr) {
  std::string out;
  if (FILE* p = ::popen(cmd.c_str(), "r")) {
    char buf[512];
    while (std::fgets(buf, sizeof buf, p)) out += buf;
    const int st = ::pclose(p);
    if (status) *status = st;
  }
  return out;
}

bool have(const char* tool) { return shell_output(fmt::format("command -v {} 2>/dev/null", tool)) != ""; }

// Writes the OpenSCAD model and renders it to STL with OpenSCAD itself.
std::string openscad_stl(const TempDir& dir, const std::string& name, const std::string& scad) {
  write_text(dir.file(name + ".scad"), scad);
  int status = 0;
  const std::string log = shell_output(
      fmt::format("timeout 60 openscad -o '{}' '{}' 2>&1", dir.file(name + ".stl"), dir.file(name + ".scad")), &status);
  EXPECT_EQ(status, 0) << log;
  return dir.file(name + ".stl");
}

std::string envelope(int id, const std::string& method, const json& params) {
  return json{{"jsonrpc", "2.0"}, {"id", id}, {"method", method}, {"params", params}}.dump() + "\n";
}

std::string script(const std::vector<std::pair<std::string, json>>& commands) {
  std::string s = envelope(0, "zuv.meta.hello", {{"protocol", 1}}) + envelope(1, "zuv.doc.new", json::object());
  int id = 2;
  for (const auto& [m, p] : commands) s += envelope(id++, m, p);
  return s;
}

json import_params(const std::string& path, std::optional<std::string> units = "mm") {
  json p{{"path", path}};
  if (units) p["units"] = *units;
  return p;
}

TEST(ImportCli, OpenScadSolidsImportWatertightUndoAndReexport) {
  if (!have("openscad")) GTEST_SKIP() << "openscad is not installed (scripts/install-deps)";
  TempDir dir;
  const std::string two = openscad_stl(dir, "two", "cube(10); translate([20, 0, 0]) cube(10);");
  const std::string cavity =
      openscad_stl(dir, "cavity", "difference() { cube(30, center = true); cube(10, center = true); }");
  write_text(dir.file("s.jsonl"), script({{"zuv.doc.import", import_params(two)},
                                          {"zuv.doc.import", import_params(cavity)},
                                          {"zuv.query.scene", json::object()},
                                          {"zuv.doc.export", {{"format", "stl"}, {"path", dir.file("all.stl")}}},
                                          {"zuv.history.undo", json::object()},
                                          {"zuv.query.scene", json::object()}}));
  const CliRun r = run_cli({"run", dir.file("s.jsonl")});
  ASSERT_EQ(r.exit_code, 0) << r.err << r.out;
  const auto rs = replies(r);
  ASSERT_EQ(rs.size(), 8u);
  EXPECT_EQ(rs[2]["result"]["report"],
            json::parse(R"({"leaky":0,"objects_created":2,"skipped":[],"textures_missing":[],"watertight":2})"));
  EXPECT_EQ(rs[3]["result"]["report"],
            json::parse(R"({"leaky":0,"objects_created":1,"skipped":[],"textures_missing":[],"watertight":1})"));
  const json& tree = rs[4]["result"]["tree"];
  ASSERT_EQ(tree.size(), 3u);
  EXPECT_EQ(tree[0]["name"], "two");
  EXPECT_EQ(tree[1]["name"], "two (2)");
  EXPECT_EQ(tree[2]["name"], "cavity");
  for (const json& n : tree) EXPECT_EQ(n["watertight"], true);
  EXPECT_EQ(tree[2]["bbox"]["max"], json::parse("[0.015,0.015,0.015]"));
  // One undo removes the whole second import.
  EXPECT_EQ(rs[7]["result"]["tree"].size(), 2u);

  // The export holds both cubes and the cube with its cavity: 4 shells, wound consistently.
  const std::string report = shell_output(fmt::format("timeout 20 admesh '{}' </dev/null 2>&1", dir.file("all.stl")));
  std::smatch m;
  ASSERT_TRUE(std::regex_search(report, m, std::regex(R"(Backwards edges\s*:\s*(\d+))"))) << report;
  EXPECT_EQ(m[1].str(), "0");
  ASSERT_TRUE(std::regex_search(report, m, std::regex(R"(Number of parts\s*:\s*(\d+))"))) << report;
  EXPECT_EQ(m[1].str(), "4");
  ASSERT_TRUE(std::regex_search(report, m, std::regex(R"(Volume\s*:\s*([0-9.]+))"))) << report;
  EXPECT_NEAR(std::stod(m[1].str()), 2 * 1000.0 + 27000.0 - 1000.0, 0.05);  // 32-bit floats in the file
}

TEST(ImportCli, RefusalsNameThePathAndTheReason) {
  TempDir dir;
  std::string empty(84, '\0');
  write_text(dir.file("empty.stl"), empty);
  write_text(dir.file("model.obj"), "v 0 0 0\n");
  write_text(dir.file("text.stl"), "hello");
  write_text(dir.file(".stl"), empty);
  write_text(dir.file("model"), empty);
  struct Case {
    json params;
    std::string refusal;
    std::string explanation;
  };
  const Case cases[] = {
      {import_params(dir.file("empty.stl")), "load_failed", dir.file("empty.stl") + ": This STL is empty."},
      {import_params(dir.file("text.stl")), "load_failed", dir.file("text.stl") + ": This file isn't a valid STL."},
      {import_params(dir.file("model.obj")), "unsupported_format",
       "Unrecognized import extension for \"" + dir.file("model.obj") +
           "\" — expected .stl, .gltf/.glb, .dae, or .skp."},
      {import_params(dir.file("absent.obj")), "load_failed", dir.file("absent.obj") + ": No such file or directory"},
      // A name whose only dot comes first, and a name without a dot, have no extension.
      {import_params(dir.file(".stl")), "unsupported_format",
       "Unrecognized import extension for \"" + dir.file(".stl") + "\" — expected .stl, .gltf/.glb, .dae, or .skp."},
      {import_params(dir.file("model")), "unsupported_format",
       "Unrecognized import extension for \"" + dir.file("model") + "\" — expected .stl, .gltf/.glb, .dae, or .skp."},
      {import_params(dir.file("empty.stl"), "MM"), "units_required", "Unknown units \"MM\". Use one of m, mm, cm, in."},
      {import_params(dir.file("empty.stl"), std::nullopt), "units_required",
       "STL carries no units of its own; pass units: \"m\" | \"mm\" | \"cm\" | \"in\"."},
      // Units are looked at only once the file was read and named a format that needs them.
      {import_params(dir.file("absent.stl"), "MM"), "load_failed",
       dir.file("absent.stl") + ": No such file or directory"},
      {import_params(dir.file("model.obj"), std::nullopt), "unsupported_format",
       "Unrecognized import extension for \"" + dir.file("model.obj") +
           "\" — expected .stl, .gltf/.glb, .dae, or .skp."},
  };
  for (const Case& c : cases) {
    write_text(dir.file("s.jsonl"), script({{"zuv.doc.import", c.params}}));
    const CliRun r = run_cli({"run", dir.file("s.jsonl")});
    const auto rs = replies(r);
    ASSERT_EQ(rs.size(), 3u) << r.out;
    EXPECT_EQ(rs[2]["error"]["data"]["refusal"], c.refusal) << c.params;
    EXPECT_EQ(rs[2]["error"]["data"]["explanation"], c.explanation) << c.params;
  }
}

// A tetrahedron as a glTF text file with its buffer as a base64 data URI.
constexpr const char* kTetraGltf =
    R"({"asset":{"version":"2.0"},"buffers":[{"byteLength":72,"uri":"data:application/octet-stream;base64,)"
    R"(AAAAAAAAAAAAAAAAAACAPwAAAAAAAAAAAAAAAAAAgD8AAAAAAAAAAAAAAAAAAIA/AAACAAEAAAABAAMAAQACAAMAAAADAAIA"}],)"
    R"("bufferViews":[{"buffer":0,"byteLength":48},{"buffer":0,"byteOffset":48,"byteLength":24}],)"
    R"("accessors":[{"bufferView":0,"componentType":5126,"count":4,"type":"VEC3"},)"
    R"({"bufferView":1,"componentType":5123,"count":12,"type":"SCALAR"}],)"
    R"("meshes":[{"name":"tet","primitives":[{"attributes":{"POSITION":0},"indices":1}]}],)"
    R"("nodes":[{"name":"tet node","mesh":0}],"scenes":[{"nodes":[0]}]})";

TEST(ImportCli, GltfImportsAndItsGlbExportImportsBack) {
  TempDir dir;
  write_text(dir.file("tet.gltf"), kTetraGltf);
  write_text(dir.file("bad.glb"), std::string("glTF\2\0\0\0\x14\0\0\0\4\0\0\0BIN\0abcd", 20));
  write_text(dir.file("s.jsonl"), script({{"zuv.doc.import", import_params(dir.file("tet.gltf"), "furlongs")},
                                          {"zuv.doc.export", {{"format", "glb"}, {"path", dir.file("tet.glb")}}},
                                          {"zuv.doc.import", import_params(dir.file("tet.glb"), std::nullopt)},
                                          {"zuv.query.scene", json::object()},
                                          {"zuv.doc.import", import_params(dir.file("bad.glb"))}}));
  const CliRun r = run_cli({"run", dir.file("s.jsonl")});
  const auto rs = replies(r);
  ASSERT_EQ(rs.size(), 7u) << r.out << r.err;
  const json one = json::parse(R"({"leaky":0,"objects_created":1,"skipped":[],"textures_missing":[],"watertight":1})");
  EXPECT_EQ(rs[2]["result"]["report"], one);
  EXPECT_EQ(rs[4]["result"]["report"], one);
  const json& tree = rs[5]["result"]["tree"];
  ASSERT_EQ(tree.size(), 2u);
  EXPECT_EQ(tree[0]["name"], "tet node");
  // File +Y up arrives as +Z up; the round trip keeps the geometry where it was.
  const double expected[2][3] = {{0, -1, 0}, {1, 0, 1}};
  for (const json& n : tree) {
    for (int k = 0; k < 3; ++k) {
      EXPECT_NEAR(n["bbox"]["min"][k].get<double>(), expected[0][k], 1e-7) << n;
      EXPECT_NEAR(n["bbox"]["max"][k].get<double>(), expected[1][k], 1e-7) << n;
    }
  }
  EXPECT_EQ(rs[6]["error"]["data"]["refusal"], "load_failed");
  EXPECT_EQ(rs[6]["error"]["data"]["explanation"],
            dir.file("bad.glb") + ": glTF parse error: was not expecting BIN\\0 chunk");
}

// A placement that flattens the shared mesh is left out, and the report names it and says why.
TEST(ImportCli, ASingularPlacementIsReportedAsSkipped) {
  TempDir dir;
  json gltf = json::parse(kTetraGltf);
  gltf["nodes"] = json::parse(R"([{"name":"kept","mesh":0},{"name":"flat","mesh":0,"scale":[1,0,1]}])");
  gltf["scenes"] = json::parse(R"([{"nodes":[0,1]}])");
  write_text(dir.file("two.gltf"), gltf.dump());
  write_text(dir.file("s.jsonl"), script({{"zuv.doc.import", import_params(dir.file("two.gltf"))}}));
  const CliRun r = run_cli({"run", dir.file("s.jsonl")});
  const auto rs = replies(r);
  ASSERT_EQ(rs.size(), 3u) << r.out << r.err;
  EXPECT_EQ(rs[2]["result"].dump(),
            R"({"report":{"leaky":0,"objects_created":1,"skipped":[{"name":"flat","reason":"instance placement has a )"
            R"(non-finite or singular transform"}],"textures_missing":[],"watertight":1}})");
}

// The extension is what follows the last dot of the file name.
TEST(ImportCli, ArchiveTarGltfIsGltf) {
  TempDir dir;
  write_text(dir.file("archive.tar.gltf"), kTetraGltf);
  write_text(dir.file("s.jsonl"), script({{"zuv.doc.import", import_params(dir.file("archive.tar.gltf"))}}));
  const CliRun r = run_cli({"run", dir.file("s.jsonl")});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  const auto rs = replies(r);
  ASSERT_EQ(rs.size(), 3u) << r.out;
  EXPECT_EQ(rs[2]["result"]["report"]["objects_created"], 1) << rs[2];
}

TEST(ImportCli, UppercaseExtensionAndTruncatedBinaryImportWhatFits) {
  TempDir dir;
  // A binary cube declaring 12 triangles with only 6 complete records: an open part arrives.
  std::string bin(80, ' ');
  bin += std::string("\x0c\0\0\0", 4);
  auto put = [&](float f) { bin.append(reinterpret_cast<const char*>(&f), 4); };
  const float tris[6][9] = {{0, 0, 0, 0, 1, 0, 1, 1, 0}, {0, 0, 0, 1, 1, 0, 1, 0, 0}, {0, 0, 1, 1, 0, 1, 1, 1, 1},
                            {0, 0, 1, 1, 1, 1, 0, 1, 1}, {0, 0, 0, 1, 0, 0, 1, 0, 1}, {0, 0, 0, 1, 0, 1, 0, 0, 1}};
  for (const auto& t : tris) {
    for (int i = 0; i < 3; ++i) put(0);
    for (float v : t) put(v);
    bin += std::string(2, '\0');
  }
  bin += std::string(10, '\0');
  write_text(dir.file("PART.STL"), bin);
  write_text(dir.file("s.jsonl"), script({{"zuv.doc.import", import_params(dir.file("PART.STL"), "m")}}));
  const auto rs = replies(run_cli({"run", dir.file("s.jsonl")}));
  ASSERT_EQ(rs.size(), 3u);
  EXPECT_EQ(rs[2]["result"]["report"]["objects_created"], 1);
  EXPECT_EQ(rs[2]["result"]["report"]["leaky"], 1);
}

// An ASCII STL of the cube from the origin to (1, 1, 1) in file units.
std::string unit_cube_stl() {
  std::string stl = "solid c\n";
  const double c[8][3] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}, {0, 0, 1}, {1, 0, 1}, {0, 1, 1}, {1, 1, 1}};
  const int tris[12][3] = {{0, 2, 3}, {0, 3, 1}, {4, 5, 7}, {4, 7, 6}, {0, 1, 5}, {0, 5, 4},
                           {2, 6, 7}, {2, 7, 3}, {0, 4, 6}, {0, 6, 2}, {1, 3, 7}, {1, 7, 5}};
  for (const auto& t : tris) {
    stl += "facet normal 0 0 0\nouter loop\n";
    for (int v : t) stl += fmt::format("vertex {} {} {}\n", c[v][0], c[v][1], c[v][2]);
    stl += "endloop\nendfacet\n";
  }
  return stl + "endsolid c\n";
}

TEST(ImportCli, EachUnitScalesTheStl) {
  TempDir dir;
  write_text(dir.file("cube.stl"), unit_cube_stl());
  const std::pair<const char*, double> units[] = {{"m", 1}, {"mm", 0.001}, {"cm", 0.01}, {"in", 0.0254}};
  for (const auto& [unit, metres] : units) {
    write_text(dir.file("s.jsonl"), script({{"zuv.doc.import", import_params(dir.file("cube.stl"), unit)},
                                            {"zuv.query.scene", json::object()}}));
    const auto rs = replies(run_cli({"run", dir.file("s.jsonl")}));
    ASSERT_EQ(rs.size(), 4u) << unit;
    const json& tree = rs[3]["result"]["tree"];
    ASSERT_EQ(tree.size(), 1u) << unit;
    for (int k = 0; k < 3; ++k) EXPECT_EQ(tree[0]["bbox"]["max"][k].get<double>(), metres) << unit;
  }
}

TEST(ImportCli, DispatchOnAFileSavesTheImportBack) {
  TempDir dir;
  write_text(dir.file("empty.jsonl"), "");
  ASSERT_EQ(run_cli({"run", dir.file("empty.jsonl"), "--out", dir.file("doc.zuv")}).exit_code, 0);
  // An ASCII cube in inches.
  write_text(dir.file("cube.stl"), unit_cube_stl());
  const CliRun imp = run_cli(
      {"dispatch", "zuv.doc.import", import_params(dir.file("cube.stl"), "in").dump(), "--file", dir.file("doc.zuv")});
  ASSERT_EQ(imp.exit_code, 0) << imp.err;
  EXPECT_EQ(json::parse(imp.out)["result"]["report"]["watertight"], 1);
  const CliRun scene = run_cli({"dispatch", "zuv.query.scene", "--file", dir.file("doc.zuv")});
  const json tree = json::parse(scene.out)["result"]["tree"];
  ASSERT_EQ(tree.size(), 1u);
  EXPECT_EQ(tree[0]["name"], "cube");
  EXPECT_EQ(tree[0]["bbox"]["max"], json::parse("[0.0254,0.0254,0.0254]"));
}

/// A text STL of `copies` copies of one tetrahedron, each written out whole.
std::string tetrahedron_copies_stl(std::size_t copies) {
  const char* const one =
      "facet normal 0 0 0\nouter loop\nvertex 0 0 0\nvertex 0 1 0\nvertex 1 0 0\nendloop\nendfacet\n"
      "facet normal 0 0 0\nouter loop\nvertex 0 0 0\nvertex 1 0 0\nvertex 0 0 1\nendloop\nendfacet\n"
      "facet normal 0 0 0\nouter loop\nvertex 0 0 0\nvertex 0 0 1\nvertex 0 1 0\nendloop\nendfacet\n"
      "facet normal 0 0 0\nouter loop\nvertex 1 0 0\nvertex 0 1 0\nvertex 0 0 1\nendloop\nendfacet\n";
  std::string text = "solid copies\n";
  for (std::size_t k = 0; k < copies; ++k) text += one;
  return text + "endsolid copies\n";
}

// Copies of one tetrahedron weld into one shell whose six edges each join two faces of every
// copy. Each edge's faces are compared once each, not each with all the others: 17,000 copies
// (68,000 triangles, 6 MB) come to 68,000 open pieces, past what a file holds, and are refused
// within seconds where the time grew with the square of the copies (40 s).
TEST(ImportCli, CopiesOfOneSolidHealInTimeThatFollowsTheFile) {
  TempDir dir;
  struct Case {
    std::size_t copies;
    json error;  ///< the refusal's data, or null for the report below
    json report;
  };
  const Case cases[] = {
      {3, nullptr,
       json::parse(R"({"leaky":12,"objects_created":12,"skipped":[],"textures_missing":[],"watertight":0})")},
      {17000,
       json::parse(R"({"detail":{"entries":68001,"max_entries":65535},"failed_index":0,)"
                   R"("failed_method":"zuv.doc.import","refusal":"too_many_entries"})"),
       nullptr},
  };
  CliOptions options;
  options.time_limit_s = kSanitized ? 120 : 20;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.copies);
    write_text(dir.file("copies.stl"), tetrahedron_copies_stl(c.copies));
    write_text(dir.file("s.jsonl"), script({{"zuv.doc.import", import_params(dir.file("copies.stl"), "m")}}));
    const CliRun r = run_cli({"run", dir.file("s.jsonl")}, options);
    const auto rs = replies(r);
    ASSERT_EQ(rs.size(), 3u) << r.out << r.err;
    if (c.error.is_null()) {
      EXPECT_EQ(rs[2]["result"]["report"], c.report) << rs[2];
      continue;
    }
    json data = rs[2]["error"]["data"];
    data.erase("explanation");
    EXPECT_EQ(data, c.error) << rs[2];
  }
}

}  // namespace
}  // namespace zuv::test
