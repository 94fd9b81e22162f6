// PDF prints through the real binary: files qpdf accepts, the scale, page label and title that
// pdftotext and pdfinfo read back, tiled pages with trim marks, shaded tiles at 300 dpi, and the
// command's params errors and refusals.
#include <cstdio>
#include <filesystem>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <zlib.h>

#include "cli_helpers.hpp"
#include "support/pdf_readers.hpp"

namespace zuv::test {
namespace {

using Json = nlohmann::json;

/// Two cylinders 20 m across and 1 m tall, of 1,024 sides, one standing 2 m above the other.
constexpr const char* kTwoDiscs =
    R"({"jsonrpc":"2.0","id":3,"method":"zuv.doc.transact","params":{"commands":[)"
    R"({"method":"zuv.sketch.draw_circle","as":"a","params":{"plane":{"ground":true},"center":[0,0,0],"radius":10,"segments":1024}},)"
    R"({"method":"zuv.solid.extrude","params":{"region":{"$ref":"a#/region_id"},"distance":1}},)"
    R"({"method":"zuv.sketch.draw_circle","as":"b","params":{"plane":{"origin":[0,0,2],"normal":[0,0,1]},"center":[0,0,2],"radius":10,"segments":1024}},)"
    R"({"method":"zuv.solid.extrude","params":{"region":{"$ref":"b#/region_id"},"distance":1}}]}})"
    "\n";

std::string print_line(int id, const Json& params) {
  return Json{{"jsonrpc", "2.0"}, {"id", id}, {"method", "zuv.print.pdf"}, {"params", params}}.dump() + "\n";
}

/// The box script followed by one print line (built in place, without temporaries).
std::string box_print_script(const Json& params) {
  std::string script(kStart);
  script += kBox;
  script += print_line(4, params);
  return script;
}

/// The reply to the last envelope of a script.
Json run_print(const std::string& script, bool ok = true) {
  TempDir dir;
  write_text(dir.file("s.jsonl"), script);
  const CliRun r = run_cli({"run", dir.file("s.jsonl")});
  EXPECT_EQ(r.exit_code, ok ? 0 : 1) << r.err;
  const auto lines = lines_of(r.out);
  return lines.empty() ? Json() : Json::parse(lines.back());
}

/// Prints the unit box with `params` to a file in `dir` and checks the reply and the file.
std::string print_box(const TempDir& dir, Json params, std::uint32_t pages) {
  const std::string path = dir.file("print.pdf");
  params["path"] = path;
  const Json reply = run_print(box_print_script(params));
  EXPECT_EQ(reply["result"]["path"], path) << reply.dump();
  EXPECT_EQ(reply["result"]["pages"], pages) << reply.dump();
  EXPECT_FALSE(reply["result"].contains("pdf_base64"));
  const PdfFile pdf(path, false);
  const ToolRun check = pdf.qpdf_check();
  EXPECT_EQ(check.exit_code, 0) << check.out;
  return path;
}

/// The page contents of a PDF, uncompressed by qpdf.
std::string uncompressed(const std::string& path) {
  const std::string out = path + ".qdf";
  EXPECT_EQ(run_tool("qpdf --qdf --object-streams=disable '" + path + "' '" + out + "'").exit_code, 0);
  return read_text(out);
}

std::size_t count(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

TEST(PrintCli, FrontViewOfACubeShowsScalePageAndTitle) {
  TempDir dir;
  const std::string path = print_box(dir, {{"view", "front"}, {"title", "Maison Café №5"}}, 1);
  const PdfFile pdf(path, false);
  const std::string text = pdf.text();
  EXPECT_NE(text.find("1:10"), std::string::npos) << text;
  EXPECT_NE(text.find("Page 1 of 1"), std::string::npos) << text;
  // é is in the fonts' encoding; № is not and shows as "?" on the page, while the document
  // information keeps every character.
  EXPECT_NE(text.find("Maison Café ?5"), std::string::npos) << text;
  EXPECT_NE(text.find("Front view · Model"), std::string::npos) << text;
  EXPECT_NE(text.find("40 cm"), std::string::npos) << text;
  EXPECT_NE(pdf.info().find("Title:           Maison Café №5\n"), std::string::npos) << pdf.info();
  EXPECT_NE(pdf.info().find("Page size:       595.276 x 841.89 pts (A4)"), std::string::npos) << pdf.info();

  // A 1 m cube at 1:10 is a 100 mm square: four hard strokes of 0.35 mm.
  const std::string content = uncompressed(path);
  EXPECT_NE(content.find("0 G 0.9921 w 1 J 1 j [] 0 d"), std::string::npos);
  EXPECT_EQ(count(content, "[4.252 2.8346] 0 d"), 0u);  // no hidden lines unless asked
  // One tile: the eight corner marks and no trim lines or arrows.
  EXPECT_EQ(count(content, "re f Q"), 8u + 2u);  // marks and the two filled scale-bar segments
  EXPECT_EQ(count(content, "[5.6693 4.252] 0 d"), 0u);
}

TEST(PrintCli, DefaultsReturnTheFileInline) {
  TempDir dir;
  const Json reply = run_print(box_print_script(Json::object()));
  const Json& r = reply["result"];
  ASSERT_TRUE(r.contains("pdf_base64")) << reply.dump();
  EXPECT_EQ(r["pages"], 1);
  EXPECT_EQ(r["cols"], 1);
  EXPECT_EQ(r["rows"], 1);
  EXPECT_FALSE(r.contains("path"));
  write_text(dir.file("b64"), r["pdf_base64"].get<std::string>());
  ASSERT_EQ(run_tool("base64 -d '" + dir.file("b64") + "' > '" + dir.file("inline.pdf") + "'").exit_code, 0);
  const PdfFile pdf(dir.file("inline.pdf"), false);
  EXPECT_EQ(pdf.qpdf_check().exit_code, 0);
  EXPECT_NE(pdf.text().find("Current view · Model"), std::string::npos);  // no standard view named
  EXPECT_NE(pdf.info().find("Title:           Untitled"), std::string::npos);
}

TEST(PrintCli, TwoByTwoTiledPrintHasTrimMarksAndNeighbours) {
  TempDir dir;
  const std::string path = print_box(dir, {{"view", "iso"}, {"scale", 0.2}, {"include_hidden", true}}, 4);
  const PdfFile pdf(path, false);
  EXPECT_NE(pdf.info().find("Pages:           4"), std::string::npos);
  const std::string text = pdf.text();
  for (const char* label : {"Page 1 of 4 · Tile A1 ·", "Page 4 of 4 · Tile B2 ·", "trim", "A2", "B1", "1:5"})
    EXPECT_NE(text.find(label), std::string::npos) << label << "\n" << text;
  const std::string content = uncompressed(path);
  // A1 trims right and down, A2 and B1 once each: four dashed trim lines and four labels.
  EXPECT_EQ(count(content, "[5.6693 4.252] 0 d"), 4u);
  EXPECT_EQ(count(content, "/F4 6.5197 Tf (\")"), 4u);
  // Hidden lines are drawn dashed.
  EXPECT_GT(count(content, "[4.252 2.8346] 0 d"), 0u);
}

TEST(PrintCli, ShadedTilesAreImagesAt300Dpi) {
  TempDir dir;
  const std::string path = print_box(dir, {{"view", "iso"}, {"scale", 0.2}, {"style", "shaded"}}, 4);
  const std::string list = PdfFile(path, false).images();
  EXPECT_EQ(count(list, " rgb     3   8  image  no "), 4u) << list;
  EXPECT_EQ(count(list, "   300   300 "), 4u) << list;
  // The last column and row are a step wide, the others a step and the 10 mm overlap:
  // 12.7 mm margins on A4 leave 184.6 mm, so 174.6 and 184.6 mm, 2062 and 2180 px.
  EXPECT_NE(list.find("image    2180  "), std::string::npos) << list;
  EXPECT_NE(list.find("image    2062  "), std::string::npos) << list;
  // A picture's stream is its samples as zlib's level 6 writes them (page 1: object 8, its
  // contents 9, its picture 10).
  const std::string raw = dir.file("raw"), samples = dir.file("samples");
  ASSERT_EQ(run_tool("qpdf --show-object=10 --raw-stream-data '" + path + "' > '" + raw + "'").exit_code, 0);
  ASSERT_EQ(run_tool("qpdf --show-object=10 --filtered-stream-data '" + path + "' > '" + samples + "'").exit_code, 0);
  const std::string plain = read_text(samples);
  ASSERT_EQ(plain.size() % 3, 0u);
  ASSERT_GT(plain.size(), 1000000u);
  std::vector<Bytef> level6(compressBound(plain.size()));
  uLongf size = level6.size();
  ASSERT_EQ(compress2(level6.data(), &size, reinterpret_cast<const Bytef*>(plain.data()), plain.size(), 6), Z_OK);
  EXPECT_EQ(read_text(raw), std::string(level6.begin(), level6.begin() + size));
}

TEST(PrintCli, ShadedTilesOfOneColourAreOneSample) {
  // Two unit boxes 3 m apart from the top at 1:2: 12 × 2 tiles, the 8 between the boxes blank.
  const std::string boxes =
      R"({"jsonrpc":"2.0","id":3,"method":"zuv.doc.transact","params":{"commands":[)"
      R"({"method":"zuv.sketch.draw_rect","params":{"plane":{"ground":true},"corner_a":[0,0,0],"corner_b":[1,1,0]},"as":"a"},)"
      R"({"method":"zuv.solid.extrude","params":{"region":{"$ref":"a#/region_id"},"distance":1}},)"
      R"({"method":"zuv.sketch.draw_rect","params":{"plane":{"ground":true},"corner_a":[3,0,0],"corner_b":[4,1,0]},"as":"b"},)"
      R"({"method":"zuv.solid.extrude","params":{"region":{"$ref":"b#/region_id"},"distance":1}}]}})"
      "\n";
  TempDir dir;
  const std::string path = dir.file("two.pdf");
  const Json reply = run_print(std::string(kStart) + boxes +
                               print_line(4, {{"scale", 0.5}, {"view", "top"}, {"style", "shaded"}, {"path", path}}));
  ASSERT_EQ(reply["result"]["pages"], 24) << reply.dump();
  const PdfFile pdf(path, false);
  EXPECT_EQ(pdf.qpdf_check().exit_code, 0);
  const std::string list = pdf.images();
  // Every page keeps its image; a blank tile's is one white sample stretched over the tile.
  EXPECT_EQ(count(list, " rgb     3   8  image  no "), 24u) << list;
  EXPECT_EQ(count(list, " image       1     1  rgb "), 8u) << list;
  // poppler draws the pages as it drew them when every tile was a full 300 dpi picture: the
  // checksums were taken from such a print (a tile with a box's corner, and a blank one).
  struct Case {
    int page;
    const char* md5;
  };
  const Case cases[] = {{1, "3eada25866a00a688b31c2a0db52eb59"}, {5, "aee044795a08a57f53cbe12e126ad427"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.page);
    const std::string out = dir.file("page");
    ASSERT_EQ(run_tool("pdftoppm -r 150 -singlefile -f " + std::to_string(c.page) + " -l " + std::to_string(c.page) +
                       " '" + path + "' '" + out + "'")
                  .exit_code,
              0);
    EXPECT_EQ(run_tool("md5sum '" + out + ".ppm'").out.substr(0, 32), c.md5);
  }
}

TEST(PrintCli, StandardShadedPrintFitsOnePageWithoutMarks) {
  TempDir dir;
  const std::string path = print_box(dir, {{"mode", "standard"}, {"style", "shaded"}, {"view", "front"}}, 1);
  const PdfFile pdf(path, false);
  EXPECT_EQ(count(pdf.images(), " rgb     3   8  image  no "), 1u);
  // The image read back as PPM: the renderer's background is white paper, the cube's face is not.
  ASSERT_EQ(run_tool("pdfimages '" + path + "' '" + dir.file("img") + "'").exit_code, 0);
  const std::string ppm = read_text(dir.file("img-000.ppm"));
  ASSERT_TRUE(ppm.starts_with("P6\n"));
  std::size_t w = 0, h = 0;
  ASSERT_EQ(std::sscanf(ppm.c_str(), "P6\n%zu %zu\n255\n", &w, &h), 2);
  const std::size_t data = ppm.size() - w * h * 3;
  const auto pixel = [&](std::size_t x, std::size_t y) { return ppm.substr(data + (y * w + x) * 3, 3); };
  EXPECT_EQ(pixel(0, 0), "\xFF\xFF\xFF");
  EXPECT_NE(pixel(w / 2, h / 2), "\xFF\xFF\xFF");
  EXPECT_NE(pdf.text().find("Parallel view"), std::string::npos);
  EXPECT_EQ(pdf.text().find("1:10"), std::string::npos);
  EXPECT_EQ(count(uncompressed(path), "re f Q"), 0u);
}

TEST(PrintCli, AutoOrientationFollowsTheDrawing) {
  // A 3 m × 1 m × 1 m block seen from the front: a wide standard picture turns the sheet; at 1:10 the
  // scaled print takes two pages either way, and the tie stays portrait.
  std::string wide = kBox;
  wide.replace(wide.find("[1,1,0]"), 7, "[3,1,0]");
  struct Case {
    const char* name;
    const char* mode;
    int pages;
    const char* size;
  };
  const Case cases[] = {{"standard", "standard", 1, "841.89 x 595.276"}, {"scaled", "scaled", 2, "595.276 x 841.89"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string path = dir.file("o.pdf");
    const Json reply =
        run_print(std::string(kStart) + wide + print_line(4, {{"view", "front"}, {"mode", c.mode}, {"path", path}}));
    ASSERT_EQ(reply["result"]["pages"], c.pages) << reply.dump();
    EXPECT_NE(PdfFile(path, false).info().find(std::string("Page size:       ") + c.size), std::string::npos);
  }
}

TEST(PrintCli, TitleIsTheDocumentFileStemAndCustomPaperIsPortrait) {
  TempDir dir;
  const std::string doc = dir.file("Café plan.zuv");
  const std::string path = dir.file("out.pdf");
  const std::string save =
      Json{{"jsonrpc", "2.0"}, {"id", 4}, {"method", "zuv.doc.save"}, {"params", {{"path", doc}}}}.dump() + "\n";
  const Json reply = run_print(std::string(kStart) + kBox + save +
                               print_line(5, {{"paper", {{"w_mm", 400}, {"h_mm", 300}}},
                                              {"path", path},
                                              {"orientation", "portrait"},
                                              {"title_block", false}}));
  ASSERT_EQ(reply["result"]["pages"], 1) << reply.dump();
  const PdfFile pdf(path, false);
  EXPECT_EQ(pdf.qpdf_check().exit_code, 0);
  EXPECT_NE(pdf.info().find("Title:           Café plan\n"), std::string::npos) << pdf.info();
  EXPECT_NE(pdf.info().find("Page size:       850.394 x 1133.86 pts"), std::string::npos) << pdf.info();
  // Without a title block there is no title, scale or page label on the sheet.
  EXPECT_EQ(pdf.text().find("Page 1 of 1"), std::string::npos);
  EXPECT_EQ(pdf.text().find("Café"), std::string::npos);
}

TEST(PrintCli, ParamsErrorsAndRefusals) {
  struct Case {
    const char* name;
    std::string script;
    const char* message;  ///< params error text, or null for a refusal
    const char* refusal;
    const char* explanation;
  };
  const std::string box = std::string(kStart) + kBox;
  const auto bad = [&](const char* name, const Json& params, const char* message) {
    return Case{name, box + print_line(4, params), message, nullptr, nullptr};
  };
  const Case cases[] = {
      bad("paper in capitals", {{"paper", "A4"}},
          "paper must be one of letter, legal, tabloid, a5, a4, a3, or {w_mm, h_mm}; not \"A4\""),
      bad("paper with a quote", {{"paper", "a\"4\n"}},
          "paper must be one of letter, legal, tabloid, a5, a4, a3, or {w_mm, h_mm}; not \"a\\\"4\\n\""),
      bad("paper too narrow", {{"paper", {{"w_mm", 49.9}, {"h_mm", 300}}}},
          "paper {w_mm, h_mm} must be finite numbers between 50 and 2000"),
      bad("paper without height", {{"paper", {{"w_mm", 100}}}},
          "paper {w_mm, h_mm} must be finite numbers between 50 and 2000"),
      bad("paper as a number", {{"paper", 4}}, "paper must be a name or {w_mm, h_mm}"),
      bad("orientation", {{"orientation", "sideways"}},
          "orientation must be auto, portrait, or landscape; not \"sideways\""),
      bad("mode", {{"mode", "fit"}}, "mode must be \"scaled\" or \"standard\", not \"fit\""),
      bad("scale 0", {{"scale", 0}}, "scale must be paper/model between 0.001 and 20"),
      bad("scale 25", {{"scale", 25}}, "scale must be paper/model between 0.001 and 20"),
      bad("style", {{"style", "sketchy"}}, "style must be \"line_art\" or \"shaded\", not \"sketchy\""),
      bad("units", {{"units", "cubits"}}, "units must be \"metric\" or \"imperial\", not \"cubits\""),
      bad("margin", {{"margin_mm", 51}}, "margin_mm must be between 0 and 50"),
      bad("margin on a small sheet", {{"paper", {{"w_mm", 50}, {"h_mm", 50}}}, {"margin_mm", 10.5}},
          "margin_mm 10.5 leaves no drawing area on a 50 × 50 mm sheet (need at least 20 mm each way)"),
      bad("scene with view", {{"scene", "nonsense"}, {"view", "top"}},
          "scene is mutually exclusive with camera and view"),
      bad("camera with view", {{"camera", {{"eye", {1, 1, 1}}, {"target", {0, 0, 0}}}}, {"view", "top"}},
          "camera and view are mutually exclusive"),
      bad("unknown view", {{"view", "up"}}, "unknown standard view \"up\""),
      bad("unknown field", {{"zoom", 2}}, nullptr),
      bad("too many positional",
          Json::array({nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                       nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr}),
          nullptr),
      {"empty document", std::string(kStart) + print_line(3, Json::object()), nullptr, "nothing_to_render",
       "This document has no visible solids to print. Check that something is unhidden and un-tagged-away."},
      {"malformed scene id", box + print_line(4, {{"scene", "scene_zz"}}), nullptr, "unknown_scene",
       "'scene_zz' does not name a Scene in this document."},
      {"missing scene", box + print_line(4, {{"scene", "scene_77"}}), nullptr, "unknown_scene",
       "That Scene no longer exists — it may have been deleted."},
      // 1 m at 20:1 is 20 m of paper: 115 × 80 A4 tiles (174.6 × 251.6 mm steps).
      {"too many pages", box + print_line(4, {{"scale", 20}, {"view", "front"}, {"style", "shaded"}}), nullptr,
       "too_complex",
       "This print needs 9200 pages (115 × 80 tiles), more than the 1000 one print makes. Use a smaller scale or "
       "larger paper."},
      {"unwritable path", box + print_line(4, {{"path", "/nonexistent-dir/x.pdf"}}), nullptr, "save_failed", nullptr},
      // At 1:3.33 the discs span 840 pages, and near their centres every block of a tile is crossed
      // by the slivers of four fans: some 3.6e10 pixel tests, refused once the count passes 2e10.
      {"shaded print past the work budget",
       std::string(kStart) + kTwoDiscs + print_line(4, {{"scale", 0.3}, {"view", "top"}, {"style", "shaded"}}), nullptr,
       "too_complex", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Json last = run_print(c.script, false);
    if (c.refusal) {
      EXPECT_EQ(last["error"]["data"]["refusal"], c.refusal) << last.dump();
      if (c.explanation) {
        EXPECT_EQ(last["error"]["data"]["explanation"], c.explanation);
      }
      // A shaded print's work is counted until it passes the budget, then refused.
      const Json& detail = last["error"]["data"]["detail"];
      if (detail.contains("pixel_tests")) {
        EXPECT_GT(detail["pixel_tests"].get<std::uint64_t>(), detail["budget"].get<std::uint64_t>());
      }
    } else {
      EXPECT_EQ(last["error"]["code"], -32602) << last.dump();
      if (c.message) {
        EXPECT_EQ(last["error"]["message"], c.message);
      }
    }
  }
}

TEST(PrintCli, AcceptedEdgeValues) {
  struct Case {
    const char* name;
    Json params;
  };
  const Case cases[] = {
      {"margin 50 on A4", {{"margin_mm", 50}}},
      {"custom 50 × 50 with margin 10", {{"paper", {{"w_mm", 50}, {"h_mm", 50}}}, {"margin_mm", 10}}},
      {"scale 20", {{"scale", 20}, {"view", "top"}, {"mode", "standard"}}},
      {"negative overlap", {{"overlap_mm", -5}, {"scale", 0.2}}},
      {"positional front", Json::array({"a5", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, "front"})},
      {"imperial landscape", {{"units", "imperial"}, {"orientation", "landscape"}, {"scale", 1.0 / 48}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Json reply = run_print(box_print_script(c.params));
    EXPECT_TRUE(reply["result"].contains("pdf_base64")) << reply.dump();
  }
}

}  // namespace
}  // namespace zuv::test
