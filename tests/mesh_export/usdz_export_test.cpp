// USDZ export: the layer's exact text, the package checked with zipinfo and unzip, and the file
// read back by TinyUSDZ.
#include <gtest/gtest.h>

#include <regex>
#include <set>

#include "export_fixtures.hpp"
#include "mesh_export/decimal.hpp"
#include "mesh_export/usdz.hpp"
#include "readers.hpp"

namespace zuv::mesh_export {
namespace {

using testing::box_solid;
using testing::run_command;
using testing::shell_quoted;
using testing::TempFile;
using testing::triangle_solid;
using Json = nlohmann::json;

// Expected values pass through append_decimal, the library's own formatter, so the layer tests
// compare placement and value of a number and don't test the formatter's digits.
std::string dec(float v) {
  std::string s;
  append_decimal(s, v);
  return s;
}

/// The package's one entry as unzip extracts it, after checking the archive's layout with
/// zipinfo: exactly one stored entry "model.usda" whose data starts at a multiple of 64.
std::string unpack_usdz(const std::vector<std::uint8_t>& bytes) {
  TempFile f(bytes, ".usdz");
  const std::string info = run_command("zipinfo -v " + shell_quoted(f.path())).output;
  EXPECT_NE(info.find("compression method:                             none (stored)"), std::string::npos) << info;
  // The match keeps iterators into info, so info has to stay a named string for as long as m is
  // read.
  std::smatch m;
  const std::regex offset(R"(offset of local header from start of archive:\s+(\d+))");
  EXPECT_TRUE(std::regex_search(info, m, offset)) << info;
  // EXPECT_TRUE records a failure but does not leave the function, so header needs some value even
  // when the offset was not found.
  const std::size_t header = m.size() > 1 ? std::stoul(m[1]) : 1;
  // The padding sits in the local header's extra field, which zipinfo does not show: read it there.
  const std::size_t name_len = bytes[header + 26] | bytes[header + 27] << 8;
  // Both lengths are 16-bit little-endian fields of the zip local header. The shift binds tighter
  // than the OR, so the high byte moves up first: bytes 10 and 0 give 10, the length of
  // "model.usda".
  const std::size_t extra_len = bytes[header + 28] | bytes[header + 29] << 8;
  // The entry's data follows 30 fixed header bytes, the name and the extra field. With the header
  // at 0 and a 10-byte name, that is 40 bytes, so the extra field must hold 24 to reach 64.
  EXPECT_EQ((header + 30 + name_len + extra_len) % 64, 0u) << info;
  EXPECT_NE(info.find("There is no zipfile comment."), std::string::npos);
  const std::string listing = run_command("unzip -v " + shell_quoted(f.path())).output;
  // The pattern wants the model.usda line followed at once by the dashed rule and a total of "1
  // file", so a second entry in the listing would break it.
  EXPECT_TRUE(std::regex_search(listing, std::regex(R"(Stored[^\n]* model\.usda\n[- ]+\n[^\n]* 1 file)"))) << listing;
  return testing::unzip_entry(f.path(), "model.usda");
}

TEST(UsdzExport, OneTriangleLayerTextExactly) {
  // The name holds a space, quotes and a newline: each becomes an underscore in the prim name
  // (Tri__A__), while displayName keeps them as escapes.
  const std::vector<ExportSolid> solids{
      triangle_solid("Tri \"A\"\n", {0, 0, 0, 1, 0, 0, 0, 1, 0}, {{204, 204, 204, 255}})};
  auto bytes = write_usdz(solids);
  ASSERT_TRUE(bytes);
  // 204 is CC in hex. The material's name keeps the sRGB hex, but diffuseColor is written as
  // linear light; the colour is grey, so one text serves all three channels.
  const std::string l = dec(srgb_to_linear(204));
  // The third corner goes in as (0, 1, 0) and comes out as (0, 0, -1), the turn from Z up to Y up.
  // Alpha is 255, so no opacity line is expected.
  const std::string expected =
      "#usda 1.0\n"
      "(\n"
      "    defaultPrim = \"Root\"\n"
      "    upAxis = \"Y\"\n"
      "    metersPerUnit = 1\n"
      "    doc = \"Zuv 1.0.0\"\n"
      ")\n"
      "\n"
      "def Xform \"Root\"\n"
      "{\n"
      "    def Xform \"Tri__A__\" (\n"
      "        displayName = \"Tri \\\"A\\\"\\n\"\n"
      "    )\n"
      "    {\n"
      "        def Mesh \"Tri__A___Mesh\" (\n"
      "            prepend apiSchemas = [\"MaterialBindingAPI\"]\n"
      "        )\n"
      "        {\n"
      "            uniform bool doubleSided = false\n"
      "            uniform token subdivisionScheme = \"none\"\n"
      "            int[] faceVertexCounts = [3]\n"
      "            int[] faceVertexIndices = [0, 1, 2]\n"
      "            point3f[] points = [(0, 0, 0), (1, 0, 0), (0, 0, -1)]\n"
      "            rel material:binding = </Materials/Color_CCCCCC>\n"
      "        }\n"
      "    }\n"
      "}\n"
      "\n"
      "def Scope \"Materials\"\n"
      "{\n"
      "    def Material \"Color_CCCCCC\"\n"
      "    {\n"
      "        token outputs:surface.connect = </Materials/Color_CCCCCC/PreviewSurface.outputs:surface>\n"
      "\n"
      "        def Shader \"PreviewSurface\"\n"
      "        {\n"
      "            uniform token info:id = \"UsdPreviewSurface\"\n"
      "            color3f inputs:diffuseColor = (" +
      l + ", " + l + ", " + l +
      ")\n"
      "            float inputs:metallic = 0\n"
      "            float inputs:roughness = 0.8\n"
      "            token outputs:surface\n"
      "        }\n"
      "    }\n"
      "}\n";
  EXPECT_EQ(unpack_usdz(*bytes), expected);
  const Json r = testing::read_usdz(*bytes);
  // A reply without "ok" counts as a failed read, and the ASSERT stops the test before the result
  // is indexed.
  ASSERT_EQ(r.value("ok", false), true) << r.dump();
  EXPECT_EQ(r["prims"][1]["displayName"], "Tri \"A\"\n");
}

TEST(UsdzExport, BoxesThroughTheDriverReadBackInTinyUsdz) {
  kernel::Document doc;
  const auto red = doc.insert_material_record(kernel::Material{"red", std::nullopt, {255, 0, 0, 128}});
  auto box = tessellate::testing::make_box({1, 2, 3}, {2, 4, 6});
  box.material = red;
  auto first = doc.insert_object_record(std::move(box));
  // Both objects get the same name on purpose, so that the second needs a suffix to make its prim
  // path unique.
  kernel::DocumentEdit::of(doc).objects.at_mut(first).name = "Box";
  // This box has no material, and its colour comes out as the grey CCCCCC.
  auto second = doc.insert_object_record(tessellate::testing::make_box({5, 0, 0}, {6, 1, 1}));
  kernel::DocumentEdit::of(doc).objects.at_mut(second).name = "Box";
  auto bytes = export_document(doc, "usdz", 0);
  ASSERT_TRUE(bytes) << bytes.error().message();
  const std::string text = unpack_usdz(*bytes);
  EXPECT_TRUE(text.ends_with("}\n"));
  EXPECT_NE(text.find("            float inputs:opacity = " + dec(128.0f / 255.0f) + "\n"), std::string::npos);
  // The closing quote makes the search start at the grey material's definition, since binding
  // paths end the name with ">". Red's opacity line lies before that point, so finding none after
  // it shows that opaque grey writes no opacity.
  EXPECT_EQ(text.find("inputs:opacity", text.find("Color_CCCCCC\"")), std::string::npos);

  const Json r = testing::read_usdz(*bytes);
  ASSERT_EQ(r.value("ok", false), true) << r.dump();
  ASSERT_EQ(r["meshes"].size(), 2u);
  EXPECT_EQ(r["meshes"][0]["path"], "/Root/Box/Box_Mesh");
  // The mesh name is built from the prim name after its suffix is added, hence Box_2_Mesh and not
  // Box_Mesh.
  EXPECT_EQ(r["meshes"][1]["path"], "/Root/Box_2/Box_2_Mesh");
  for (const Json& m : r["meshes"]) {
    // A box stays twelve triangles here; coplanar pairs are not joined into quads.
    EXPECT_EQ(m["faceVertexCounts"].size(), 12u);
    EXPECT_EQ(m["points"].size(), 24u);  // eight welded corners
  }
  // (x, y, z) -> (x, z, −y): the corner (1, 2, 3) is the point (1, 3, -2).
  const Json& pts = r["meshes"][0]["points"];
  bool found = false;
  // The order of points is not assumed, so every triple is tried. Exact comparison works because
  // small whole numbers have exact float values. Writing i + 2 < size avoids the unsigned wrap
  // that size - 2 would give on a short list.
  for (std::size_t i = 0; i + 2 < pts.size(); i += 3) found |= pts[i] == 1 && pts[i + 1] == 3 && pts[i + 2] == -2;
  EXPECT_TRUE(found) << pts.dump();
  ASSERT_EQ(r["materials"].size(), 2u);
  // The file carries single-precision decimals while the expected value is a double, hence the
  // tolerance.
  EXPECT_NEAR(r["materials"][0]["opacity"].get<double>(), 128.0 / 255.0, 1e-6);
  EXPECT_NEAR(r["materials"][0]["diffuseColor"][0].get<double>(), 1.0, 1e-6);
  EXPECT_NEAR(r["materials"][1]["diffuseColor"][1].get<double>(), srgb_to_linear(204), 1e-6);
}

TEST(UsdzExport, SeveralColoursBindFaceSubsets) {
  ExportSolid s = box_solid("Two", {0, 0, 0}, {1, 1, 1}, {255, 0, 0, 255});
  // Triangles 0, 3, 6 and 9 turn green and the other eight stay red.
  for (std::size_t t = 0; t < 12; t += 3) s.colours[t] = {0, 255, 0, 255};
  // Names are unrestricted: a NUL is left out, other bytes go through to a layer that still reads.
  const std::vector<ExportSolid> solids{
      box_solid(std::string("Gr\0een\x01\xff", 8), {2, 0, 0}, {3, 1, 1}, {0, 255, 0, 255}), s};
  ColorPalette palette;
  const auto parts = build_usdz_parts(solids, palette);
  ASSERT_EQ(parts.size(), 2u);
  // Colours are numbered in order of first use: the first solid brings green, and only the second
  // adds red.
  EXPECT_EQ(palette.texts(), (std::vector<std::string>{"#00FF00", "#FF0000"}));  // shared by both parts
  const std::string text = render_usda(parts, palette.texts());
  // With several colours the mesh opens without a MaterialBindingAPI block, because the bindings
  // sit on its subsets.
  EXPECT_NE(text.find("        def Mesh \"Two_Mesh\"\n        {\n"), std::string::npos);
  EXPECT_NE(text.find("            uniform token subsetFamily:materialBind:familyType = \"partition\"\n"
                      "            def GeomSubset \"Color_00FF00_faces\" (\n"
                      "                prepend apiSchemas = [\"MaterialBindingAPI\"]\n"
                      "            )\n"
                      "            {\n"
                      "                uniform token elementType = \"face\"\n"
                      "                uniform token familyName = \"materialBind\"\n"
                      "                int[] indices = [0, 3, 6, 9]\n"
                      "                rel material:binding = </Materials/Color_00FF00>\n"
                      "            }\n"
                      "            def GeomSubset \"Color_FF0000_faces\" (\n"),
            std::string::npos)
      << text;
  // The red subset holds exactly the faces the green one lacks, 4 + 8 = 12, as the "partition"
  // family type requires.
  EXPECT_NE(text.find("                int[] indices = [1, 2, 4, 5, 7, 8, 10, 11]\n"), std::string::npos);
  EXPECT_EQ(text.find("def Material"), text.find("def Material \"Color_00FF00\""));  // palette order

  auto bytes = write_usdz(solids);
  ASSERT_TRUE(bytes);
  const Json r = testing::read_usdz(*bytes);
  ASSERT_EQ(r.value("ok", false), true) << r.dump();
  EXPECT_EQ(r["meshes"].size(), 2u);
  // The NUL, the 0x01 and the 0xFF each become an underscore in the prim name, although the NUL is
  // dropped from displayed text.
  EXPECT_EQ(r["meshes"][0]["path"], "/Root/Gr_een__/Gr_een___Mesh");
}

TEST(UsdzExport, PrimNamesAndEscaping) {
  struct Case {
    std::string name, prim;
  };
  // One underscore replaces each character, not each byte: space, the two-byte middle dot and
  // space give three. A leading digit gets an underscore in front, and an empty name becomes
  // "Part". The split literal ends the hex escape, which would otherwise take the "a" of "and" as
  // another digit.
  const Case cases[] = {{"Chair", "Chair"},
                        {"2x4 Stud", "_2x4_Stud"},
                        {"a-b.c d", "a_b_c_d"},
                        {"\xc3\xb1"
                         "and\xc3\xba",
                         "_and_"},
                        {"", "Part"},
                        {"Leg \xc2\xb7 Object 4", "Leg___Object_4"},
                        {"_9", "_9"},
                        {"x\xff", "x_"}};
  for (const Case& c : cases) EXPECT_EQ(usd_prim_name(c.name), c.prim) << c.name;

  std::vector<ExportSolid> solids;
  for (const char* name : {"N", "N", "N", "N_2", ""}) solids.push_back(box_solid(name));
  // The last two corners differ as doubles but are the same point in single precision, so the
  // triangle has no area and this solid yields no part.
  solids.push_back(triangle_solid("Line", {0, 0, 0, 1, 0, 0, 1 + 1e-12, 0, 0}, {{1, 1, 1, 255}}));
  ColorPalette palette;
  const auto parts = build_usdz_parts(solids, palette);
  std::vector<std::string> prims, shown;
  for (const auto& p : parts) prims.push_back(p.prim_name), shown.push_back(p.display_name);
  // Six solids give five parts. The solid really named "N_2" finds that name already given to the
  // second "N", so it takes its own suffix and becomes "N_2_2".
  EXPECT_EQ(prims, (std::vector<std::string>{"N", "N_2", "N_3", "N_2_2", "Part"}));
  EXPECT_EQ(shown, (std::vector<std::string>{"N", "N", "N", "N_2", ""}));

  // The suffixes handed out stay those of trying "_2", "_3", … in turn against every name taken
  // so far: names that look suffixed, taken before or after their base, and names that only meet
  // once sanitised.
  struct Names {
    std::vector<std::string> given, prims;
  };
  // In the fifth row, "" becomes "Part", "Part" becomes "Part_2" and "Part_2" becomes "Part_2_2";
  // the next "" finds "Part" and "Part_2" taken and gets "Part_3". In the last row "N_02" stays as
  // it is, because names are compared as text, not by number.
  const Names tables[] = {
      {{"N", "N_3", "N", "N", "N"}, {"N", "N_3", "N_2", "N_4", "N_5"}},
      {{"N_2", "N", "N", "N_2", "N_2"}, {"N_2", "N", "N_3", "N_2_2", "N_2_3"}},
      {{"N", "N", "N_2_2", "N_2", "N_2"}, {"N", "N_2", "N_2_2", "N_2_3", "N_2_4"}},
      {{"a b", "a_b", "a-b", "a b_2", "a.b"}, {"a_b", "a_b_2", "a_b_3", "a_b_2_2", "a_b_4"}},
      {{"", "Part", "Part_2", "", "7", "_7"}, {"Part", "Part_2", "Part_2_2", "Part_3", "_7", "_7_2"}},
      {{"N_10", "N", "N", "N_02"}, {"N_10", "N", "N_2", "N_02"}},
  };
  for (const Names& t : tables) {
    std::vector<ExportSolid> named;
    for (const std::string& n : t.given) named.push_back(box_solid(n));
    ColorPalette colours;
    std::vector<std::string> got;
    for (const auto& p : build_usdz_parts(named, colours)) got.push_back(p.prim_name);
    EXPECT_EQ(got, t.prims) << t.given.front();
  }
  // A long run against the plain search, over names that collide in every way.
  std::vector<ExportSolid> many;
  const char* const pool[] = {"N", "N_2", "N_3", "N_2_2", "N 2", "N_7", "", "Part_3", "M"};
  // The step of 7 shares no factor with the nine names, and i / 5 shifts the phase, so the mix of
  // bases and ready-made suffixes keeps changing. The run starts N, Part_3, N_7, N_2_2, N_2, N.
  for (std::size_t i = 0; i < 600; ++i) many.push_back(box_solid(pool[(i * 7 + i / 5) % std::size(pool)]));
  std::set<std::string> taken;
  std::vector<std::string> plain;
  for (const ExportSolid& solid : many) {
    const std::string base = usd_prim_name(solid.name);
    std::string name = base;
    // The count restarts at 2 for each solid, so this reference finds the lowest free suffix. The
    // sixth solid, the second "N", finds "N_2" taken by the fifth and gets "N_3".
    for (int k = 2; taken.contains(name); ++k) name = base + "_" + std::to_string(k);
    taken.insert(name);
    plain.push_back(name);
  }
  ColorPalette colours;
  std::vector<std::string> got;
  for (const auto& p : build_usdz_parts(many, colours)) got.push_back(p.prim_name);
  EXPECT_EQ(got, plain);

  struct Escape {
    std::string in, out;
  };
  // Only the NUL is dropped; 0x01 and UTF-8 bytes pass through unescaped. The explicit length 4
  // keeps the embedded NUL from ending the string early.
  const Escape escapes[] = {{"a\tb", "a\\tb"}, {"a\nb\r", "a\\nb\\r"},   {"\"q\"", "\\\"q\\\""},
                            {"\\", "\\\\"},    {"\xc3\xa9", "\xc3\xa9"}, {std::string("a\0b\x01", 4), "ab\x01"}};
  for (const Escape& e : escapes) EXPECT_EQ(usda_escape_string(e.in), e.out);

  // The zero-area triangle alone leaves nothing to write, and that is an error, not an empty
  // package.
  EXPECT_FALSE(write_usdz(std::vector<ExportSolid>{solids.back()}));
}

}  // namespace
}  // namespace zuv::mesh_export
