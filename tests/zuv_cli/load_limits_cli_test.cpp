// Opening crafted .zuv files through the binary: the version rules and the limits on component
// definitions (nesting 64 deep, 1,000,000 placements) reach the user as load_failed refusals that
// name the file and the rule, the consumed regions of a version-10 file leave its sketch
// without their edges, and a file whose records name one entry many times is refused when the
// document it holds would not fit a file. The files are generated here from one saved component
// or sketch.
#include <algorithm>
#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "cli_helpers.hpp"
#include "kernel/serialize/zip_read.hpp"
#include "kernel/serialize/zip_write.hpp"

namespace zuv::test {
namespace {

using Json = nlohmann::json;
using Bytes = std::vector<std::uint8_t>;

/// The manifest and the geometry entry of a document holding one box made into a component.
struct Saved {
  Json manifest;
  Bytes geometry;
};

Saved saved_component(const TempDir& dir) {
  write_text(dir.file("make.jsonl"),
             std::string(kStart) + kBox +
                 R"({"jsonrpc":"2.0","id":4,"method":"zuv.component.create","params":{"members":["obj_1"]}})"
                 "\n");
  const CliRun r = run_cli({"run", dir.file("make.jsonl"), "--out", dir.file("component.zuv")});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  const std::string text = read_text(dir.file("component.zuv"));
  const Bytes file(text.begin(), text.end());
  auto zip = kernel::ZipReader::open(file);
  EXPECT_TRUE(zip.has_value());
  const Bytes manifest = zip->read("manifest.json").value();
  return {Json::parse(manifest.begin(), manifest.end()), zip->read("geometry/obj_0.bin").value()};
}

/// Writes `manifest` with the box's geometry (none when empty) and the `extra` entries as a .zuv
/// file at `path`.
void write_zuv(const std::string& path, const Json& manifest, const Bytes& geometry,
               const std::vector<std::pair<std::string, Bytes>>& extra = {}) {
  kernel::ZipWriter w;
  const std::string text = manifest.dump();
  w.add("manifest.json", std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
  if (!geometry.empty()) w.add("geometry/obj_0.bin", geometry);
  for (const auto& [name, bytes] : extra) w.add(name, bytes);
  const Bytes bytes = std::move(w).finish();
  write_text(path, std::string(bytes.begin(), bytes.end()));
}

Json pose() { return Json::array({1.0, 0.0, 0.0, 0.0, 0.0, 1.0, 0.0, 0.0, 0.0, 0.0, 1.0, 0.0}); }

/// `levels` definitions, each but the first holding `fan_out` instances of the one below (the
/// first holds the box), and `top` world instances of the last.
Json nested(Json manifest, int levels, int fan_out, int top = 1) {
  Json components = Json::array(), instances = Json::array(), roots = Json::array();
  std::uint64_t sid = 2;
  components.push_back({{"id", 0}, {"sid", sid++}, {"members", {{{"kind", "object"}, {"id", 0}}}}});
  for (int level = 1; level < levels; ++level) {
    Json members = Json::array();
    for (int k = 0; k < fan_out; ++k) {
      const auto id = instances.size();
      instances.push_back({{"id", id}, {"sid", sid++}, {"def", level - 1}, {"pose", pose()}, {"owner", level}});
      members.push_back({{"kind", "instance"}, {"id", id}});
    }
    components.push_back({{"id", level}, {"sid", sid++}, {"members", members}});
  }
  for (int k = 0; k < top; ++k) {
    const auto id = instances.size();
    instances.push_back({{"id", id}, {"sid", sid++}, {"def", levels - 1}, {"pose", pose()}});
    roots.push_back({{"kind", "instance"}, {"id", id}});
  }
  manifest["components"] = components;
  manifest["instances"] = instances;
  manifest["roots"] = roots;
  return manifest;
}

TEST(LoadLimitsCli, VersionRulesAndDefinitionLimits) {
  TempDir dir;
  const Saved saved = saved_component(dir);
  const auto with = [&](const char* key, Json value) {
    Json m = saved.manifest;
    m[key] = std::move(value);
    return m;
  };
  const auto v = [](Json m, int version) {
    m["format_version"] = version;
    return m;
  };
  const Json camera = {{"eye", {1, 1, 1}}, {"target", {0, 0, 0}}, {"up", {0, 0, 1}}, {"fov_deg", 35.0}};
  struct Case {
    const char* what;
    Json manifest;
    std::string message;  // empty: the file opens
  };
  const Case cases[] = {
      {"the file as saved", saved.manifest, ""},
      {"version 17", v(saved.manifest, 17), "manifest format version 17 is not supported (this build reads 16)"},
      {"version 0", v(saved.manifest, 0), "manifest format version 0 is not supported (this build reads 16)"},
      {"a consumed list at v16", with("consumed", Json::array({Json::array({0, 0})})),
       "malformed manifest: a v16 manifest must not carry a consumed list (retired at v11)"},
      {"NodeRef members at v14", v(nested(saved.manifest, 2, 1), 14),
       "malformed manifest: component 0 carries a NodeRef member but declares format v14 (introduced at v15)"},
      {"an object without its sid",
       [&] {
         Json m = saved.manifest;
         m["objects"][0].erase("sid");
         return m;
       }(),
       "malformed manifest: object 0 is missing its sid (required at v14+)"},
      {"scenes at v15", v(with("scenes", Json::array({{{"sid", 9}, {"name", "A"}}})), 15),
       "malformed manifest: a v15 manifest must not carry section_plane/scenes (introduced at v16)"},
      {"definitions 64 deep", nested(saved.manifest, 64, 1), ""},
      {"definitions 65 deep", nested(saved.manifest, 65, 1), "malformed manifest: definitions nest beyond 64 levels"},
      {"a definition of 1,000,000 parts", nested(saved.manifest, 3, 1000), ""},
      {"a definition of 1,001,000 parts", nested(saved.manifest, 3, 1001),
       "malformed manifest: definitions expand beyond 1000000 placements"},
      {"two placements of 1,000,000 parts", nested(saved.manifest, 3, 1000, 2),
       "malformed manifest: the document expands beyond 1000000 placements"},
  };
  for (const Case& c : cases) {
    const std::string path = dir.file("crafted.zuv");
    write_zuv(path, c.manifest, saved.geometry);
    const CliRun r = run_cli({"dispatch", "zuv.history.status", "--file", path});
    if (c.message.empty()) {
      EXPECT_EQ(r.exit_code, 0) << c.what << ": " << r.out << r.err;
      continue;
    }
    EXPECT_EQ(r.exit_code, 1) << c.what;
    EXPECT_EQ(r.err, "zuv-cli dispatch: open " + path + ": " + path + ": " + c.message + "\n") << c.what;
  }
}

// Records may name one entry many times, and each takes it whole: the document of a small file
// can hold far more than a file may (65,535 entries, 1024 MiB), and no save of it could be opened
// again. Such a file is refused before its entries are read, within a 256 MiB address space,
// where it opened (taking gigabytes) or ran out of memory; a file that names an entry a few times
// opens, and saves one texture entry per material.
TEST(LoadLimitsCli, FilesNamingOneEntryPastWhatAFileHoldsAreRefused) {
  TempDir dir;
  const Saved saved = saved_component(dir);
  const auto materials = [&](std::size_t count) {
    Json m = saved.manifest;
    // Positional records, which read as the keyed ones: (id, sid, attrs, name, colour, texture).
    const Json texture = Json::array({"textures/tex_0.png", "png", {1, 1}});
    Json& list = m["materials"];
    for (std::size_t i = 0; i < count; ++i)
      list.push_back(Json::array({i, 1000000 + i, Json::object(), "m", {255, 0, 0, 255}, texture}));
    return m;
  };
  const auto objects = [&](std::size_t count) {
    Json m = saved.manifest;
    for (std::size_t i = 1; i <= count; ++i)
      m["objects"].push_back({{"id", i}, {"sid", 1000000 + i}, {"geometry", "geometry/obj_big.bin"}});
    return m;
  };
  const auto png = [](std::size_t size) {
    Bytes b(size, 0);
    const std::uint8_t magic[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    std::copy(std::begin(magic), std::end(magic), b.begin());
    return b;
  };
  const std::string too_large = "document is too large for a .zuv file (over 65535 entries or 1024 MiB)";
  struct Case {
    const char* what;
    Json manifest;
    std::vector<std::pair<std::string, Bytes>> extra;
    std::string message;  // empty: the file opens
  };
  const Case cases[] = {
      {"three materials showing one texture", materials(3), {{"textures/tex_0.png", png(1000)}}, ""},
      {"1,100 materials showing one 1 MiB texture", materials(1100), {{"textures/tex_0.png", png(1 << 20)}}, too_large},
      {"65,534 materials showing one small texture: with the manifest and the box, one entry past",
       materials(65534),
       {{"textures/tex_0.png", png(100)}},
       too_large},
      {"6,000 objects of one 200 KB geometry entry",
       objects(6000),
       {{"geometry/obj_big.bin", Bytes(200000, 7)}},
       too_large},
  };
  CliOptions limited;
  if (!kSanitized) limited.memory_limit = rlim_t{256} << 20;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = dir.file("crafted.zuv");
    write_zuv(path, c.manifest, saved.geometry, c.extra);
    const CliRun r =
        run_cli({"dispatch", "zuv.doc.save", Json{{"path", dir.file("again.zuv")}}.dump(), "--file", path}, limited);
    if (!c.message.empty()) {
      EXPECT_EQ(r.exit_code, 1);
      EXPECT_EQ(r.err, "zuv-cli dispatch: open " + path + ": " + path + ": " + c.message + "\n");
      continue;
    }
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    const Bytes again = read_bytes(dir.file("again.zuv"));
    const auto zip = kernel::ZipReader::open(again);
    ASSERT_TRUE(zip.has_value());
    for (const char* texture : {"textures/tex_0.png", "textures/tex_1.png", "textures/tex_2.png"})
      EXPECT_EQ(zip->read(texture).value(), png(1000)) << texture;
  }
}

TEST(LoadLimitsCli, AVersion10FileDropsTheEdgesOfItsConsumedRegions) {
  TempDir dir;
  // One sketch of three unit squares: two sharing the edge x = 1, one apart at x = 5 .. 6.
  Script make;
  make.rect({{"ground", true}}, {0, 0, 0}, {1, 1, 0})
      .rect({{"sketch", "skt_0"}}, {1, 0, 0}, {2, 1, 0})
      .rect({{"sketch", "skt_0"}}, {5, 0, 0}, {6, 1, 0});
  write_text(dir.file("make.jsonl"), make.text());
  ASSERT_EQ(run_cli({"run", dir.file("make.jsonl"), "--out", dir.file("sketch.zuv")}).exit_code, 0);
  const std::string saved = read_text(dir.file("sketch.zuv"));
  const Bytes manifest_bytes =
      kernel::ZipReader::open(Bytes(saved.begin(), saved.end()))->read("manifest.json").value();
  Json v10 = Json::parse(manifest_bytes.begin(), manifest_bytes.end());
  v10["format_version"] = 10;
  for (Json& sketch : v10["sketches"]) sketch.erase("sid");  // stable ids came with version 14
  ASSERT_EQ(v10["sketches"][0]["regions"].size(), 3u);

  // Edges are written "x,y>x,y" (from, to) and joined by spaces, in the sketch's store order.
  const auto square = [](int x0, int x1, int sides = 4) {
    const std::string a = std::to_string(x0), b = std::to_string(x1);
    const std::string all[] = {a + ",0>" + b + ",0", b + ",0>" + b + ",1", b + ",1>" + a + ",1", a + ",1>" + a + ",0"};
    std::string out;
    for (int i = 0; i < sides; ++i) out += all[i] + " ";
    return out;
  };
  // The square at x = 1 .. 2 shares its left side with the first one; only its three others are its own.
  const std::string first = square(0, 1), second = square(1, 2, 3), apart = square(5, 6);
  struct Case {
    const char* what;
    int version;
    Json consumed;
    std::string edges;         // left in the sketch
    std::size_t regions = 0;   // left in the sketch
    std::string message = "";  // not empty: opening the file fails with it
  };
  const Case cases[] = {
      {"the third region", 10, {{0, 2}}, first + second, 2},
      {"the first region: the shared edge stays", 10, {{0, 0}}, "1,0>1,1 " + second + apart, 2},
      {"every region: the sketch is gone", 10, {{0, 1}, {0, 0}, {0, 2}}, {}, 0},
      {"no consumed list", 10, Json::array(), first + second + apart, 3},
      {"a region out of range",
       10,
       {{0, 3}},
       {},
       0,
       "dangling reference: consumed region id 3 in sketch 0 out of range"},
      {"a sketch out of range", 10, {{1, 0}}, {}, 0, "dangling reference: consumed sketch id 1 out of range"},
      {"the same pair at version 11",
       11,
       {{0, 2}},
       {},
       0,
       "malformed manifest: a v11 manifest must not carry a consumed list (retired at v11)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Json m = v10;
    m["format_version"] = c.version;
    m["consumed"] = c.consumed;
    const std::string path = dir.file("v10.zuv");
    write_zuv(path, m, {});
    const CliRun r = run_cli({"dispatch", "zuv.query.entity", R"({"id":"skt_0"})", "--file", path});
    if (!c.message.empty()) {
      EXPECT_EQ(r.exit_code, 1);
      EXPECT_EQ(r.err, "zuv-cli dispatch: open " + path + ": " + path + ": " + c.message + "\n");
      continue;
    }
    if (c.regions == 0) {  // a sketch left without edges is consumed, so the id names nothing live
      EXPECT_EQ(r.exit_code, 1);
      EXPECT_NE(r.out.find(R"("refusal":"unknown_entity")"), std::string::npos) << r.out;
      continue;
    }
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    const Json sketch = Json::parse(r.out)["result"];
    EXPECT_EQ(sketch["regions"].size(), c.regions);
    for (const Json& region : sketch["regions"]) EXPECT_EQ(region["area"], 1.0);
    std::string edges;
    const auto xy = [](const Json& p) {
      return std::to_string(std::lround(double(p[0]))) + "," + std::to_string(std::lround(double(p[1])));
    };
    for (const Json& e : sketch["edges"]) edges += xy(e["from"]) + ">" + xy(e["to"]) + " ";
    EXPECT_EQ(edges, c.edges);
  }
}

}  // namespace
}  // namespace zuv::test
