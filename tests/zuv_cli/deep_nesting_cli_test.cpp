// Deep and multiplying node graphs through the binary: a glTF chain at the nesting limit imports,
// queries, saves, opens again and exports; files past the nesting or expansion limits are refused
// quickly and leave the document file untouched; a document of deeply nested groups queries,
// saves, opens, exports and renders.
#include <regex>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "cli_helpers.hpp"
#include "support/node_graphs.hpp"

namespace zuv::test {
namespace {

using nlohmann::json;

// A unit tetrahedron as one embedded buffer; the nodes and scene are appended.
constexpr const char* kTetraHead =
    R"({"asset":{"version":"2.0"},"buffers":[{"byteLength":72,"uri":"data:application/octet-stream;base64,)"
    R"(AAAAAAAAAAAAAAAAAACAPwAAAAAAAAAAAAAAAAAAgD8AAAAAAAAAAAAAAAAAAIA/AAACAAEAAAABAAMAAQACAAMAAAADAAIA"}],)"
    R"("bufferViews":[{"buffer":0,"byteLength":48},{"buffer":0,"byteOffset":48,"byteLength":24}],)"
    R"("accessors":[{"bufferView":0,"componentType":5126,"count":4,"type":"VEC3"},)"
    R"({"bufferView":1,"componentType":5123,"count":12,"type":"SCALAR"}],)"
    R"("meshes":[{"name":"tet","primitives":[{"attributes":{"POSITION":0},"indices":1}]}],)";

/// `levels` nodes that each list the next `copies` times, above the node that holds the mesh.
std::string gltf_nodes(std::size_t levels, std::size_t copies) {
  std::string nodes;
  for (std::size_t i = 0; i < levels; ++i) {
    std::string children;
    for (std::size_t c = 0; c < copies; ++c) children += fmt::format("{}{}", c ? "," : "", i + 1);
    nodes += fmt::format(R"({{"children":[{}]}},)", children);
  }
  return std::string(kTetraHead) + R"("nodes":[)" + nodes + R"({"mesh":0}],"scenes":[{"nodes":[0]}]})";
}

/// Groups above the one leaf of a scene-tree node.
std::size_t group_levels(const json& node) {
  std::size_t levels = 0;
  for (const json* at = &node; at->at("kind") == "group"; at = &at->at("members").at(0)) ++levels;
  return levels;
}

TEST(DeepNestingCli, GltfChainAtTheLimitImportsQueriesSavesOpensAndExports) {
  TempDir dir;
  write_text(dir.file("chain.gltf"), gltf_nodes(499, 1));  // 500 nodes: 499 groups above the mesh
  Script s;
  s.add("zuv.doc.import", {{"path", dir.file("chain.gltf")}})
      .add("zuv.query.scene", json::object())
      .save(dir.file("chain.zuv"))
      .add("zuv.doc.open", {{"path", dir.file("chain.zuv")}})
      .add("zuv.query.scene", json::object())
      .add("zuv.doc.export", {{"format", "glb"}, {"path", dir.file("chain.glb")}})
      .add("zuv.doc.new", json::object())
      .add("zuv.doc.import", {{"path", dir.file("chain.glb")}});
  const Ran r = run_script(dir, s);
  ASSERT_EQ(r.run.exit_code, 0) << r.run.out << r.run.err;
  ASSERT_EQ(r.replies.size(), 10u);
  EXPECT_EQ(r.replies[2]["result"]["report"]["objects_created"], 1);
  for (const std::size_t at : {3u, 6u}) {
    const json& scene = r.replies[at]["result"];
    EXPECT_EQ(scene["document"]["groups"], 499);
    ASSERT_EQ(scene["tree"].size(), 1u);
    EXPECT_EQ(group_levels(scene["tree"][0]), 499u);
    EXPECT_EQ(scene["tree"][0]["bbox"], r.replies[3]["result"]["tree"][0]["bbox"]);
  }
  // The exported file reads back as the one watertight solid.
  EXPECT_EQ(r.replies[9]["result"]["report"]["watertight"], 1);
}

TEST(DeepNestingCli, GraphsPastTheLimitsAreRefusedAndLeaveTheFileAlone) {
  TempDir dir;
  const std::string model = dir.file("box.zuv");
  write_text(dir.file("box.jsonl"), std::string(kStart) + kBox);
  ASSERT_EQ(run_cli({"run", dir.file("box.jsonl"), "--out", model}).exit_code, 0);
  const std::string before = read_text(model);

  const std::string expansion =
      "That would multiply past a million rendered component parts. Reduce how many copies the nested components "
      "repeat — explode or thin out a level — and try again.";
  struct Case {
    const char* name;
    std::string text;
    const char* refusal;
    std::string explanation;
  };
  const Case cases[] = {
      {"chain.gltf", gltf_nodes(19'999, 1), "load_failed", ": glTF parse error: nodes nested deeper than 512"},
      {"k24.gltf", gltf_nodes(24, 2), "component_expansion_exceeded", expansion},
      {"k40.gltf", gltf_nodes(40, 2), "component_expansion_exceeded", expansion},
      {"d40.dae", fixtures::dae_doubling(40), "load_failed",
       ": unsupported COLLADA feature: library node 'n0' expands to more than 1000000 parts or 512 levels"},
      // Each library node passes the limits; the whole import does not, and is counted first.
      {"siblings.dae", fixtures::dae_chain_siblings(18, 4, true), "component_expansion_exceeded", expansion},
      {"unplaced.dae", fixtures::dae_chain_siblings(18, 4, false), "too_many_entries",
       "The model would hold more than the 65535 entries a .zuv file can save, so nothing was changed. Delete "
       "objects you no longer need, place fewer copies or import a smaller file."},
  };
  CliOptions options;
  options.time_limit_s = 60;  // a refusal that walks every path would take hours
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.file(c.name);
    write_text(path, c.text);
    const CliRun r = run_cli({"dispatch", "zuv.doc.import", json{{"path", path}}.dump(), "--file", model}, options);
    ASSERT_EQ(r.exit_code, 1) << r.out << r.err;
    const json data = json::parse(r.out)["error"]["data"];
    EXPECT_EQ(data["refusal"], c.refusal);
    const bool with_path = c.explanation.starts_with(": ");
    EXPECT_EQ(data["explanation"], with_path ? path + c.explanation : c.explanation);
    EXPECT_EQ(read_text(model), before);
  }
}

TEST(DeepNestingCli, DeeplyNestedGroupsQuerySaveOpenExportAndRender) {
  constexpr int kDepth = 3000;
  TempDir dir;
  std::string commands = R"({"method":"zuv.group.create","as":"g0","params":{"members":["obj_1"]}})";
  for (int i = 1; i < kDepth; ++i) {
    commands += fmt::format(
        R"(,{{"method":"zuv.group.create","as":"g{}","params":{{"members":[{{"$ref":"g{}#/group"}}]}}}})", i, i - 1);
  }
  write_text(dir.file("build.jsonl"),
             std::string(kStart) + kBox +
                 fmt::format(R"({{"jsonrpc":"2.0","id":4,"method":"zuv.doc.transact","params":{{"commands":[{}]}}}})",
                             commands) +
                 "\n");
  ASSERT_EQ(run_cli({"run", dir.file("build.jsonl"), "--out", dir.file("deep.zuv")}).exit_code, 0);

  Script s;
  s.add("zuv.doc.open", {{"path", dir.file("deep.zuv")}})
      .add("zuv.query.scene", json::object())
      .save(dir.file("again.zuv"))
      .add("zuv.doc.open", {{"path", dir.file("again.zuv")}})
      .add("zuv.query.scene", json::object())
      .stl(dir.file("deep.stl"))
      .add("zuv.view.snapshot", {{"path", dir.file("deep.png")}, {"width", 64}, {"height", 64}})
      .add("zuv.view.line_drawing", json::object());
  const Ran r = run_script(dir, s);
  ASSERT_EQ(r.run.exit_code, 0) << r.run.err;
  ASSERT_EQ(r.replies.size(), 10u);
  for (const std::size_t at : {3u, 6u}) {
    const json& tree = r.replies[at]["result"]["tree"];
    ASSERT_EQ(tree.size(), 1u);
    EXPECT_EQ(group_levels(tree[0]), std::size_t{kDepth});
    EXPECT_EQ(tree[0]["bbox"], json::parse(R"({"max":[1.0,1.0,1.0],"min":[0.0,0.0,0.0]})"));
  }
  // The solid at the bottom of the chain is exported whole: admesh measures the unit cube in mm³.
  const std::string report = admesh_report(dir.file("deep.stl"));
  std::smatch m;
  ASSERT_TRUE(std::regex_search(report, m, std::regex(R"(Volume\s*:\s*([0-9.]+))"))) << report;
  EXPECT_NEAR(std::stod(m[1]), 1e9, 1e3);
  EXPECT_EQ(r.replies[8]["result"]["width"], 64);
  EXPECT_GT(r.replies[9]["result"]["count"].get<int>(), 0);
}

}  // namespace
}  // namespace zuv::test
