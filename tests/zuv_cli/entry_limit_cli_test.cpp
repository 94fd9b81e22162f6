// Edits that would leave a document the tool cannot save or open again, through the binary: a
// scale past the reach of a model, an array of groups and an STL import past the 65,535 entries
// of a .zuv file are refused before anything changes, and what just fits saves and reopens.
#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "cli_helpers.hpp"

namespace zuv::test {
namespace {

using nlohmann::json;

/// A binary STL of `n` separate triangles (no two share a corner), in a 400-wide grid.
void write_triangle_soup(const std::string& path, std::uint32_t n) {
  std::string bytes(80, '\0');
  auto put_u32 = [&](std::uint32_t v) {
    for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<char>(v >> (8 * i) & 0xFF));
  };
  auto put_f32 = [&](float f) {
    std::uint32_t v;
    static_assert(sizeof v == sizeof f);
    std::memcpy(&v, &f, sizeof v);
    put_u32(v);
  };
  put_u32(n);
  for (std::uint32_t i = 0; i < n; ++i) {
    const float x = 2.0F * static_cast<float>(i % 400), y = 2.0F * static_cast<float>(i / 400);
    for (float c : {0.0F, 0.0F, 1.0F, x, y, 0.0F, x + 1, y, 0.0F, x, y + 1, 0.0F}) put_f32(c);
    bytes.append(2, '\0');
  }
  write_text(path, bytes);
}

/// An empty document saved at `path`.
void new_document(const TempDir& dir, const std::string& path) {
  write_text(dir.file("new.jsonl"), kStart);
  ASSERT_EQ(run_cli({"run", dir.file("new.jsonl"), "--out", path}).exit_code, 0);
}

json refusal_of(const CliRun& r) { return json::parse(lines_of(r.out).back())["error"]["data"]; }

json scene_counts(const std::string& path) {
  const CliRun r = run_cli({"dispatch", "zuv.query.scene", "{}", "--file", path});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  return json::parse(lines_of(r.out).back())["result"]["document"];
}

TEST(EntryLimitCli, ScalePastTheReachOfAModelLeavesTheFileAsItWas) {
  TempDir dir;
  const std::string doc = dir.file("box.zuv");
  write_text(dir.file("box.jsonl"), std::string(kStart) + kBox);
  ASSERT_EQ(run_cli({"run", dir.file("box.jsonl"), "--out", doc}).exit_code, 0);
  const std::string before = read_text(doc);
  auto scale = [&](double f) {
    return run_cli({"dispatch", "zuv.entity.scale",
                    json{{"ids", {"obj_1"}}, {"anchor", {0, 0, 0}}, {"factors", {f, f, f}}}.dump(), "--file", doc});
  };
  const CliRun far = scale(1e80);
  EXPECT_EQ(far.exit_code, 1);
  EXPECT_EQ(refusal_of(far)["refusal"], "coordinates_out_of_reach");
  EXPECT_EQ(read_text(doc), before);

  // The largest scale that fits saves, and the file opens again.
  ASSERT_EQ(scale(1e15).exit_code, 0);
  const CliRun box = run_cli({"dispatch", "zuv.query.entity", R"({"id":"obj_1"})", "--file", doc});
  ASSERT_EQ(box.exit_code, 0) << box.err;
  EXPECT_EQ(json::parse(lines_of(box.out).back())["result"]["bbox"]["max"], (json{1e15, 1e15, 1e15}));
}

TEST(EntryLimitCli, AnArrayOfAGroupPastTheLimitIsRefusedBeforeBuilding) {
  TempDir dir;
  // 1,000 boxes grouped, then 1,000 copies of the group: a million objects asked for.
  Script s;
  s.add(
      "zuv.doc.transact",
      {{"commands",
        {{{"method", "zuv.sketch.draw_rect"},
          {"as", "r"},
          {"params", {{"plane", {{"ground", true}}}, {"corner_a", {0, 0, 0}}, {"corner_b", {1, 1, 0}}}}},
         {{"method", "zuv.solid.extrude"},
          {"as", "e"},
          {"params", {{"region", {{"$ref", "r#/region_id"}}}, {"distance", 1}}}},
         {{"method", "zuv.entity.move"},
          {"as", "c"},
          {"params", {{"ids", {{{"$ref", "e#/object_id"}}}}, {"translation", {2, 0, 0}}, {"copy", {{"count", 999}}}}}},
         {{"method", "zuv.group.create"}, {"as", "g"}, {"params", {{"members", {{"$ref", "c#/ids"}}}}}},
         {{"method", "zuv.entity.move"},
          {"params", {{"ids", {{{"$ref", "g#/group"}}}}, {"translation", {0, 2, 0}}, {"copy", {{"count", 1000}}}}}}}}});
  const Ran r = run_script(dir, s);
  EXPECT_EQ(r.run.exit_code, 1);
  const json data = r.replies.back()["error"]["data"];
  EXPECT_EQ(data["refusal"], "too_many_entries");
  EXPECT_EQ(data["failed_index"], 4);
  EXPECT_EQ(data["detail"], (json{{"entries", 1000 + 1 + 999 * 1000}, {"max_entries", 65535}}));
}

TEST(EntryLimitCli, AnStlPastTheLimitIsRefusedAndOneJustUnderSavesAndReopens) {
  TempDir dir;
  const std::string doc = dir.file("doc.zuv");
  new_document(dir, doc);
  const std::string before = read_text(doc);
  auto import = [&](const std::string& stl) {
    return run_cli({"dispatch", "zuv.doc.import", json{{"path", stl}, {"units", "mm"}}.dump(), "--file", doc});
  };

  // One part per triangle; with the manifest, 65,535 parts is one entry too many.
  write_triangle_soup(dir.file("over.stl"), 65535);
  const CliRun over = import(dir.file("over.stl"));
  EXPECT_EQ(over.exit_code, 1);
  const json data = refusal_of(over);
  EXPECT_EQ(data["refusal"], "too_many_entries");
  EXPECT_EQ(data["detail"], (json{{"entries", 65536}, {"max_entries", 65535}}));
  EXPECT_NE(data["explanation"].get<std::string>().find("65535"), std::string::npos);
  EXPECT_EQ(read_text(doc), before);

  write_triangle_soup(dir.file("under.stl"), 65534);
  const CliRun under = import(dir.file("under.stl"));
  ASSERT_EQ(under.exit_code, 0) << under.err;
  EXPECT_EQ(scene_counts(doc)["objects"], 65534);
}

/// A glTF file of one triangle and three materials, each with a texture of its own (a 1 × 1 PNG):
/// its import adds one object and three textures, and its undo takes the object back while the
/// textured materials stay in the palette.
void write_textured_gltf(const std::string& path) {
  const std::string png =
      "data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5E"
      "rkJggg==";
  json images = json::array(), textures = json::array(), materials = json::array();
  for (int i = 0; i < 3; ++i) {
    images.push_back({{"uri", png}});
    textures.push_back({{"source", i}});
    materials.push_back(
        {{"name", "m" + std::to_string(i)}, {"pbrMetallicRoughness", {{"baseColorTexture", {{"index", i}}}}}});
  }
  const json gltf = {
      {"asset", {{"version", "2.0"}}},
      // (0,0,0), (1,0,0), (0,1,0) as 32-bit floats.
      {"buffers",
       {{{"byteLength", 36},
         {"uri", "data:application/octet-stream;base64,AAAAAAAAAAAAAAAAAACAPwAAAAAAAAAAAAAAAAAAgD8AAAAA"}}}},
      {"bufferViews", {{{"buffer", 0}, {"byteLength", 36}}}},
      {"accessors",
       {{{"bufferView", 0},
         {"componentType", 5126},
         {"count", 3},
         {"type", "VEC3"},
         {"min", {0, 0, 0}},
         {"max", {1, 1, 0}}}}},
      {"meshes", {{{"primitives", {{{"attributes", {{"POSITION", 0}}}, {"material", 0}}}}}}},
      {"nodes", {{{"mesh", 0}}}},
      {"scenes", {{{"nodes", {0}}}}},
      {"scene", 0},
      {"images", images},
      {"textures", textures},
      {"materials", materials}};
  write_text(path, gltf.dump());
}

// At the limit (65,534 boxes and the manifest): four boxes deleted, a glTF of three textured
// materials and one mesh imported, the import undone (its textures stay in the palette), then the
// delete undone would leave 65,538 entries. That undo once answered success and every save after
// it failed; it is refused like any edit past the limit, with the history as it was and the boxes
// still deleted.
TEST(EntryLimitCli, AnUndoPastTheLimitIsRefusedWithTheHistoryAsItWas) {
  TempDir dir;
  write_textured_gltf(dir.file("tex.gltf"));
  // A box, 1,000 copies of it grouped, 64 copies of the group and 533 more boxes.
  const auto command = [](const std::string& method, json params, const std::string& as = "") {
    json c{{"method", method}, {"params", std::move(params)}};
    if (!as.empty()) c["as"] = as;
    return c;
  };
  const json boxes = {
      command("zuv.sketch.draw_rect", {{"plane", {{"ground", true}}}, {"corner_a", {0, 0, 0}}, {"corner_b", {1, 1, 0}}},
              "r"),
      command("zuv.solid.extrude", {{"region", {{"$ref", "r#/region_id"}}}, {"distance", 1}}, "e"),
      command("zuv.entity.move",
              {{"ids", {{{"$ref", "e#/object_id"}}}}, {"translation", {2, 0, 0}}, {"copy", {{"count", 1000}}}}, "c"),
      command("zuv.group.create", {{"members", {{"$ref", "c#/ids"}}}}, "g"),
      command("zuv.entity.move",
              {{"ids", {{{"$ref", "g#/group"}}}}, {"translation", {0, 2, 0}}, {"copy", {{"count", 64}}}}),
      command("zuv.entity.move",
              {{"ids", {{{"$ref", "e#/object_id"}}}}, {"translation", {0, -2, 0}}, {"copy", {{"count", 533}}}})};
  json deletes = json::array();
  for (int i = 2; i < 6; ++i) deletes.push_back(command("zuv.entity.delete", {{"id", "obj_" + std::to_string(i)}}));
  const auto step = [&](const std::string& method, json params = json::object()) {
    return json{{"commands", {command(method, std::move(params))}}}.dump();
  };
  const std::vector<std::pair<const char*, std::string>> calls = {
      {"zuv_transact", json{{"commands", boxes}}.dump()},
      {"zuv_transact", json{{"commands", deletes}}.dump()},
      {"zuv_transact", step("zuv.doc.import", {{"path", dir.file("tex.gltf")}})},
      {"zuv_transact", step("zuv.history.undo")},
      {"zuv_transact", step("zuv.history.status")},
      {"zuv_transact", step("zuv.history.undo")},  // refused
      {"zuv_transact", step("zuv.history.status")},
      {"zuv_query", json{{"method", "zuv.query.entity"}, {"params", {{"id", "obj_2"}}}}.dump()},
  };
  std::string input = mcp_line(1, "initialize", "{}");
  for (std::size_t i = 0; i < calls.size(); ++i)
    input += tool_call(static_cast<int>(i) + 2, calls[i].first, calls[i].second);
  CliOptions options;
  options.stdin_text = input;
  const CliRun r = run_cli({"mcp"}, options);
  const std::vector<std::string> lines = lines_of(r.out);
  ASSERT_EQ(lines.size(), calls.size() + 1) << r.err;
  std::vector<json> replies;
  for (std::size_t i = 1; i < lines.size(); ++i) replies.push_back(tool_reply(lines[i]));
  for (std::size_t i : {0, 1, 2, 3}) EXPECT_TRUE(replies[i].contains("result")) << i << ": " << replies[i];
  ASSERT_TRUE(replies[5].contains("error")) << replies[5];
  const json data = replies[5]["error"]["data"];
  EXPECT_EQ(data["refusal"], "too_many_entries") << replies[5];
  EXPECT_EQ(data["detail"], (json{{"entries", 65538}, {"max_entries", 65535}}));
  const json status = {{"redo_depth", 1},
                       {"top", {{"label", "zuv.entity.delete"}, {"origin", {{"connection", "zuv-cli:mcp"}}}}},
                       {"undo_depth", 2}};
  EXPECT_EQ(replies[4]["result"]["results"][0], status);
  EXPECT_EQ(replies[6], replies[4]);
  EXPECT_EQ(replies[7]["error"]["data"]["refusal"], "unknown_entity");  // still deleted
}

/// A box on the ground from `lo` to `hi`, as the two steps of a transaction labelled `as`.
std::vector<json> box_steps(const std::string& as, std::array<double, 3> lo, std::array<double, 3> hi) {
  return {{{"method", "zuv.sketch.draw_rect"},
           {"as", as + "_r"},
           {"params",
            {{"plane", {{"origin", {0, 0, lo[2]}}, {"normal", {0, 0, 1}}}},
             {"corner_a", {lo[0], lo[1], lo[2]}},
             {"corner_b", {hi[0], hi[1], lo[2]}}}}},
          {{"method", "zuv.solid.extrude"},
           {"as", as},
           {"params", {{"region", {{"$ref", as + "_r#/region_id"}}}, {"distance", hi[2] - lo[2]}}}}};
}

// At the 65,535 entries a .zuv file holds (65,534 objects and the manifest), every edit that adds
// an object is refused and leaves the file as it was, which still opens with its 65,534 objects
// (one of them a component's): a solid drawn and extruded, a slice, a boolean that splits, a push
// through a plate, a sweep, a copy, an instance made unique or exploded and an import. Placing an
// instance adds none.
TEST(EntryLimitCli, EditsThatAddObjectsAtTheLimitAreRefusedAndTheDocumentStillSaves) {
  TempDir dir;
  json setup = json::array();
  auto add = [&](std::vector<json> steps) {
    for (json& step : steps) setup.push_back(std::move(step));
  };
  // A bar (obj_1), and a comb (obj_9) whose two teeth cut it in three; a plate (obj_b) with a strip
  // drawn across it, which a push through the plate cuts in two.
  add(box_steps("bar", {0, 0, 0}, {6, 1, 1}));
  add(box_steps("t1", {1, -1, -1}, {2, 2, 2}));
  add(box_steps("t2", {4, -1, -1}, {5, 2, 2}));
  add(box_steps("back", {1, -1, 1.5}, {5, 2, 2}));
  add({{{"method", "zuv.solid.union"},
        {"as", "u"},
        {"params", {{"a", {{"$ref", "t1#/object_id"}}}, {"b", {{"$ref", "back#/object_id"}}}}}},
       {{"method", "zuv.solid.union"},
        {"as", "comb"},
        {"params", {{"a", {{"$ref", "u#/result"}}}, {"b", {{"$ref", "t2#/object_id"}}}}}}});
  add(box_steps("plate", {0, 10, 0}, {2, 12, 0.2}));
  for (double x : {0.9, 1.1})
    add({{{"method", "zuv.sketch.draw_line"},
          {"params",
           {{"plane", {{"face", {{"object", {{"$ref", "plate#/object_id"}}}, {"at", {1, 11, 0.2}}}}}},
            {"points", {{x, 10, 0.2}, {x, 12, 0.2}}}}}}});
  // 65,001 boxes: one, and 65 copies of a group of 1,000 copies of it; then 529 more.
  add(box_steps("one", {0, -10, 0}, {1, -9, 1}));
  add({{{"method", "zuv.entity.move"},
        {"as", "c"},
        {"params", {{"ids", {{{"$ref", "one#/object_id"}}}}, {"translation", {2, 0, 0}}, {"copy", {{"count", 1000}}}}}},
       {{"method", "zuv.group.create"}, {"as", "g"}, {"params", {{"members", {{"$ref", "c#/ids"}}}}}},
       {{"method", "zuv.entity.move"},
        {"params", {{"ids", {{{"$ref", "g#/group"}}}}, {"translation", {0, -2, 0}}, {"copy", {{"count", 64}}}}}},
       {{"method", "zuv.entity.move"},
        {"params",
         {{"ids", {{{"$ref", "one#/object_id"}}}}, {"translation", {0, -200, 0}}, {"copy", {{"count", 529}}}}}}});
  // A box made a component, with its one instance.
  add(box_steps("part", {0, 40, 0}, {1, 41, 1}));
  add({{{"method", "zuv.component.create"}, {"params", {{"members", {{{"$ref", "part#/object_id"}}}}}}}});
  const std::string doc = dir.file("limit.zuv");
  write_text(dir.file("limit.jsonl"), std::string(kStart) + request_line(3, "zuv.doc.transact", {{"commands", setup}}));
  const CliRun built = run_cli({"run", dir.file("limit.jsonl"), "--out", doc});
  ASSERT_EQ(built.exit_code, 0) << built.err << built.out.substr(0, 400);
  const std::string before = read_text(doc);
  const json made = json::parse(lines_of(built.out).back())["result"]["results"].back();
  const std::string instance = made["instance"], component = made["component"];
  write_triangle_soup(dir.file("one.stl"), 1);

  // Each refused edit leaves the file as it was; before, each answered success and the save failed.
  struct Case {
    std::string method;
    json params;
  };
  const Case cases[] = {
      {"zuv.doc.transact", {{"commands", box_steps("more", {0, 20, 0}, {1, 21, 1})}}},
      {"zuv.solid.slice", {{"object", "obj_1"}, {"plane", {{"origin", {3, 0, 0}}, {"normal", {1, 0, 0}}}}}},
      {"zuv.solid.subtract", {{"a", "obj_1"}, {"b", "obj_9"}}},
      {"zuv.solid.push_pull", {{"face", {{"object", "obj_b"}, {"at", {1, 11, 0.2}}}}, {"distance", -0.2}}},
      // A ring swept around the bar's top face.
      {"zuv.doc.transact",
       {{"commands",
         {{{"method", "zuv.sketch.draw_circle"},
           {"as", "ring"},
           {"params",
            {{"plane", {{"origin", {3, 0, 1}}, {"normal", {1, 0, 0}}}},
             {"center", {3, 0, 1}},
             {"radius", 0.25},
             {"segments", 24}}}},
          {{"method", "zuv.solid.follow_me"},
           {"params",
            {{"profile", {{"$ref", "ring#/region_id"}}},
             {"path", {{"face", {{"object", "obj_1"}, {"at", {3, 0.5, 1}}}}}}}}}}}}},
      {"zuv.entity.move", {{"ids", {"obj_1"}}, {"translation", {0, 0, 2}}, {"copy", {{"count", 1}}}}},
      {"zuv.component.make_unique", {{"instance", instance}}},
      {"zuv.component.explode", {{"instance", instance}}},
      {"zuv.doc.import", {{"path", dir.file("one.stl")}, {"units", "mm"}}},
  };
  for (const Case& c : cases) {
    const CliRun r = run_cli({"dispatch", c.method, c.params.dump(), "--file", doc});
    EXPECT_EQ(r.exit_code, 1) << c.method;
    const json data = refusal_of(r);
    EXPECT_EQ(data["refusal"], "too_many_entries") << c.method << ": " << r.out;
    EXPECT_EQ(data["detail"], (json{{"entries", 65536}, {"max_entries", 65535}})) << c.method;
  }
  EXPECT_TRUE(read_text(doc) == before);
  EXPECT_EQ(scene_counts(doc)["objects"], 65533);  // in the world; the component holds the last

  // In one session the refused edits leave no trace (keys, free slots, stable ids): deleting the
  // bar and building a box in its place then answers the same ids, and saves the same bytes, as
  // in a session without them. The session is an MCP one, which goes on after a refusal.
  std::vector<json> room = box_steps("last", {0, 30, 0}, {1, 31, 1});
  room.insert(room.begin(), json{{"method", "zuv.entity.delete"}, {"params", {{"id", "obj_1"}}}});
  auto session = [&](bool refused_first, const std::string& out) {
    const auto call = [](int id, json commands) {
      return tool_call(id, "zuv_transact", json{{"commands", std::move(commands)}}.dump());
    };
    const auto one = [](const std::string& method, const json& params) {
      return json::array({{{"method", method}, {"params", params}}});
    };
    int id = 1;
    std::string text = mcp_line(id++, "initialize", "{}");
    text += call(id++, one("zuv.doc.open", {{"path", doc}}));
    if (refused_first)
      for (const Case& c : cases)
        text += call(id++, c.method == "zuv.doc.transact" ? c.params["commands"] : one(c.method, c.params));
    text += call(id++, room);
    text += call(id++, one("zuv.doc.save", {{"path", out}}));
    CliOptions options;
    options.stdin_text = text;
    return run_cli({"mcp"}, options);
  };
  const CliRun after_refusals = session(true, dir.file("a.zuv"));
  ASSERT_EQ(after_refusals.exit_code, 0) << after_refusals.err;
  const CliRun plain = session(false, dir.file("b.zuv"));
  ASSERT_EQ(plain.exit_code, 0) << plain.err;
  const auto refused_lines = lines_of(after_refusals.out);
  const auto plain_lines = lines_of(plain.out);
  ASSERT_EQ(refused_lines.size(), plain_lines.size() + std::size(cases));
  for (std::size_t i = 0; i < std::size(cases); ++i)
    EXPECT_EQ(tool_reply(refused_lines[2 + i])["error"]["data"]["refusal"], "too_many_entries") << cases[i].method;
  EXPECT_EQ(tool_reply(refused_lines[refused_lines.size() - 2]), tool_reply(plain_lines[plain_lines.size() - 2]));
  EXPECT_TRUE(read_text(dir.file("a.zuv")) == read_text(dir.file("b.zuv")));

  // An instance shares its definition's geometry: placing one at the limit is answered, and the
  // file saves and opens again with both instances.
  const CliRun placed =
      run_cli({"dispatch", "zuv.component.place", json{{"component", component}}.dump(), "--file", doc});
  ASSERT_EQ(placed.exit_code, 0) << placed.out << placed.err;
  const json counts = scene_counts(doc);
  EXPECT_EQ(counts["instances"], 2);
  EXPECT_EQ(counts["objects"], 65533);
}

}  // namespace
}  // namespace zuv::test
