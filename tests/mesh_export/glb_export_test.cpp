// GLB export: every file checked by the Khronos glTF validator; container, JSON and buffer read
// back by hand.
#include <gtest/gtest.h>

#include <bit>
#include <cstring>

#include "export_fixtures.hpp"
#include "mesh_export/glb.hpp"
#include "mesh_export/palette.hpp"
#include "readers.hpp"
#include "support/bytes.hpp"

namespace zuv::mesh_export {
namespace {

using testing::box_solid;
using testing::triangle_solid;
using Json = nlohmann::json;

/// A 1×1 PNG image.
const std::vector<std::uint8_t> kPng = {
    0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x48, 0x44, 0x52, 0x00, 0x00,
    0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x08, 0x02, 0x00, 0x00, 0x00, 0x90, 0x77, 0x53, 0xde, 0x00, 0x00, 0x00,
    0x0c, 0x49, 0x44, 0x41, 0x54, 0x78, 0x9c, 0x63, 0xf8, 0xcf, 0xc0, 0x00, 0x00, 0x03, 0x01, 0x01, 0x00, 0xc9,
    0xfe, 0x92, 0xef, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4e, 0x44, 0xae, 0x42, 0x60, 0x82};

using fixtures::u32_at;

/// A GLB taken apart: its JSON, its BIN chunk, and the validator's report on the whole file.
struct Glb {
  Json json;
  std::vector<std::uint8_t> bin;
  std::string json_text;
};

Glb open_glb(const std::vector<std::uint8_t>& b) {
  Glb g;
  EXPECT_GE(b.size(), 28u);
  if (b.size() < 28) return g;
  EXPECT_EQ(std::string(b.begin(), b.begin() + 4), "glTF");
  EXPECT_EQ(u32_at(b, 4), 2u);
  EXPECT_EQ(u32_at(b, 8), b.size());
  EXPECT_EQ(b.size() % 4, 0u);
  const std::uint32_t json_len = u32_at(b, 12);
  EXPECT_EQ(json_len % 4, 0u);
  EXPECT_EQ(std::string(b.begin() + 16, b.begin() + 20), "JSON");
  g.json_text.assign(b.begin() + 20, b.begin() + 20 + json_len);
  g.json = Json::parse(g.json_text);
  const std::size_t bin_at = 20 + json_len;
  const std::uint32_t bin_len = u32_at(b, bin_at);
  EXPECT_EQ(bin_len % 4, 0u);
  EXPECT_EQ(std::string(b.begin() + bin_at + 4, b.begin() + bin_at + 8), std::string("BIN\0", 4));
  g.bin.assign(b.begin() + bin_at + 8, b.begin() + bin_at + 8 + bin_len);
  EXPECT_EQ(28 + json_len + bin_len, b.size());
  // Nothing but the validator decides whether a file is usable.
  const Json report = testing::validate_glb(b);
  EXPECT_EQ(report.value("errors", -1), 0) << report.dump(1);
  return g;
}

/// The floats an accessor of a (tightly packed, offset 0) buffer view holds.
std::vector<float> floats_of(const Glb& g, int accessor) {
  const Json& a = g.json["accessors"][accessor];
  const Json& v = g.json["bufferViews"][a["bufferView"].get<int>()];
  std::vector<float> out(v["byteLength"].get<std::size_t>() / 4);
  std::memcpy(out.data(), g.bin.data() + v["byteOffset"].get<std::size_t>(), out.size() * 4);
  return out;
}

TEST(GlbExport, CubeWithoutMaterialsAsGlbAndAsGltf) {
  kernel::Document doc;
  doc.insert_object_record(tessellate::testing::make_box({0, 0, 0}, {1, 2, 3}));
  auto glb = export_document(doc, "glb", 0);
  auto gltf = export_document(doc, "gltf", 0);
  ASSERT_TRUE(glb) << glb.error().message();
  ASSERT_TRUE(gltf);
  EXPECT_EQ(*glb, *gltf);  // "gltf" writes GLB bytes too

  const Glb g = open_glb(*glb);
  const float l = srgb_to_linear(204);
  EXPECT_EQ(g.json["materials"],
            Json::parse(R"([{"name":"Default","pbrMetallicRoughness":{"baseColorFactor":[)" + Json(double(l)).dump() +
                        "," + Json(double(l)).dump() + "," + Json(double(l)).dump() +
                        R"(,1.0],"metallicFactor":0.0,"roughnessFactor":0.8}}])"));
  EXPECT_EQ(g.json["asset"], Json::parse(R"({"generator":"Zuv 1.0.0","version":"2.0"})"));
  EXPECT_EQ(g.json["scene"], 0);
  EXPECT_EQ(g.json["scenes"], Json::parse(R"([{"nodes":[0]}])"));
  EXPECT_EQ(g.json["nodes"], Json::parse(R"([{"mesh":0,"name":"Object 1"}])"));
  EXPECT_FALSE(g.json.contains("images") || g.json.contains("textures") || g.json.contains("samplers"));
  const Json& prim = g.json["meshes"][0]["primitives"][0];
  EXPECT_EQ(prim, Json::parse(R"({"attributes":{"POSITION":0},"indices":1,"material":0})"));
  // Welded: eight corners, twelve triangles; +Z up becomes +Y up: (x, y, z) -> (x, z, −y).
  const Json& pos = g.json["accessors"][0];
  EXPECT_EQ(pos["count"], 8);
  EXPECT_EQ(pos["min"], Json::parse("[0.0,0.0,-2.0]"));
  EXPECT_EQ(pos["max"], Json::parse("[1.0,3.0,0.0]"));
  EXPECT_EQ(g.json["accessors"][1]["count"], 36);
  EXPECT_EQ(g.json["accessors"][1]["componentType"], 5125);
  EXPECT_EQ(g.json["bufferViews"][0]["target"], 34962);
  EXPECT_EQ(g.json["bufferViews"][1]["target"], 34963);
  EXPECT_EQ(g.json["buffers"], Json::parse(R"([{"byteLength":)" + std::to_string(8 * 12 + 36 * 4) + "}]"));
  // Keys in ascending order, written compactly.
  EXPECT_TRUE(
      g.json_text.starts_with(R"({"accessors":[{"bufferView":0,"byteOffset":0,"componentType":5126,"count":8,"max":)"));
}

TEST(GlbExport, MaterialsPrimitivesAndTextures) {
  MaterialTable table;
  const auto wood = table.insert(kernel::Material{
      "wood",
      kernel::Texture{std::make_shared<const std::vector<std::uint8_t>>(kPng), kernel::ImageFormat::Png, {1, 1}},
      {200, 100, 50, 255}});
  const auto glass = table.insert(kernel::Material{"glass", std::nullopt, {10, 20, 30, 128}});
  const auto gone = table.insert(kernel::Material{"gone", std::nullopt, {1, 1, 1, 255}});
  table.remove(gone);

  ExportSolid a = box_solid("A", {0, 0, 0}, {1, 1, 1}, {40, 50, 60, 255});
  for (std::size_t t = 0; t < 12; ++t) {
    a.materials[t] = t < 4 ? std::optional(glass) : t < 8 ? std::nullopt : std::optional(wood);
    if (t < 4) a.colours[t] = {10, 20, 30, 128};
    for (int c = 0; c < 3; ++c) a.uvs[t * 3 + c] = {static_cast<float>(t), static_cast<float>(c)};
  }
  ExportSolid b = box_solid("", {2, 0, 0}, {3, 1, 1}, {70, 80, 90, 255});
  for (std::size_t t = 0; t < 12; ++t) b.materials[t] = t < 6 ? glass : gone;
  auto bytes = write_glb(std::vector<ExportSolid>{a, b}, table);
  ASSERT_TRUE(bytes);
  const Glb g = open_glb(*bytes);

  const Json& mats = g.json["materials"];
  ASSERT_EQ(mats.size(), 4u);  // Default, glass, wood, then the unresolved id
  EXPECT_EQ(mats[1]["name"], "glass");
  EXPECT_EQ(mats[1]["pbrMetallicRoughness"]["baseColorFactor"][3], double(128.0f / 255.0f));
  EXPECT_FALSE(mats[1].contains("alphaMode"));
  EXPECT_EQ(mats[2]["name"], "wood");
  EXPECT_EQ(mats[2]["pbrMetallicRoughness"]["baseColorTexture"], Json::parse(R"({"index":0})"));
  // A material takes the colour of its first triangle, not the document's colour.
  EXPECT_EQ(mats[2]["pbrMetallicRoughness"]["baseColorFactor"][0], double(srgb_to_linear(40)));
  EXPECT_EQ(mats[3]["name"], "Material");
  EXPECT_EQ(mats[3]["pbrMetallicRoughness"]["baseColorFactor"][0], double(srgb_to_linear(70)));
  EXPECT_EQ(g.json["images"], Json::parse(R"([{"bufferView":11,"mimeType":"image/png"}])"));
  EXPECT_EQ(g.json["textures"], Json::parse(R"([{"sampler":0,"source":0}])"));
  EXPECT_EQ(g.json["samplers"], Json::parse("[{}]"));

  // Three primitives for A in order of first appearance; B's two share glass with A.
  const Json& pa = g.json["meshes"][0]["primitives"];
  ASSERT_EQ(pa.size(), 3u);
  EXPECT_EQ(pa[0]["material"], 1);
  EXPECT_EQ(pa[1]["material"], 0);
  EXPECT_EQ(pa[2]["material"], 2);
  EXPECT_TRUE(pa[2]["attributes"].contains("TEXCOORD_0"));
  EXPECT_FALSE(pa[0]["attributes"].contains("TEXCOORD_0"));
  // Textured corners at one position but different (u, v) are separate vertices.
  EXPECT_EQ(g.json["accessors"][pa[2]["attributes"]["POSITION"].get<int>()]["count"], 12);
  const Json& pb = g.json["meshes"][1]["primitives"];
  ASSERT_EQ(pb.size(), 2u);
  EXPECT_EQ(pb[0]["material"], 1);
  EXPECT_EQ(pb[1]["material"], 3);
  EXPECT_EQ(g.json["nodes"][1], Json::parse(R"({"mesh":1,"name":""})"));

  // The image sits after all vertex data, its length unpadded in the view.
  const Json& image_view = g.json["bufferViews"][11];
  EXPECT_EQ(image_view["byteLength"], kPng.size());
  EXPECT_FALSE(image_view.contains("target"));
  const std::size_t at = image_view["byteOffset"];
  EXPECT_TRUE(std::equal(kPng.begin(), kPng.end(), g.bin.begin() + static_cast<std::ptrdiff_t>(at)));
  EXPECT_EQ(g.bin.size(), (at + kPng.size() + 3) / 4 * 4);
}

TEST(GlbExport, WeldingDegenerateTrianglesAndPadding) {
  // Two triangles sharing an edge, one corner written with -0; then a triangle that collapses
  // in single precision.
  const std::vector<double> quad{0,      0, 0, 1,         0, 0, 1, 1, 0, /**/ -0.0, 0, 0, 1, 1, 0, 0, 1, -0.0,
                                 /**/ 5, 5, 5, 5 + 1e-12, 5, 5, 5, 5, 6};
  const auto tinted = [](ExportSolid s, std::optional<kernel::MaterialId> m) {
    s.materials.assign(s.colours.size(), m);
    return s;
  };
  MaterialTable table;
  const auto red = table.insert(kernel::Material{"red", std::nullopt, {255, 0, 0, 255}});
  std::vector<ExportSolid> solids{
      triangle_solid("Quad \xff\xfe name", quad, {{1, 1, 1, 255}, {1, 1, 1, 255}, {1, 1, 1, 255}}),
      tinted(triangle_solid("Dust", {1, 1, 1, 1, 1, 1, 1, 1, 1 + 1e-12}, {{255, 0, 0, 255}}), red)};
  auto bytes = write_glb(solids, table);
  ASSERT_TRUE(bytes);
  const Glb g = open_glb(*bytes);
  ASSERT_EQ(g.json["meshes"].size(), 1u);                // the dust solid adds no mesh…
  EXPECT_EQ(g.json["materials"].size(), 2u);             // …but its material stays
  EXPECT_EQ(g.json["meshes"][0]["name"], "Quad  name");  // bytes that are not UTF-8 are left out
  // The collapsed triangle is dropped; the points it added stay.
  EXPECT_EQ(g.json["accessors"][0]["count"], 6);
  EXPECT_EQ(g.json["accessors"][1]["count"], 6);
  const std::vector<float> p = floats_of(g, 0);
  EXPECT_EQ(p, (std::vector<float>{0, 0, 0, 1, 0, 0, 1, 0, -1, 0, 0, -1, 5, 5, -5, 5, 6, -5}));
  for (float v : p) EXPECT_FALSE(std::signbit(v) && v == 0.0f);
  // JSON padded with spaces, BIN with zeros.
  const std::size_t end = g.json_text.find_last_of('}');
  EXPECT_EQ(g.json_text.find_first_not_of(' ', end + 1), std::string::npos);
  EXPECT_EQ(bytes->size() % 4, 0u);

  EXPECT_FALSE(write_glb(std::vector<ExportSolid>{solids[1]}, table));
  kernel::Document open_only;
  EXPECT_TRUE(export_document(open_only, "glb", 0).error().is<ExportError::NoSolids>());
}

}  // namespace
}  // namespace zuv::mesh_export
