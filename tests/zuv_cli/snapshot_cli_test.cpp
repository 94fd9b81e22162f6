// Snapshots through the real binary: PNGs that pngcheck accepts and that decode to the rendered
// pixels, the id-buffer file and palette, hidden groups left out, refusals, repeatable bytes.
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "kernel/base/base64.hpp"
#include "cli_helpers.hpp"
#include "kernel/document/document.hpp"
#include "kernel/serialize/save.hpp"
#include "kernel/solid_helpers.hpp"
#include "softrender/png_read.hpp"
#include "kernel/document/visibility.hpp"

namespace zuv::test {
namespace {

using Json = nlohmann::json;

// Dumps one request on a single line and ends it with a newline, so callers can join frames by
// plain concatenation into a line-form script.
std::string snapshot_line(int id, const Json& params) {
  return Json{{"jsonrpc", "2.0"}, {"id", id}, {"method", "zuv.view.snapshot"}, {"params", params}}.dump() + "\n";
}

std::vector<std::uint8_t> bytes_of(const std::string& text) { return {text.begin(), text.end()}; }

// A malformed text records a failure and comes back as an empty vector, because EXPECT does not
// stop the test; the size and decode assertions of the caller then stop it.
std::vector<std::uint8_t> decode64(const Json& text) {
  auto bytes = kernel::base64_decode(text.get<std::string>());
  EXPECT_TRUE(bytes.has_value());
  return bytes.value_or(std::vector<std::uint8_t>{});
}

/// Saves a document of two boxes: a red one in the world and a grey one inside a group.
std::string save_two_boxes(const TempDir& dir, bool hide_group) {
  kernel::Document doc;
  // Opaque pure red, so a shaded pixel of this box can vary in its red channel while green and
  // blue stay 0.
  const auto red = doc.insert_material_record(kernel::Material{"red", std::nullopt, kernel::Rgba{255, 0, 0, 255}});
  kernel::Object box = kernel::testing::make_box({0, 0, 0}, {1, 1, 1});
  box.material = red;
  doc.insert_object_record(std::move(box));
  // This box gets no material, and the pixel test expects equal red, green and blue for it. It
  // goes in second, after the red box, which the id checks below depend on.
  const auto grouped = doc.insert_object_record(kernel::testing::make_box({3, 0, 0}, {4, 1, 1}));
  kernel::GroupRecord g;
  // The membership is recorded from both sides: the group lists the box here, and the box gets the
  // group as its parent once the group's id exists.
  g.members = {grouped};
  const auto group = doc.insert_group_record(g);
  doc.set_node_parent(grouped, group);
  // The flag is set on the group and not on the box, so a box missing from the picture shows that
  // hiding reaches the members.
  if (hide_group) set_node_user_hidden(doc, group, true);
  auto bytes = kernel::save_document(doc);
  EXPECT_TRUE(bytes.has_value());
  const std::string path = dir.file(hide_group ? "hidden.zuv" : "shown.zuv");
  // The stream is a temporary, so it is flushed and closed at the end of this statement, before
  // the path is handed to another process.
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes->data()), static_cast<std::streamsize>(bytes->size()));
  return path;
}

TEST(SnapshotCli, BoxToPathIsAValidPngWithIdsBeside) {
  TempDir dir;
  const std::string png = dir.file("box.png");
  write_text(dir.file("s.jsonl"),
             std::string(kStart) + kBox +
                 snapshot_line(4, {{"width", 16}, {"height", 16}, {"include_ids", true}, {"path", png}}));
  const CliRun r = run_cli({"run", dir.file("s.jsonl")});
  ASSERT_EQ(r.exit_code, 0) << r.err << r.out;
  const auto out = replies(r);
  ASSERT_EQ(out.size(), 4u);
  const Json& res = out[3]["result"];
  EXPECT_EQ(res["width"], 16);
  EXPECT_EQ(res["path"], png);
  EXPECT_EQ(res["id_buffer_path"], png + ".ids.bin");
  // The third reply answers the box frame, and its second result carries the id of the solid. The
  // palette must name this same id.
  const std::string object = out[2]["result"]["results"][1]["object_id"];
  EXPECT_EQ(res["id_palette"], Json::array({object}));

  // The shell returns non-zero both for a rejected image and when pngcheck is not installed, so
  // the test needs that tool on the path.
  EXPECT_EQ(std::system(("pngcheck -q '" + png + "' >/dev/null 2>&1").c_str()), 0);
  const std::string file = read_text(png);
  // The size matches pixels stored without compression: 16 rows of 1 filter byte plus 64 RGBA
  // bytes make 1040, the zlib wrapping of one stored block adds 11, and the PNG signature and
  // chunks add 57, giving 1108.
  EXPECT_EQ(file.size(), 1108u);
  const std::string ids = read_text(png + ".ids.bin");
  ASSERT_EQ(ids.size(), 2u * 16 * 16);
  std::size_t covered = 0;
  for (std::size_t i = 0; i < ids.size(); i += 2) {
    // Two bytes per pixel, low byte first, so 01 00 reads as 1. The casts keep a byte above 127
    // from turning negative where char is signed. Value 0 is background and value n stands for
    // palette entry n - 1.
    const int v = static_cast<unsigned char>(ids[i]) | (static_cast<unsigned char>(ids[i + 1]) << 8);
    EXPECT_LE(v, 1);
    covered += v == 1;
  }
  // The box must cover some of the 256 pixels but not the whole picture.
  EXPECT_GT(covered, 10u);
  EXPECT_LT(covered, 256u);
}

TEST(SnapshotCli, RedBoxIsRedWhereItsIdsAreAndHiddenGroupIsNotDrawn) {
  TempDir dir;
  for (bool hidden : {false, true}) {
    const std::string model = save_two_boxes(dir, hidden);
    write_text(dir.file("s.jsonl"),
               std::string(kStart) + R"({"jsonrpc":"2.0","id":3,"method":"zuv.doc.open","params":{"path":")" + model +
                   "\"}}\n" +
                   snapshot_line(4, {{"width", 64}, {"height", 48}, {"include_ids", true}, {"view", "front"}}));
    const CliRun r = run_cli({"run", dir.file("s.jsonl")});
    ASSERT_EQ(r.exit_code, 0) << r.err << r.out;
    // A copy and not a reference, because the vector returned by replies() is gone after this
    // statement.
    const Json res = replies(r).at(3)["result"];
    // A hidden object is left out of the palette as well as out of the picture.
    ASSERT_EQ(res["id_palette"].size(), hidden ? 1u : 2u) << res["id_palette"];
    const auto decoded = decode_png(decode64(res["png_base64"]));
    ASSERT_TRUE(decoded);
    ASSERT_EQ(decoded->width, 64u);
    ASSERT_EQ(decoded->height, 48u);
    const auto ids = decode64(res["id_buffer_base64"]);
    ASSERT_EQ(ids.size(), 2u * 64 * 48);
    std::size_t red = 0, grey = 0;
    for (std::size_t p = 0; p < 64u * 48; ++p) {
      const std::uint8_t* px = &decoded->rgba[4 * p];
      const int id = ids[2 * p] | (ids[2 * p + 1] << 8);
      // Pixels of this dark line colour can carry an object's id without showing its face colour,
      // so they are kept out of the colour checks.
      const bool edge = px[0] == 40 && px[1] == 44 && px[2] == 52;
      if (id == 0 || edge) continue;
      // Id 1 is the first palette entry, here the red box. The floor of 89 below is 35 percent of
      // 255, which is 89.25, rounded down.
      if (id == 1) {
        // Red shaded: at least 35 percent of full red, no green or blue.
        EXPECT_TRUE(px[0] >= 89 && px[1] == 0 && px[2] == 0)
            << "pixel " << p << ": " << int(px[0]) << "," << int(px[1]) << "," << int(px[2]);
        ++red;
      } else {
        EXPECT_TRUE(px[0] == px[1] && px[1] == px[2])
            << "pixel " << p << ": " << int(px[0]) << "," << int(px[1]) << "," << int(px[2]);
        ++grey;
      }
    }
    EXPECT_GT(red, 20u);
    // Grey pixels must appear exactly when the group is shown, so the run with the visible group
    // also proves that the view has the second box in sight.
    EXPECT_EQ(grey > 0, !hidden);
  }
}

TEST(SnapshotCli, SameCallTwiceGivesTheSameBytes) {
  TempDir dir;
  const Json params{{"width", 40}, {"height", 30}, {"include_ids", true}};
  // The two frames differ in their request id alone, so the results are compared below and not the
  // whole replies. With no path given, the image and ids come back inline as base64.
  write_text(dir.file("s.jsonl"), std::string(kStart) + kBox + snapshot_line(4, params) + snapshot_line(5, params));
  const CliRun r = run_cli({"run", dir.file("s.jsonl")});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const auto out = replies(r);
  ASSERT_EQ(out.size(), 5u);
  EXPECT_EQ(out[3]["result"], out[4]["result"]);
  // Padded base64 has a length that is a multiple of 4.
  EXPECT_EQ(bytes_of(std::string(out[3]["result"]["png_base64"])).size() % 4, 0u);
}

TEST(SnapshotCli, Refusals) {
  struct Case {
    const char* name;
    std::string script;
    const char* refusal;
    const char* explanation;
  };
  const Case cases[] = {
      {"empty document", std::string(kStart) + snapshot_line(3, Json::object()), "nothing_to_render",
       "This document has no visible solids to render. Check that something is unhidden and un-tagged-away."},
      {"unknown scene", std::string(kStart) + kBox + snapshot_line(4, {{"scene", "scene_77"}}), "unknown_scene",
       "That Scene no longer exists — it may have been deleted."},
  };
  // A fresh folder for every case keeps one script from leaving files for the next.
  for (const Case& c : cases) {
    TempDir dir;
    write_text(dir.file("s.jsonl"), c.script);
    const CliRun r = run_cli({"run", dir.file("s.jsonl")});
    EXPECT_EQ(r.exit_code, 1) << c.name;
    // The run ends at the refusal, so the refused snapshot is the last reply whatever number of
    // frames came before it.
    const Json last = replies(r).back();
    EXPECT_EQ(last["error"]["data"]["refusal"], c.refusal) << c.name << last.dump();
    EXPECT_EQ(last["error"]["data"]["explanation"], c.explanation) << c.name;
  }
}

}  // namespace
}  // namespace zuv::test
