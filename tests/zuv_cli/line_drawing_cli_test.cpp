// Line drawings through the real binary: SVG that xmllint and rsvg-convert accept, true size at a
// drawing scale, segments with kinds and public ids, the SVG file at a path, params errors and refusals.
#include <cstdlib>
#include <filesystem>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "cli_helpers.hpp"

namespace zuv::test {
namespace {

using Json = nlohmann::json;

// Makes one newline-terminated JSON-RPC request, so a call can be appended straight after the
// setup text of a JSONL script. Params may be an object or an array: the positional case passes
// [null, "front"]. The tests use id 4 after the box and id 3 when no box is drawn.
std::string drawing_line(int id, const Json& params) {
  return Json{{"jsonrpc", "2.0"}, {"id", id}, {"method", "zuv.view.line_drawing"}, {"params", params}}.dump() + "\n";
}

/// The replies of a script run; the one of the last envelope when `ok`.
Json run_script(const std::string& script, bool ok = true) {
  TempDir dir;
  write_text(dir.file("s.jsonl"), script);
  const CliRun r = run_cli({"run", dir.file("s.jsonl")});
  // EXPECT rather than ASSERT, because a fatal gtest assertion needs a function returning void.
  // Callers whose script must end in an error pass ok = false and so require exit code 1.
  EXPECT_EQ(r.exit_code, ok ? 0 : 1) << r.err;
  const auto lines = lines_of(r.out);
  // Replies to the setup requests are dropped. With no output at all the result is a null Json,
  // since back() on an empty vector is undefined.
  return lines.empty() ? Json() : Json::parse(lines.back());
}

/// Both real SVG readers accept the file.
void expect_readable_svg(const std::string& path) {
  // The single quotes keep the shell from splitting file names made of case names, such as "front
  // with hidden.svg"; a path holding a single quote would break the command. A tool that is not
  // installed also gives a nonzero status and fails the check.
  EXPECT_EQ(std::system(("xmllint --noout '" + path + "'").c_str()), 0) << path;
  // The PNG lands beside the SVG, so that folder must be writable. Its pixels are not inspected; a
  // successful conversion is enough.
  EXPECT_EQ(std::system(("rsvg-convert -w 200 -o '" + path + ".png' '" + path + "'").c_str()), 0) << path;
}

TEST(LineDrawingCli, FrontViewOfABoxIsFourEdgesAndHiddenOnlyOnRequest) {
  TempDir dir;
  struct Case {
    const char* name;
    Json params;
    // A box has 12 edges. The iso view shows 9 and hides 3; the front view shows 4, hides the 4
    // behind them, and the other 4 run along the line of sight and collapse to points.
    std::size_t hard_pieces, hidden_pieces;
    // Paper width is the drawn size times the scale plus 10 mm that do not scale: the 1 m box
    // gives 1000 + 10 = 1010 mm at full size and 10 + 10 = 20 mm at 0.01. Null skips the check.
    const char* width;
  };
  const Case cases[] = {
      {"front", {{"view", "front"}}, 4, 0, "width=\"1010mm\""},
      {"front with hidden", {{"view", "front"}, {"include_hidden", true}}, 4, 4, "width=\"1010mm\""},
      {"iso at 1:100", {{"view", "iso"}, {"include_hidden", true}, {"scale", 0.01}}, 9, 3, nullptr},
      {"front at 1:100", {{"view", "front"}, {"scale", 0.01}}, 4, 0, "width=\"20mm\" height=\"20mm\""},
      {"positional front", Json::array({nullptr, "front"}), 4, 0, "width=\"1010mm\""},
      {"default camera", Json::object(), 9, 0, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Json reply = run_script(std::string(kStart) + kBox + drawing_line(4, c.params));
    const Json& result = reply["result"];
    // Fatal, because the next line converts the member to a string and cannot work without it. It
    // ends the whole test, not just this case.
    ASSERT_TRUE(result.contains("svg")) << reply.dump();
    const std::string svg = result["svg"];
    EXPECT_EQ(result["count"], c.hard_pieces + c.hidden_pieces);
    EXPECT_EQ(result["bounds"].size(), 4u);
    EXPECT_NE(svg.find("class=\"hard\""), std::string::npos);
    // Comparing two booleans tests both directions: hidden lines and their dashes must appear when
    // requested and be absent otherwise.
    EXPECT_EQ(svg.find("class=\"hidden\"") != std::string::npos, c.hidden_pieces > 0);
    EXPECT_EQ(svg.find("stroke-dasharray") != std::string::npos, c.hidden_pieces > 0);
    if (c.width) {
      EXPECT_NE(svg.find(c.width), std::string::npos) << svg;
    }
    const std::string file = dir.file(std::string(c.name) + ".svg");
    write_text(file, svg);
    expect_readable_svg(file);
  }
}

TEST(LineDrawingCli, SegmentsCarryKindsAndPublicIds) {
  const Json reply = run_script(std::string(kStart) + kBox +
                                drawing_line(4, {{"view", "front"}, {"include_hidden", true}, {"format", "segments"}}));
  const Json& r = reply["result"];
  // The sizes are fatal checks because the code below indexes ids[0]. The 8 is the 4 visible plus
  // 4 hidden edges of the front view.
  ASSERT_EQ(r["count"], 8);
  ASSERT_EQ(r["segments"].size(), 8u);
  ASSERT_EQ(r["kinds"].size(), 8u);
  ASSERT_EQ(r["ids"].size(), 8u);
  // Bounds are in model units, lower corner then upper, and leave out the extra 10 mm of the SVG
  // page.
  EXPECT_EQ(r["bounds"], Json::array({-0.5, -0.5, 0.5, 0.5}));
  for (const Json& id : r["ids"]) EXPECT_EQ(id, r["ids"][0]);
  EXPECT_TRUE(r["ids"][0].get<std::string>().starts_with("obj_"));
  EXPECT_EQ(std::count(r["kinds"].begin(), r["kinds"].end(), Json("hidden")), 4);
  EXPECT_FALSE(r.contains("svg"));
}

TEST(LineDrawingCli, SvgWrittenToAPath) {
  TempDir dir;
  const std::string path = dir.file("box.svg");
  const Json reply =
      run_script(std::string(kStart) + kBox + drawing_line(4, {{"view", "top"}, {"path", path}, {"scale", 0.02}}));
  EXPECT_EQ(reply["result"]["path"], path);
  EXPECT_EQ(reply["result"]["count"], 4);
  EXPECT_FALSE(reply["result"].contains("svg"));
  // 1 m at 0.02 is 20 mm, plus the fixed 10 mm.
  EXPECT_NE(read_text(path).find("width=\"30mm\""), std::string::npos);
  expect_readable_svg(path);
}

TEST(LineDrawingCli, ParamsErrorsAndRefusals) {
  struct Case {
    const char* name;
    std::string script;
    const char* message;  ///< params error text, or null for a refusal
    const char* refusal;
    const char* explanation;
  };
  const std::string box = std::string(kStart) + kBox;
  // Two refusals share nothing_to_render, so the explanation is what tells them apart. "scene with
  // view" names a nonexistent scene on purpose: the conflict must be reported ahead of the failed
  // lookup.
  const Case cases[] = {
      {"png", box + drawing_line(4, {{"format", "png"}}), "format must be \"svg\" or \"segments\", not \"png\"",
       nullptr, nullptr},
      {"scale 0", box + drawing_line(4, {{"scale", 0}}), "scale must be a positive number (paper / model)", nullptr,
       nullptr},
      {"scale -1", box + drawing_line(4, {{"scale", -1}}), "scale must be a positive number (paper / model)", nullptr,
       nullptr},
      {"segments with path", box + drawing_line(4, {{"format", "segments"}, {"path", "/tmp/x.svg"}}),
       "path applies to format \"svg\" only", nullptr, nullptr},
      {"scene with view", box + drawing_line(4, {{"scene", "nonsense"}, {"view", "top"}}),
       "scene is mutually exclusive with camera and view", nullptr, nullptr},
      {"unknown field", box + drawing_line(4, {{"zoom", 2}}), nullptr, nullptr, nullptr},
      {"empty document", std::string(kStart) + drawing_line(3, Json::object()), nullptr, "nothing_to_render",
       "This document has no visible solids to draw. Check that something is unhidden and un-tagged-away."},
      {"eye on target", box + drawing_line(4, {{"camera", {{"eye", {1, 1, 1}}, {"target", {1, 1, 1}}}}}), nullptr,
       "nothing_to_render", "The camera's eye sits on its target."},
      {"unknown scene", box + drawing_line(4, {{"scene", "scene_77"}}), nullptr, "unknown_scene",
       "That Scene no longer exists — it may have been deleted."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Json last = run_script(c.script, false);
    // A refusal carries its name and explanation under error.data, while a params error is
    // identified by the JSON-RPC code -32602 and its message.
    if (c.refusal) {
      EXPECT_EQ(last["error"]["data"]["refusal"], c.refusal) << last.dump();
      EXPECT_EQ(last["error"]["data"]["explanation"], c.explanation);
    } else {
      EXPECT_EQ(last["error"]["code"], -32602) << last.dump();
      // The unknown field case leaves its message null, so its wording is free to change and the
      // code alone is checked.
      if (c.message) {
        EXPECT_EQ(last["error"]["message"], c.message);
      }
    }
  }
}

}  // namespace
}  // namespace zuv::test
