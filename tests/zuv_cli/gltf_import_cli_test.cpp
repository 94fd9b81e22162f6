// `zuv.doc.import` of glTF files written by another program (glTF Transform, from
// tests/gltf_tools): interleaved and separate vertex layouts, embedded and external resources,
// sparse accessors and a required extension, each checked through the binary for what arrives —
// components, instances, baked meshes, placements, materials, textures and refusals; and small
// GLB files written here whose buffers or textures, taken one copy per use, would not fit memory.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <numbers>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "cli_helpers.hpp"
#include "mesh_export/readers.hpp"

namespace zuv::test {
namespace {

using nlohmann::json;

/// Writes the glTF Transform samples into `dir`; false (with a test failure) when the tool is
/// missing or fails.
bool write_gltf_samples(const std::string& dir) {
  const std::string tools = mesh_export::testing::source_dir() + "/tests/gltf_tools";
  if (!std::filesystem::exists(tools + "/node_modules")) {
    ADD_FAILURE() << tools << "/node_modules is missing: run scripts/test-setup";
    return false;
  }
  const auto r =
      mesh_export::testing::run_command("node " + mesh_export::testing::shell_quoted(tools + "/make_samples.mjs") +
                                        " " + mesh_export::testing::shell_quoted(dir));
  const json written = mesh_export::testing::last_json_line(r.output);
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_EQ(written.value("written", json::array()).size(), 9u) << r.output;
  return r.status == 0;
}

/// hello, then for each file a fresh document, its import and the scene; `extra` follows.
std::string gltf_import_script(const std::string& dir, const std::vector<std::string>& files,
                               const std::vector<std::pair<std::string, json>>& extra = {}) {
  int id = 0;
  const auto envelope = [&](const std::string& method, const json& params) {
    return json{{"jsonrpc", "2.0"}, {"id", id++}, {"method", method}, {"params", params}}.dump() + "\n";
  };
  std::string s = envelope("zuv.meta.hello", {{"protocol", 1}});
  for (const std::string& f : files) {
    s += envelope("zuv.doc.new", json::object());
    s += envelope("zuv.doc.import", {{"path", dir + "/" + f}});
    s += envelope("zuv.query.scene", json::object());
  }
  for (const auto& [m, p] : extra) s += envelope(m, p);
  return s;
}

/// The node of `tree` (searched depth first) named `name`, or null.
const json* find_named(const json& tree, const std::string& name) {
  for (const json& n : tree) {
    if (n.value("name", json()) == name) return &n;
    if (n.contains("members"))
      if (const json* m = find_named(n["members"], name)) return m;
  }
  return nullptr;
}

void expect_box(const json& node, const std::array<double, 3>& lo, const std::array<double, 3>& hi) {
  for (int k = 0; k < 3; ++k) {
    // The files hold 32-bit floats (a quarter turn's quaternion among them).
    EXPECT_NEAR(node["bbox"]["min"][k].get<double>(), lo[k], 1e-6) << node;
    EXPECT_NEAR(node["bbox"]["max"][k].get<double>(), hi[k], 1e-6) << node;
  }
}

/// What the full sample scene must become, whichever way its bytes are laid out.
void expect_sample_scene(const json& report, const json& scene) {
  EXPECT_EQ(report, json::parse(R"({"leaky":0,"objects_created":2,"skipped":[],"textures_missing":[],)"
                                R"("watertight":2})"));
  // The cube placed by two nodes is one component with two instances named after the nodes; the
  // tetrahedron placed once is baked into an object.
  EXPECT_EQ(scene["components"], json::parse(R"([{"id":"cmp_2","instance_count":2,"name":"Cube"}])"));
  EXPECT_EQ(scene["document"]["groups"], 1);
  EXPECT_EQ(scene["document"]["objects"], 1);
  const json& tree = scene["tree"];
  const json* rig = find_named(tree, "Rig");
  const json* left = find_named(tree, "Left");
  const json* right = find_named(tree, "Right");
  const json* tip = find_named(tree, "Tip");
  ASSERT_TRUE(rig && left && right && tip) << tree;
  EXPECT_EQ((*rig)["kind"], "group");
  EXPECT_EQ((*left)["kind"], "instance");
  EXPECT_EQ((*right)["kind"], "instance");
  EXPECT_EQ((*tip)["kind"], "object");
  // File +Y up arrives as +Z up: the file's (x, y, z) is the document's (x, −z, y). The rig doubles
  // both cubes; the right one is turned a quarter about the file's +Y and moved 3 (doubled) along x.
  expect_box(*left, {0, -2, 0}, {2, 0, 2});
  expect_box(*right, {6, 0, 0}, {8, 2, 2});
  expect_box(*tip, {0, -1, 5}, {1, 0, 6});
  // Linear colour factors arrive as the sRGB bytes they encode; the embedded PNG is a texture.
  EXPECT_EQ(scene["materials"],
            json::parse(R"([{"color":{"a":255,"b":255,"g":255,"r":255},"has_texture":true,"id":"mat_0",)"
                        R"("name":"Painted"},{"color":{"a":255,"b":51,"g":102,"r":204},"has_texture":false,)"
                        R"("id":"mat_1","name":"Plain"}])"));
}

class GltfImportCli : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!write_gltf_samples(dir_.path().string())) GTEST_SKIP() << "no samples";
  }
  std::string dir() const { return dir_.path().string(); }
  TempDir dir_;
};

TEST_F(GltfImportCli, LayoutsAndEmbeddingsOfOneSceneImportAlike) {
  const std::vector<std::string> files = {"interleaved.glb", "separate.glb", "embedded.gltf"};
  // The first scene goes out through the project's GLB writer and comes back with its colours.
  const std::string again = dir() + "/again.glb";
  write_text(dir() + "/s.jsonl", gltf_import_script(dir(), files,
                                                    {{"zuv.doc.new", json::object()},
                                                     {"zuv.doc.import", {{"path", dir() + "/interleaved.glb"}}},
                                                     {"zuv.doc.export", {{"format", "glb"}, {"path", again}}},
                                                     {"zuv.doc.new", json::object()},
                                                     {"zuv.doc.import", {{"path", again}}},
                                                     {"zuv.query.scene", json::object()}}));
  const CliRun r = run_cli({"run", dir() + "/s.jsonl"});
  const auto rs = replies(r);
  ASSERT_EQ(rs.size(), 1 + 3 * files.size() + 6) << r.out << r.err;
  for (std::size_t i = 0; i < files.size(); ++i) {
    SCOPED_TRACE(files[i]);
    expect_sample_scene(rs[2 + 3 * i]["result"]["report"], rs[3 + 3 * i]["result"]);
  }
  const json& back = rs.back()["result"];
  ASSERT_TRUE(back.contains("materials")) << rs.back();
  std::vector<json> colours;
  for (const json& m : back["materials"]) colours.push_back(m["color"]);
  EXPECT_NE(std::find(colours.begin(), colours.end(), json::parse(R"({"a":255,"b":51,"g":102,"r":204})")),
            colours.end())
      << back["materials"];
  const json* tip = find_named(back["tree"], "Tip");
  ASSERT_TRUE(tip) << back["tree"];
  expect_box(*tip, {0, -1, 5}, {1, 0, 6});
}

TEST_F(GltfImportCli, ExternalResourcesSparseAccessorsAndRequiredExtensions) {
  write_text(dir() + "/s.jsonl", gltf_import_script(dir(), {"external.gltf", "sparse.glb", "quantized.glb"}));
  const CliRun r = run_cli({"run", dir() + "/s.jsonl"});
  const auto rs = replies(r);
  ASSERT_EQ(rs.size(), 9u) << r.out << r.err;  // the refusal ends the script
  // External files are not read: no geometry, both the buffer and the image listed as missing,
  // the materials kept without their texture.
  EXPECT_EQ(rs[2]["result"]["report"],
            json::parse(R"({"leaky":0,"objects_created":0,"skipped":[],)"
                        R"("textures_missing":["external.bin","texture.png"],"watertight":0})"));
  EXPECT_EQ(rs[3]["result"]["tree"], json::array());
  ASSERT_EQ(rs[3]["result"]["materials"].size(), 2u);
  EXPECT_EQ(rs[3]["result"]["materials"][0]["has_texture"], false);
  // Sparse positions over implicit zeros give the whole tetrahedron.
  EXPECT_EQ(rs[5]["result"]["report"]["watertight"], 1);
  const json* tip = find_named(rs[6]["result"]["tree"], "Tip");
  ASSERT_TRUE(tip) << rs[6];
  expect_box(*tip, {0, -1, 5}, {1, 0, 6});
  // Quantized positions need an extension the importer does not read: the file is refused whole.
  EXPECT_EQ(rs[8]["error"]["data"]["refusal"], "load_failed");
  EXPECT_EQ(rs[8]["error"]["data"]["explanation"],
            dir() + "/quantized.glb: glTF parse error: invalid glTF: extensionsRequired[0]: Unsupported extension;");
}

TEST_F(GltfImportCli, PrismsPlacedFarFromTheOriginKeepTheirSides) {
  // One 16-sided prism (radius 5, height 3, corners repeated per face) under four nodes moved along
  // +X. Each node's mesh is welded before its placement, with a tolerance from its own size, so
  // every copy arrives as the one at the origin: 16 sides and 2 caps, closed.
  std::vector<std::pair<std::string, json>> faces;
  for (int i = 0; i < 4; ++i) faces.push_back({"zuv.query.faces", {{"object", fmt::format("obj_{}", i)}}});
  write_text(dir() + "/s.jsonl", gltf_import_script(dir(), {"far_prisms.glb"}, faces));
  const CliRun r = run_cli({"run", dir() + "/s.jsonl"});
  const auto rs = replies(r);
  ASSERT_EQ(rs.size(), 8u) << r.out << r.err;
  EXPECT_EQ(rs[2]["result"]["report"]["watertight"], 4) << rs[2];
  const double side = 2 * 5 * std::sin(std::numbers::pi / 16) * 3;
  const double cap = 0.5 * 16 * 25 * std::sin(2 * std::numbers::pi / 16);
  struct Case {
    const char* node;
    double x;  ///< where the node moves the prism
  };
  const Case cases[] = {{"At0", 0}, {"At2e6", 2e6}, {"At2.5e6", 2.5e6}, {"At4e6", 4e6}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.node);
    const json* node = find_named(rs[3]["result"]["tree"], c.node);
    ASSERT_TRUE(node) << rs[3];
    EXPECT_EQ((*node)["watertight"], true);
    expect_box(*node, {c.x - 5, -5, 0}, {c.x + 5, 5, 3});
    const std::string id = (*node)["id"];
    const json& reply = rs[4 + std::stoul(id.substr(4))];
    ASSERT_EQ(reply["result"]["faces"].size(), 18u) << reply;
    std::vector<double> areas;
    for (const json& f : reply["result"]["faces"]) areas.push_back(f["area"].get<double>());
    std::sort(areas.begin(), areas.end());
    // The file holds 32-bit floats.
    for (std::size_t i = 0; i < 16; ++i) EXPECT_NEAR(areas[i], side, 1e-5) << i;
    for (std::size_t i = 16; i < 18; ++i) EXPECT_NEAR(areas[i], cap, 1e-4) << i;
  }
}

TEST_F(GltfImportCli, WeldToleranceFollowsTheCoordinatesAsPlaced) {
  // Near the origin a mesh welds at a millionth of its largest coordinate where its node puts it:
  // a cube moved to z = 3 (file y) welds a corner repeated 1.5e-6 off (4e-6 at 4 m) and closes,
  // and a 0.05 mm plate written at x = 100 and moved back to the origin keeps its two sides apart
  // (1e-6 at 1 m, where its own coordinates would give 1e-4).
  struct Case {
    const char* file;
    const char* node;
    std::array<double, 3> lo, hi;
  };
  const Case cases[] = {
      {"offset_corner.glb", "OffsetCorner", {0, -4, 0}, {1, -3, 1}},
      {"thin_plate.glb", "ThinPlate", {0, -1, 0}, {1, 0, 5e-5}},
  };
  std::vector<std::pair<std::string, json>> steps;
  for (const Case& c : cases) {
    steps.push_back({"zuv.doc.new", json::object()});
    steps.push_back({"zuv.doc.import", {{"path", dir() + "/" + c.file}}});
    steps.push_back({"zuv.query.scene", json::object()});
    steps.push_back({"zuv.query.faces", {{"object", "obj_0"}}});
  }
  write_text(dir() + "/s.jsonl", gltf_import_script(dir(), {}, steps));
  const CliRun r = run_cli({"run", dir() + "/s.jsonl"});
  const auto rs = replies(r);
  ASSERT_EQ(rs.size(), 1 + steps.size()) << r.out << r.err;
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.file);
    const auto reply = [&](std::size_t step) -> const json& { return rs[1 + 4 * i + step]["result"]; };
    EXPECT_EQ(reply(1)["report"],
              json::parse(R"({"leaky":0,"objects_created":1,"skipped":[],"textures_missing":[],"watertight":1})"));
    const json* node = find_named(reply(2)["tree"], c.node);
    ASSERT_TRUE(node) << reply(2);
    // The plate's thickness is a 32-bit float at 100: 5e-5 to within 4e-6.
    for (int k = 0; k < 3; ++k) {
      EXPECT_NEAR((*node)["bbox"]["min"][k].get<double>(), c.lo[k], 4e-6) << *node;
      EXPECT_NEAR((*node)["bbox"]["max"][k].get<double>(), c.hi[k], 4e-6) << *node;
    }
    EXPECT_EQ(reply(3)["faces"].size(), 6u) << reply(3);
  }
}

/// The bytes of a GLB file: `doc` as its JSON chunk and `bin` as its BIN chunk.
std::string glb_file(const json& doc, std::string bin) {
  std::string text = doc.dump();
  text.resize((text.size() + 3) / 4 * 4, ' ');
  bin.resize((bin.size() + 3) / 4 * 4, '\0');
  std::string out;
  const auto put32 = [&](std::size_t v) {
    for (int i = 0; i < 4; ++i) out += static_cast<char>(v >> (8 * i) & 0xFF);
  };
  out += "glTF";
  put32(2);
  put32(12 + 8 + text.size() + 8 + bin.size());
  put32(text.size());
  out += "JSON";
  out += text;
  put32(bin.size());
  out += std::string("BIN\0", 4);
  out += bin;
  return out;
}

/// A GLB whose BIN chunk holds one triangle's positions and then `image` bytes of a PNG.
/// `buffers` buffers without URI all stand for the chunk; the triangle is read through the last.
/// `materials` materials, each of its own colour and with an image of its own, all show the PNG
/// (none when 0).
std::string triangle_glb(std::size_t buffers, std::size_t materials, std::size_t image) {
  std::string bin(36 + image, '\0');
  const float corners[9] = {0, 0, 0, 1, 0, 0, 0, 1, 0};
  std::memcpy(bin.data(), corners, sizeof corners);
  std::memcpy(bin.data() + 36, "\x89PNG\r\n\x1a\n", 8);
  json doc = {{"asset", {{"version", "2.0"}}},
              {"buffers", json::array()},
              {"bufferViews", {{{"buffer", buffers - 1}, {"byteLength", 36}}}},
              {"accessors",
               {{{"bufferView", 0},
                 {"componentType", 5126},
                 {"count", 3},
                 {"type", "VEC3"},
                 {"min", {0, 0, 0}},
                 {"max", {1, 1, 0}}}}},
              {"meshes", {{{"primitives", {{{"attributes", {{"POSITION", 0}}}}}}}}},
              {"nodes", {{{"mesh", 0}}}},
              {"scenes", {{{"nodes", {0}}}}}};
  for (std::size_t i = 0; i < buffers; ++i) doc["buffers"].push_back({{"byteLength", bin.size()}});
  if (materials > 0) {
    doc["bufferViews"].push_back({{"buffer", 0}, {"byteOffset", 36}, {"byteLength", image}});
    for (std::size_t i = 0; i < materials; ++i) {
      doc["images"].push_back({{"bufferView", 1}, {"mimeType", "image/png"}});
      doc["textures"].push_back({{"source", i}});
      doc["materials"].push_back({{"pbrMetallicRoughness",
                                   {{"baseColorTexture", {{"index", i}}},
                                    {"baseColorFactor", {(i % 40) / 39.0, (i / 40 % 40) / 39.0, 0.5, 1.0}}}}});
    }
  }
  return glb_file(doc, std::move(bin));
}

// Buffers and images that a small file names many times are held once. A 1 MiB GLB whose 1,000
// buffers all stand for its BIN chunk imports in a 256 MiB address space (a copy per buffer would
// be 1,000 MiB). A 1 MiB GLB whose materials' images all are its 1 MiB PNG saves one texture
// entry per material: 600 of them fit a file, twice 600 or 1,100 at once would not (1024 MiB at
// most), and the import that would pass is refused before any record is made (and in the same
// address space), the document as it was.
TEST(GltfImportLimitsCli, BuffersShareTheBinChunkAndTexturesPastAFileAreRefused) {
  TempDir dir;
  CliOptions limited;
  if (!kSanitized) limited.memory_limit = rlim_t{256} << 20;
  limited.time_limit_s = 60;
  write_text(dir.file("buffers.glb"), triangle_glb(1000, 0, 1 << 20));
  write_text(dir.file("600.glb"), triangle_glb(1, 600, 1 << 20));
  write_text(dir.file("1100.glb"), triangle_glb(1, 1100, 1 << 20));
  const std::string too_large = ": document is too large for a .zuv file (over 65535 entries or 1024 MiB)";

  Script session;
  session.add("zuv.doc.import", {{"path", dir.file("buffers.glb")}})
      .add("zuv.doc.import", {{"path", dir.file("600.glb")}})
      .add("zuv.doc.import", {{"path", dir.file("600.glb")}});
  write_text(dir.file("s.jsonl"), session.text());
  const CliRun r = run_cli({"run", dir.file("s.jsonl")}, limited);
  const auto rs = replies(r);
  ASSERT_EQ(rs.size(), 5u) << r.out << r.err;
  EXPECT_EQ(rs[2]["result"]["report"],
            json::parse(R"({"leaky":1,"objects_created":1,"skipped":[],"textures_missing":[],"watertight":0})"));
  EXPECT_EQ(rs[3]["result"]["report"]["objects_created"], 1) << rs[3];
  EXPECT_EQ(rs[4]["error"]["data"]["refusal"], "load_failed") << rs[4];
  EXPECT_EQ(rs[4]["error"]["data"]["explanation"], dir.file("600.glb") + too_large);

  write_text(dir.file("box.jsonl"), std::string(kStart) + kBox);
  ASSERT_EQ(run_cli({"run", dir.file("box.jsonl"), "--out", dir.file("doc.zuv")}).exit_code, 0);
  const std::vector<std::uint8_t> before = read_bytes(dir.file("doc.zuv"));
  const CliRun refused = run_cli(
      {"dispatch", "zuv.doc.import", json{{"path", dir.file("1100.glb")}}.dump(), "--file", dir.file("doc.zuv")},
      limited);
  EXPECT_EQ(refused.exit_code, 1) << refused.out << refused.err;
  const json data = json::parse(refused.out)["error"]["data"];
  EXPECT_EQ(data["refusal"], "load_failed") << refused.out;
  EXPECT_EQ(data["explanation"], dir.file("1100.glb") + too_large);
  EXPECT_EQ(read_bytes(dir.file("doc.zuv")), before);
}

}  // namespace
}  // namespace zuv::test
