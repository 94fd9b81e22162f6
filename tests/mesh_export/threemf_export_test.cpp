// 3MF export: the package read back by lib3mf, unzip and xmllint, and the model part's exact texts.
#include <gtest/gtest.h>

#include <regex>

#include "export_fixtures.hpp"
#include "mesh_export/decimal.hpp"
#include "mesh_export/threemf.hpp"
#include "readers.hpp"

namespace zuv::mesh_export {
namespace {

using testing::box_solid;
using testing::read_3mf;
using testing::TempFile;
using testing::triangle_solid;
using testing::unzip_entry;
using testing::xmllint_errors;
using Json = nlohmann::json;

/// The three parts of a package as unzip extracts them, each checked by xmllint.
struct Package {
  // The first three fields hold part texts; listing holds the `unzip -v` table, which names each
  // entry's compression method and shows the entry order.
  std::string content_types, rels, model, listing;
};
// Runs unzip four times on one temporary file, which must stay in scope until the last run. The
// braces fill Package by position and all four fields are strings, so reordering the fields would
// swap the texts without a compile error.
Package unpack(const std::vector<std::uint8_t>& bytes) {
  TempFile f(bytes, ".3mf");
  Package p{unzip_entry(f.path(), "[Content_Types].xml"), unzip_entry(f.path(), "_rels/.rels"),
            unzip_entry(f.path(), "3D/3dmodel.model"),
            testing::run_command("unzip -v " + testing::shell_quoted(f.path())).output};
  for (const std::string* part : {&p.content_types, &p.rels, &p.model}) EXPECT_EQ(xmllint_errors(*part), "");
  return p;
}

// Counts by searching again one character after each hit, so overlapping matches count too. The
// tests pass leading spaces or a quote in the pattern to pin the exact place in the markup.
std::size_t count(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

TEST(ThreeMfExport, RedCubeThroughTheDriverReadsBackInLib3mf) {
  kernel::Document doc;
  // The material goes in first because the box refers to it by the id returned here.
  const auto red = doc.insert_material_record(kernel::Material{"red", std::nullopt, {255, 0, 0, 255}});
  auto box = tessellate::testing::make_box({0, 0, 0}, {0.1, 2, 1});
  box.material = red;
  doc.insert_object_record(std::move(box));
  auto bytes = export_document(doc, "3mf", 0);
  ASSERT_TRUE(bytes) << bytes.error().message();

  const Package p = unpack(*bytes);
  // Apart from the xmllint pass, this length is the only check on the text of the content types
  // part, so an edit to that text shows up here.
  EXPECT_EQ(p.content_types.size(), 324u);
  EXPECT_EQ(p.rels.size(), 264u);
  EXPECT_EQ(p.rels,
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
            "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">\n"
            " <Relationship Target=\"/3D/3dmodel.model\" Id=\"rel-1\" "
            "Type=\"http://schemas.microsoft.com/3dmanufacturing/2013/01/3dmodel\"/>\n"
            "</Relationships>\n");
  // Entries in order, all stored.
  EXPECT_TRUE(std::regex_search(
      p.listing,
      std::regex(
          R"(Stored[^\n]*\[Content_Types\]\.xml\n[^\n]*Stored[^\n]*_rels/\.rels\n[^\n]*Stored[^\n]*3D/3dmodel\.model)")))
      << p.listing;

  // The base is named after its colour text, not after the material's name "red". The
  // basematerials group takes id 1, so objects are numbered from 2, and pindex counts from 0
  // within the group that pid names.
  const std::string head =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<model unit=\"meter\" xml:lang=\"und\" xmlns=\"http://schemas.microsoft.com/3dmanufacturing/core/2015/02\">\n"
      " <metadata name=\"Application\">Zuv 1.0.0</metadata>\n"
      " <resources>\n"
      "  <basematerials id=\"1\">\n"
      "   <base name=\"#FF0000\" displaycolor=\"#FF0000\"/>\n"
      "  </basematerials>\n"
      "  <object id=\"2\" type=\"model\" name=\"Object 1\" pid=\"1\" pindex=\"0\">\n"
      "   <mesh>\n"
      "    <vertices>\n";
  EXPECT_EQ(p.model.substr(0, head.size()), head);
  // Twelve triangles have 36 corners; eight vertices means that equal corners were merged.
  EXPECT_EQ(count(p.model, "     <vertex "), 8u);
  EXPECT_EQ(count(p.model, "     <triangle "), 12u);
  // All triangles have the object's default colour, so none needs an override.
  EXPECT_EQ(count(p.model, "p1="), 0u);
  // Coordinates stay in metres with their axes unchanged, matching unit="meter" in the head, and
  // 0.1 is written without the digits of its binary expansion.
  EXPECT_NE(p.model.find("     <vertex x=\"0.1\" y=\"2\" z=\"1\"/>\n"), std::string::npos) << p.model;
  EXPECT_TRUE(
      p.model.ends_with("  </object>\n </resources>\n <build>\n  <item objectid=\"2\"/>\n </build>\n</model>\n"));

  const Json r = read_3mf(*bytes);
  // This has to stop the test: r is const, and operator[] on a const json object requires the key
  // to exist. A reader that failed gives an empty object, for which value() returns false.
  ASSERT_EQ(r.value("ok", false), true) << r.dump();
  EXPECT_EQ(r["warnings"], Json::array()) << r.dump();
  EXPECT_EQ(r["unit"], 5);  // metres
  EXPECT_EQ(r["metadata"]["Application"], "Zuv 1.0.0");
  ASSERT_EQ(r["basematerials"].size(), 1u);
  EXPECT_EQ(r["basematerials"][0]["bases"], Json::parse(R"([{"name":"#FF0000","rgba":[255,0,0,255]}])"));
  ASSERT_EQ(r["objects"].size(), 1u);
  const Json& o = r["objects"][0];
  EXPECT_EQ(o["id"], 2);
  EXPECT_EQ(o["name"], "Object 1");
  EXPECT_EQ(o["vertices"].size(), 8u);
  EXPECT_EQ(o["triangles"].size(), 12u);
  // Neighbouring triangles share an edge only when they name the same vertex indices, so this
  // result depends on the merged corners as well as on the winding.
  EXPECT_EQ(o["manifold_and_oriented"], true);
  // The pair is the group id and the index in it, the same values as pid="1" and pindex="0" in the
  // text.
  for (const Json& m : o["materials"]) EXPECT_EQ(m, Json::parse("[1,0]"));
  EXPECT_EQ(r["build"], Json::parse("[2]"));
}

TEST(ThreeMfExport, ColoursBecomeBaseMaterialsWithPerTriangleOverrides) {
  std::vector<ExportSolid> solids{box_solid("Red", {0, 0, 0}, {1, 1, 1}, {255, 0, 0, 255}),
                                  box_solid("Blue", {2, 0, 0}, {3, 1, 1}, {0, 0, 255, 128}),
                                  box_solid("Both", {4, 0, 0}, {5, 1, 1}, {0, 0, 255, 128})};
  // Triangles 0 to 5 stay blue and 6 to 11 turn red. Blue is expected as the object's default
  // below, although red has the lower palette index.
  for (std::size_t t = 6; t < 12; ++t) solids[2].colours[t] = {255, 0, 0, 255};
  auto bytes = write_3mf(solids);
  ASSERT_TRUE(bytes);
  const Package p = unpack(*bytes);
  // Palette entries follow first appearance: "Red" gives index 0, "Blue" gives index 1, and "Both"
  // adds nothing new. Alpha 128 is written as 80, while alpha 255 is left off.
  EXPECT_NE(p.model.find("   <base name=\"#FF0000\" displaycolor=\"#FF0000\"/>\n"
                         "   <base name=\"#0000FF80\" displaycolor=\"#0000FF80\"/>\n"),
            std::string::npos);
  EXPECT_NE(p.model.find("<object id=\"3\" type=\"model\" name=\"Blue\" pid=\"1\" pindex=\"1\">"), std::string::npos);
  EXPECT_NE(p.model.find("<object id=\"4\" type=\"model\" name=\"Both\" pid=\"1\" pindex=\"1\">"), std::string::npos);
  EXPECT_EQ(count(p.model, " p1=\"0\""), 6u);  // only the second colour of "Both"
  // Together with the line above, this shows that no override with another index exists, so the
  // six blue triangles do not repeat the default.
  EXPECT_EQ(count(p.model, "p1="), 6u);

  const Json r = read_3mf(*bytes);
  ASSERT_EQ(r.value("ok", false), true) << r.dump();
  EXPECT_EQ(r["basematerials"][0]["bases"][1]["rgba"], Json::parse("[0,0,255,128]"));
  ASSERT_EQ(r["objects"].size(), 3u);
  // lib3mf 1.8 takes a triangle's p1 only together with a pid, so it reads the overridden
  // triangles of "Both" with the object's default; the override itself is checked in the text.
  const Json& both = r["objects"][2];
  // Only the blue half is checked, since its expected pair is the same whether or not the reader
  // applies overrides.
  for (std::size_t t = 0; t < 6; ++t) EXPECT_EQ(both["materials"][t], Json::parse("[1,1]")) << t;
  for (const Json& m : r["objects"][1]["materials"]) EXPECT_EQ(m, Json::parse("[1,1]"));
  EXPECT_EQ(r["build"], Json::parse("[2,3,4]"));
}

TEST(ThreeMfExport, NamesAreEscapedAndKeepOnlyCharactersXmlAllows) {
  // Imported names are unrestricted: control characters and stray bytes would make the XML
  // ill-formed, so they are left out; tab, line feed and non-ASCII letters stay.
  std::vector<ExportSolid> solids{box_solid("A&B <1>"), box_solid("x\"y"),
                                  box_solid(std::string("a\x01"
                                                        "b\x1f"
                                                        "c\xff\xfe\x7f"
                                                        "d\tf\xc3\xa9",
                                                        13)),
                                  box_solid(std::string("\x0b\x00", 2))};
  auto bytes = write_3mf(solids);
  ASSERT_TRUE(bytes);
  const Package p = unpack(*bytes);
  EXPECT_NE(p.model.find("name=\"A&amp;B &lt;1&gt;\""), std::string::npos);
  EXPECT_NE(p.model.find("name=\"x&quot;y\""), std::string::npos);
  // 0x7F stays because XML 1.0 allows it. The literal is split after \x7f since the following "d"
  // is a hex digit and would be read as part of the escape.
  EXPECT_NE(p.model.find("name=\"abc\x7f"
                         "d\tf\xc3\xa9\""),
            std::string::npos);
  // Both characters of the fourth name are removed, yet the solid is still written, with an empty
  // name and id 2 + 3 = 5.
  EXPECT_NE(p.model.find("id=\"5\" type=\"model\" name=\"\""), std::string::npos);

  const Json r = read_3mf(*bytes);
  ASSERT_EQ(r.value("ok", false), true) << r.dump();
  ASSERT_EQ(r["objects"].size(), 4u);
  EXPECT_EQ(r["objects"][0]["name"], "A&B <1>");
  EXPECT_EQ(r["objects"][1]["name"], "x\"y");

  // The fields are std::string rather than const char* so that an input with a zero byte keeps its
  // full length.
  struct Case {
    std::string in, out;
  };
  // The surrogate row decodes to U+D800, and C0 AF carries the value 0x2F in two bytes where one
  // is enough. In the last row E2 announces three bytes but only two are there, so both go and
  // "ab" remains.
  const Case cases[] = {
      {"plain", "plain"},
      {std::string("\x00\x08\x0b\x0c\x0e\x1f", 6), ""},
      {"\t\n\r", "\t\n\r"},
      {"\xef\xbf\xbe\xef\xbf\xbf", ""},                                  // U+FFFE, U+FFFF
      {"\xef\xbf\xbd\xf0\x9f\x98\x80", "\xef\xbf\xbd\xf0\x9f\x98\x80"},  // U+FFFD, U+1F600
      {"\xed\xa0\x80", ""},                                              // an encoded surrogate
      {"\xc0\xaf", ""},                                                  // overlong "/"
      {"ab\xe2\x82", "ab"},                                              // truncated sequence
  };
  for (const Case& c : cases) EXPECT_EQ(xml_allowed_chars(c.in), c.out) << c.in;
}

TEST(ThreeMfExport, DegenerateTrianglesAndEmptySolidsLeaveNoTrace) {
  // The second triangle has two corners that print identically (0 and -0).
  const std::vector<double> tris{0, 0, 0, 1, 0, 0, 0, 1, 0, /**/ 0, 0, 0, -0.0, 0, 0, 0, 0, 1};
  // "flat" starts with twelve numbers for a single colour and is cut to nine below. "short" has
  // one corner and no colour, so it holds no complete triangle.
  std::vector<ExportSolid> solids{triangle_solid("flat", {0, 0, 0, 1, 0, 0, 2, 0, 0, 0, 0, 0}, {{1, 2, 3, 255}}),
                                  triangle_solid("short", {0, 0, 0}, {}),
                                  triangle_solid("tri", tris, {{9, 9, 9, 255}, {7, 7, 7, 255}})};
  solids[0].positions.resize(9);  // a line: three distinct vertices, still kept
  // Two of this triangle's corners coincide, so it yields no object. Placing it first shows that a
  // skipped solid uses up no id: "flat" still gets 2.
  solids.insert(solids.begin(), triangle_solid("point", {1, 1, 1, 1, 1, 1, 2, 2, 2}, {{5, 5, 5, 255}}));
  ColorPalette palette;
  const auto objects = build_3mf_objects(solids, palette);
  ASSERT_EQ(objects.size(), 2u);
  EXPECT_EQ(objects[0].name, "flat");
  EXPECT_EQ(objects[0].id, 2u);
  EXPECT_EQ(objects[1].name, "tri");
  EXPECT_EQ(objects[1].id, 3u);
  // The surviving triangle has no p1 although its colour is palette index 1, because that colour
  // is the object's default.
  EXPECT_EQ(objects[1].triangles, "     <triangle v1=\"0\" v2=\"1\" v3=\"2\"/>\n");
  // The fourth vertex, (0, 0, 1), comes from the dropped triangle: its corners were added before
  // it was dropped, and no triangle refers to that vertex.
  EXPECT_EQ(objects[1].vertices,
            "     <vertex x=\"0\" y=\"0\" z=\"0\"/>\n     <vertex x=\"1\" y=\"0\" z=\"0\"/>\n"
            "     <vertex x=\"0\" y=\"1\" z=\"0\"/>\n     <vertex x=\"0\" y=\"0\" z=\"1\"/>\n");
  // The dropped triangle's colour never reaches the palette.
  EXPECT_EQ(palette.texts(), (std::vector<std::string>{"#010203", "#090909"}));

  // After the insertion above, solids[0] is "point", so this package would hold no object and is
  // refused, just like an empty list.
  EXPECT_FALSE(write_3mf(std::vector<ExportSolid>{solids[0]}));
  EXPECT_FALSE(write_3mf({}));
}

TEST(ThreeMfExport, NumbersAndColourTexts) {
  struct Case {
    double v;
    const char* text;
  };
  // Expected texts are the shortest digits that read back as the same double, without an exponent
  // even for 1e-6 and 1e21, and negative zero loses its sign.
  const Case doubles[] = {{0.1, "0.1"},
                          {2.0, "2"},
                          {-0.0, "0"},
                          {0.25, "0.25"},
                          {-0.5, "-0.5"},
                          {1e-6, "0.000001"},
                          {1e21, "1000000000000000000000"},
                          {123.456, "123.456"},
                          {1.0 / 3.0, "0.3333333333333333"}};
  for (const Case& c : doubles) {
    std::string s;
    append_decimal(s, c.v);
    EXPECT_EQ(s, c.text);
  }
  // A separate struct keeps the value a float. Widened to double, 0.1f would be
  // 0.10000000149011612 and its shortest text would no longer be "0.1".
  struct FloatCase {
    float v;
    const char* text;
  };
  const FloatCase floats[] = {{1.0f, "1"},
                              {0.5f, "0.5"},
                              {-0.25f, "-0.25"},
                              {0.0001f, "0.0001"},
                              {-0.0f, "0"},
                              {0.1f, "0.1"},
                              {128.0f / 255.0f, "0.5019608"}};
  for (const FloatCase& c : floats) {
    std::string s;
    append_decimal(s, c.v);
    EXPECT_EQ(s, c.text);
  }
  struct ColourCase {
    kernel::Rgba c;
    const char* text;
  };
  // Alpha is left out only at 255, so a fully transparent colour still ends in 00. Each channel
  // takes two digits: 0, 10, 171 become 00, 0A, AB.
  const ColourCase colours[] = {{{204, 204, 204, 255}, "#CCCCCC"},
                                {{204, 204, 204, 128}, "#CCCCCC80"},
                                {{255, 0, 0, 128}, "#FF000080"},
                                {{0, 10, 171, 0}, "#000AAB00"}};
  for (const ColourCase& c : colours) EXPECT_EQ(colour_text(c.c), c.text);
}

}  // namespace
}  // namespace zuv::mesh_export
