// Saving and opening .zuv files: determinism, real-tool checks, round trips, and a table of
// crafted files that hit each load stage's first error with its exact text.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <nlohmann/json.hpp>

#include "kernel/base/json_strict.hpp"
#include "kernel/serialize/geom_buffer.hpp"
#include "kernel/serialize/load.hpp"
#include "kernel/serialize/manifest.hpp"
#include "kernel/serialize/save.hpp"
#include "kernel/serialize/zip_read.hpp"
#include "kernel/serialize/zip_write.hpp"
#include "kernel/solid_helpers.hpp"
#include "support/shell.hpp"

namespace zuv::kernel {
namespace {

using Bytes = std::vector<std::uint8_t>;
using OJ = nlohmann::ordered_json;
using testing::make_box;

// Saves with a soft check, since a helper that returns a value can't use ASSERT. On failure the
// error text is recorded and empty bytes come back, which the loader then reports as "not a
// readable .zuv container".
Bytes saved(const Document& d) {
  auto b = save_document(d);
  EXPECT_TRUE(b) << (b ? "" : std::string(error_message(b.error())));
  return b ? *b : Bytes{};
}

/// A document with one of nearly everything the format carries.
Document rich_document() {
  // The order of inserts below is part of the contract with the tests: it fixes the dense ids in
  // the manifest, such as objects a, b, c and part as 0, 1, 2 and 3. The crafted cases address
  // records by these numbers, so a new record goes after the others of its kind.
  Document d;
  const MaterialId red = d.insert_material_record(Material{"red", std::nullopt, Rgba{255, 0, 0, 255}});
  const std::vector<std::uint8_t> png = {0x89, 'P', 'N', 'G', 1, 2, 3};
  d.insert_material_record(Material{"plain", std::nullopt, Rgba{1, 2, 3, 4}});
  // Material 2 is the one with a texture, so its entry is named textures/tex_2.jpg. The extension
  // follows the declared format, not the bytes, which start like a PNG. The seven bytes are not a
  // real image, and the loader still accepts them.
  d.insert_material_record(Material{
      "brick", Texture{std::make_shared<const std::vector<std::uint8_t>>(png), ImageFormat::Jpg, {0.5, 0.25}}, Rgba{}});

  Object box_a = make_box({0, 0, 0}, {1, 1, 1});
  box_a.material = red;
  const ObjectId a = d.insert_object_record(std::move(box_a));
  const ObjectId b = d.insert_object_record(make_box({2, 0, 0}, {3, 1, 1}));
  const ObjectId c = d.insert_object_record(make_box({5, 0, 0}, {6, 1, 1}));
  DocumentEdit::of(d).objects.at_mut(a).name = "first";
  DocumentEdit::of(d).objects.at_mut(a).tags = {{"Walls"}, {"Walls", "North"}};
  // Hides object 2, which stays in the manifest and in the roots with "hidden": true.
  DocumentEdit::of(d).hidden_objects.insert(c);

  // A group holding b, and a definition holding one object, placed by a world instance.
  const GroupId g =
      d.insert_group_record(GroupRecord{{b}, std::string("grp"), {{"Walls"}}, std::nullopt, std::nullopt, false});
  // The link is held on both sides, in the group's member list and in the object's placement, and
  // the two must agree. Being grouped is also what keeps object 1 out of the roots.
  DocumentEdit::of(d).objects.at_mut(b).placement = WorldPlacement{g};
  // The definition and its object each name the other, so the definition goes in empty, the object
  // is inserted with the definition's id, and the member list is filled in last.
  const ComponentId def = d.insert_component_record(ComponentDef{{}, std::string("chair"), false});
  const ObjectId part = d.insert_object_record(make_box({0, 0, 0}, {0.5, 0.5, 0.5}), DefPlacement{def, std::nullopt});
  DocumentEdit::of(d).components.at_mut(def).members = {part};
  // A shift of 10 along x. It is saved as twelve numbers, three rows of four, so the 10 lands at
  // index 3.
  Transform pose = Transform::translation({10, 0, 0});
  const InstanceId inst = d.insert_instance_record(
      InstanceRecord{std::string("chair 1"), {}, def, pose, std::nullopt, std::nullopt, false});
  DocumentEdit::of(d).hidden_instances.insert(inst);

  // Four segments close a unit square on the plane z = 0. None belongs to a curve, which leaves
  // the crafted cases free to add curve indices of their own.
  Sketch s = Sketch::on_plane(Plane{{0, 0, 1}, 0.0});
  (void)s.add_segment({0, 0, 0}, {1, 0, 0});
  (void)s.add_segment({1, 0, 0}, {1, 1, 0});
  (void)s.add_segment({1, 1, 0}, {0, 1, 0});
  (void)s.add_segment({0, 1, 0}, {0, 0, 0});
  d.insert_sketch_record(std::move(s));

  // Guide 0 has to be the line and not the point, because a crafted case removes its "dir" and
  // expects the complaint about a line.
  d.insert_guide_record(GuideRecord{GuideLine{{0, 0, 0}, {0, 0, 1}}, false});
  d.insert_guide_record(GuideRecord{GuidePoint{{1, 2, 3}}, false});
  // The parent tag is registered first, so tags[0] is Walls and tags[1] is the hidden Walls/North.
  d.register_tag({"Walls"}, false);
  d.register_tag({"Walls", "North"}, true);

  // One anchor is tied to object a and the other to nothing, so both the written and the omitted
  // "node" key are covered.
  d.insert_annotation_record(AnnotationRecord{LinearDimension{Anchor{{0, 0, 0}, NodeId{a}},
                                                              Anchor{{1, 0, 0}, std::nullopt},
                                                              {0, -1, 0},
                                                              Plane{{0, 0, 1}, 0.0},
                                                              std::nullopt},
                                              false, false});
  d.insert_annotation_record(
      AnnotationRecord{LeaderNote{Anchor{{0, 0, 1}, NodeId{g}}, {1, 1, 1}, "note"}, false, false});

  DocumentEdit::of(d).camera = CameraState{{5, 5, 5}, {0, 0, 0}, {0, 0, 1}, 40.0, Projection::Parallel};
  // The tiny z of the origin checks that small numbers survive the trip through text exactly,
  // neither rounded to zero nor cut short.
  DocumentEdit::of(d).axes = AxesFrame{{0, 0, 1e-12}, {1, 0, 0}, {0, 1, 0}};
  DocumentEdit::of(d).section_plane = SectionPlane{{0, 0, 0.5}, {0, 0, 1}, true};
  // "b" is set before "a" on purpose: the manifest must list the keys sorted, not in the order
  // they were set.
  d.apply_attr_set(AttrTarget::document(), "app", "b", AttrValue(2.5));
  d.apply_attr_set(AttrTarget::document(), "app", "a", AttrValue(std::int64_t{-3}));
  // A list of mixed values with a null at its end, on an object rather than on the document, so
  // nested attribute values go through the round trip too.
  d.apply_attr_set(AttrTarget::of(a), "ns", "list",
                   AttrValue(AttrValue::Array{AttrValue(true), AttrValue("x"), AttrValue()}));
  d.apply_attr_set(AttrTarget::of(TagPath{"Walls"}), "ns", "k", AttrValue("v"));

  // Scenes take their sids from the same counter as the other records. Being last to take one, the
  // second scene holds the highest sid, which the round trip test uses to check where the counter
  // resumes.
  Scene sc;
  sc.sid = d.take_sid();
  // The blanks at both ends are part of the name and must come back untrimmed.
  sc.name = " Front ";
  // Scenes refer to nodes by stable id, not by the dense id used elsewhere in the manifest.
  sc.hidden_nodes = std::set<std::uint64_t>{*d.sid_of(c)};
  // An empty set is not the same as an unset one: this scene records that no tag is hidden and
  // writes [], while a scene that records nothing about tags leaves the key out.
  sc.hidden_tags = std::set<std::uint64_t>{};
  // Likewise, recording that there is no section writes null, which differs from leaving the
  // section unrecorded.
  sc.section = SectionNone{};
  sc.display = DisplayFlags{true, false, true};
  DocumentEdit::of(d).scenes.push_back(sc);
  // Only sid and name are set, to check that each unset field is left out of the manifest.
  Scene bare;
  bare.sid = d.take_sid();
  bare.name = "Bare";
  DocumentEdit::of(d).scenes.push_back(bare);
  return d;
}

// Returns the manifest's text exactly as stored, so a test can compare it byte for byte or parse
// it.
std::string manifest_of(const Bytes& file) {
  auto z = ZipReader::open(file);
  EXPECT_TRUE(z);
  auto m = z->read("manifest.json");
  EXPECT_TRUE(m);
  return std::string(m->begin(), m->end());
}

// Pins the exact text of the smallest file: the required lists are written even when empty,
// optional sections are left out, the indent is two spaces and no newline ends the text. Any
// change to the writer's layout or to a version number shows up here.
TEST(Save, EmptyDocumentIsOnlyTheRequiredKeys) {
  const Bytes file = saved(Document{});
  EXPECT_EQ(ZipReader::open(file)->names(), std::vector<std::string>{"manifest.json"});
  EXPECT_EQ(
      manifest_of(file),
      "{\n  \"format_version\": 16,\n  \"geometry_version\": 6,\n  \"app\": \"zuv\",\n  \"app_version\": \"0.1.0\",\n"
      "  \"materials\": [],\n  \"objects\": [],\n  \"groups\": [],\n  \"components\": [],\n  \"instances\": [],\n"
      "  \"sketches\": [],\n  \"roots\": []\n}");
  auto back = load_document(file);
  ASSERT_TRUE(back) << back.error().message();
  EXPECT_EQ(saved(*back), file);
}

// Checks that equal documents give equal bytes, then has the system's unzip and zipinfo read the
// archive, so the container is not judged by this project's own reader alone.
TEST(Save, DeterministicAndAcceptedByUnzip) {
  const Document d = rich_document();
  const Bytes first = saved(d);
  EXPECT_EQ(saved(d), first);
  // A clone must save the same as its source, so nothing that differs between the two copies, such
  // as addresses in memory, may reach the file.
  EXPECT_EQ(saved(d.clone()), first);
  // The order of entries is fixed as well: the manifest, then geometry by object id, then textures
  // by material index. Materials 0 and 1 have no image and so no entry.
  EXPECT_EQ(ZipReader::open(first)->names(),
            (std::vector<std::string>{"manifest.json", "geometry/obj_0.bin", "geometry/obj_1.bin", "geometry/obj_2.bin",
                                      "geometry/obj_3.bin", "textures/tex_2.jpg"}));
  // The process id keeps test runs that go on at the same time from writing to the same file.
  const auto path = std::filesystem::temp_directory_path() / ("zuv_save_" + std::to_string(::getpid()) + ".zuv");
  // The stream is a temporary, so it is flushed and closed at the end of this statement, before
  // unzip opens the file.
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(first.data()), static_cast<std::streamsize>(first.size()));
  const std::string t = fixtures::shell_output("unzip -t '" + path.string() + "' 2>&1");
  EXPECT_NE(t.find("No errors detected"), std::string::npos) << t;
  const std::string v = fixtures::shell_output("zipinfo -v '" + path.string() + "' 2>&1");
  EXPECT_EQ(v.find("<exit"), std::string::npos) << v;
  // zipinfo -v describes each entry in turn, so counting these two phrases counts the entries that
  // are stored uncompressed and those that carry the fixed date. A real clock time in any entry
  // would break byte-identical saves.
  std::size_t stored = 0, dated = 0;
  // Each search starts one past the last hit, or the loop would find the same place forever. The
  // run of spaces has to match zipinfo's own column layout.
  for (std::size_t p = 0;
       (p = v.find("compression method:                             none (stored)", p)) != std::string::npos; ++p)
    ++stored;
  for (std::size_t p = 0; (p = v.find("1980 Jan 1 00:00:00", p)) != std::string::npos; ++p) ++dated;
  // Six entries: the manifest, four geometry buffers and one texture.
  EXPECT_EQ(stored, 6u) << v;
  EXPECT_EQ(dated, 6u) << v;
  std::filesystem::remove(path);
}

TEST(Save, ManifestCarriesTheDocument) {
  const Document d = rich_document();
  // The ordered type keeps keys as they stand in the file, so the dump of the attributes below
  // also checks their order.
  const OJ m = OJ::parse(manifest_of(saved(d)));
  EXPECT_EQ(m["objects"].size(), 4u);
  EXPECT_EQ(m["objects"][0]["name"], "first");
  EXPECT_EQ(m["objects"][0]["base_material"], 0);
  EXPECT_EQ(m["objects"][2]["hidden"], true);
  // "hidden" is written only when true. The test asks contains() because operator[] on a const
  // json value needs the key to exist.
  EXPECT_FALSE(m["objects"][1].contains("hidden"));
  EXPECT_EQ(m["objects"][3]["geometry"], "geometry/obj_3.bin") << "definition objects after world objects";
  EXPECT_EQ(m["materials"][2]["texture"]["asset"], "textures/tex_2.jpg");
  EXPECT_EQ(m["components"][0]["members"][0], (OJ{{"kind", "object"}, {"id", 3}}));
  EXPECT_EQ(m["instances"][0]["pose"], (OJ::array({1.0, 0.0, 0.0, 10.0, 0.0, 1.0, 0.0, 0.0, 0.0, 0.0, 1.0, 0.0})));
  // Roots hold just the nodes without a parent, objects first, then groups, then instances. Object
  // 1 is missing because group 0 holds it, and object 3 because the definition does.
  EXPECT_EQ(
      m["roots"],
      (OJ::parse(
          R"([{"kind":"object","id":0},{"kind":"object","id":2},{"kind":"group","id":0},{"kind":"instance","id":0}])")));
  // The sign bit is tested because -0.0 == 0.0 is true, so a plain comparison would not notice if
  // the sign were lost and the saved bytes changed.
  EXPECT_TRUE(std::signbit(m["sketches"][0]["plane"][3].get<double>())) << "a plane through the origin writes -0";
  EXPECT_EQ(m["axes"]["origin"][2], 1e-12);
  EXPECT_EQ(m["attrs"].dump(), R"({"app":{"a":-3,"b":2.5}})");
  EXPECT_EQ(m["scenes"][0]["section"], nullptr);
  EXPECT_EQ(m["scenes"][0]["hidden_tags"], OJ::array());
  EXPECT_EQ(m["scenes"][1].size(), 2u) << "a scene that records nothing writes only sid and name";
  EXPECT_EQ(m["annotations"][0]["a"]["node"], (OJ{{"kind", "object"}, {"id", 0}}));
  EXPECT_FALSE(m["annotations"][0]["b"].contains("node"));
  EXPECT_EQ(m["tags"][1]["hidden"], true);
}

// JSON has no way to write NaN, so one such number anywhere in the document has to fail the save
// instead of producing a file that can't be read back.
TEST(Save, RefusesNonFiniteNumbers) {
  Document d;
  DocumentEdit::of(d).camera = CameraState{{std::nan(""), 0, 0}, {0, 0, 0}, {0, 0, 1}, 35, Projection::Perspective};
  auto r = save_document(d);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), SaveError::NonFinite);
}

TEST(Save, RefusesAFileLargerThanAnOpenTakes) {
  // One 1 MiB image shown by 1,025 materials: a save writes it for each, 1,025 MiB in all, past
  // the 1024 MiB of a file that opens. Refused from the entries' sizes, before any is written.
  const auto image = std::make_shared<const std::vector<std::uint8_t>>(std::size_t{1} << 20, 0);
  Document d;
  for (int i = 0; i < 1025; ++i)
    d.insert_material_record(Material{"m", Texture{image, ImageFormat::Png, {1, 1}}, Rgba{}});
  // The shared image counts once per material, so 1 MiB in memory comes to 1,025 MiB on disk.
  EXPECT_EQ(saved_texture_bytes(d), std::uint64_t{1025} << 20);
  auto r = save_document(d);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), SaveError::TooLarge);
  // One message covers both limits. Here it is the size that trips it, as 1,025 textures are far
  // below 65,535 entries.
  EXPECT_EQ(error_message(r.error()), "document is too large for a .zuv file (over 65535 entries or 1024 MiB)");
}

TEST(Save, RefusesGeometryTheLoaderWouldRefuse) {
  // A box scaled in memory far enough that the planes the reader fits to its rings overflow: the
  // kernel held it, but its written form would not open again.
  struct Case {
    double factor;
    bool saves;
  };
  // The cases bracket the limit between 1e70 and 1e80 without pinning it. A change in how planes
  // are fitted may move the limit within that gap and the test still passes.
  const Case cases[] = {{1.0, true}, {1e15, true}, {1e70, true}, {1e80, false}, {1e300, false}};
  for (const Case& c : cases) {
    Document d;
    Object box = make_box({0, 0, 0}, {2, 1, 0.5});
    // The transform itself succeeds even at 1e300, where the largest coordinate, 2e300, is still a
    // finite double. The refusal must therefore come from the save.
    ASSERT_TRUE(box.apply_transform(Transform::diagonal(c.factor, c.factor, c.factor)));
    // An ordinary box goes in first, so the save has to look beyond the first solid to find the
    // bad one.
    d.insert_object_record(make_box({5, 0, 0}, {6, 1, 1}));
    d.insert_object_record(std::move(box));
    auto file = save_document(d);
    // This must stop the test on a mismatch, because the lines below use either the error or the
    // value of the result.
    ASSERT_EQ(file.has_value(), c.saves) << c.factor;
    if (!c.saves) {
      EXPECT_EQ(file.error(), SaveError::UnreadableGeometry);
      EXPECT_EQ(error_message(file.error()), "document holds a solid whose saved geometry would not open again");
      continue;
    }
    auto back = load_document(*file);
    ASSERT_TRUE(back) << c.factor << ": " << back.error().message();
    EXPECT_EQ(back->stores().objects.size(), 2u);
  }
}

TEST(Save, EntryCountIsWhatTheContainerHolds) {
  // World, grouped, hidden, definition objects and a textured material each take an entry; a
  // deleted object takes none.
  Document d = rich_document();
  const ObjectId gone = d.insert_object_record(make_box({9, 9, 9}, {10, 10, 10}));
  // Deleting only sets a flag: the record stays in the store, so a count of the store's records
  // would be one too high.
  DocumentEdit::of(d).objects.at_mut(gone).deleted = true;
  const Bytes file = saved(d);
  EXPECT_EQ(saved_entry_count(d), ZipReader::open(file)->names().size());
  EXPECT_EQ(saved_entry_count(d), 6u);  // manifest, four objects, one texture
  EXPECT_EQ(saved_entry_count(Document{}), 1u);
}

// The count a document keeps is brought forward by what changed since: objects added across many
// chunks, deleted and brought back, a textured material added, and an earlier state (with the count
// it kept) put back, each agree with a count of the whole stores.
TEST(Save, AKeptEntryCountFollowsTheEditsSince) {
  // Counts from scratch by dropping the kept count first. It does so on a copy, so d keeps its own
  // count and the next call on d still exercises the path that brings it forward.
  const auto whole = [](const Document& doc) {
    const Document copy = doc;
    copy.keep_entry_count(nullptr);
    return saved_entry_count(copy);
  };
  Document d = rich_document();
  ASSERT_EQ(saved_entry_count(d), 6u);
  // The count above left its result on the document; without one, the calls below would just count
  // everything again and prove nothing.
  ASSERT_NE(d.kept_entry_count(), nullptr);
  const Document earlier = d;
  std::vector<ObjectId> added;
  for (int i = 0; i < 200; ++i) added.push_back(d.insert_object_record(make_box({0, 0, 2.0 + i}, {1, 1, 3.0 + i})));
  EXPECT_EQ(saved_entry_count(d), 206u);
  // Indices 0, 3, ... 198 are deleted, which is 67 of the 200.
  for (std::size_t i = 0; i < added.size(); i += 3) DocumentEdit::of(d).objects.at_mut(added[i]).deleted = true;
  EXPECT_EQ(saved_entry_count(d), whole(d));
  // Index 3 is a multiple of three, so it was among the deleted and coming back adds one entry.
  DocumentEdit::of(d).objects.at_mut(added[3]).deleted = false;
  d.insert_material_record(Material{
      "tile",
      Texture{
          std::make_shared<const std::vector<std::uint8_t>>(std::vector<std::uint8_t>{1}), ImageFormat::Png, {1, 1}},
      Rgba{}});
  EXPECT_EQ(saved_entry_count(d), whole(d));
  // 6 at the start, plus 200 added, less 67 deleted, plus 1 brought back, plus 1 texture: 141.
  EXPECT_EQ(saved_entry_count(d), 6u + 200 - 67 + 1 + 1);
  // The kept count goes back together with the stores. Had the later one stayed, the next line
  // would see 141 or a wrong difference from it.
  d = earlier;
  EXPECT_EQ(saved_entry_count(d), 6u);
}

// Byte equality covers whatever the manifest and geometry carry. The checks after it look at the
// loaded document itself, such as an empty history and the sid counter.
TEST(Load, OpenThenSaveIsByteIdentical) {
  const Document rich = rich_document();
  ASSERT_TRUE(rich.validate()) << rich.validate().error();
  const Bytes first = saved(rich);
  auto back = load_document(first);
  ASSERT_TRUE(back) << back.error().message();
  EXPECT_TRUE(back->validate()) << back->validate().error();
  EXPECT_EQ(saved(*back), first);
  EXPECT_EQ(back->stores().undo_stack.size(), 0u);
  EXPECT_EQ(back->stores().redo_stack.size(), 0u);
  EXPECT_EQ(back->stores().scenes.size(), 2u);
  EXPECT_EQ(back->stores().scenes[0].name, " Front ");
  EXPECT_TRUE(std::holds_alternative<SectionNone>(back->stores().scenes[0].section));
  // The counter resumes one past the highest sid in the file, which the last scene holds, so new
  // records can't reuse a sid.
  EXPECT_EQ(back->next_sid(), back->stores().scenes[1].sid + 1);
  EXPECT_EQ(back->stores().tags.size(), 2u);
  EXPECT_EQ(back->stores().hidden_objects.size(), 1u);
  EXPECT_EQ(back->stores().hidden_instances.size(), 1u);
  std::size_t in_def = 0;
  // Only the definition's object is outside the world; the grouped one still counts as in the
  // world.
  for (const auto& [k, r] : back->stores().objects) in_def += !r.in_world();
  EXPECT_EQ(in_def, 1u);
  for (const auto& [k, inst] : back->stores().instances) EXPECT_FALSE(inst.owner.has_value());
}

/// A file of several megabytes: 8,000 boxes in a row.
Document many_boxes() {
  Document many;
  // Box i spans 2i to 2i + 1 along x, leaving a gap of 1 so that neighbours never touch.
  for (int i = 0; i < 8000; ++i) many.insert_object_record(make_box({2.0 * i, 0, 0}, {2.0 * i + 1, 1, 1}));
  return many;
}

// Bytes handed over to the open: the solids are decoded from the bytes where they lie, the
// bytes given back a stretch at a time as their solids are made (a file of several stretches),
// and an archive whose entries the plain walk does not find (a byte after its end) has its
// geometry copied instead. Either way the document is the one the file holds.
TEST(Load, HandedOverBytesOpenInPlaceOrAsCopies) {
  const Document many = many_boxes();
  for (const Bytes& file : {saved(rich_document()), saved(many)}) {
    Bytes trailing = file;
    // One stray byte after the archive's end is enough to send the open down the copying path,
    // with the content unchanged.
    trailing.push_back('x');
    for (const bool in_place : {true, false}) {
      auto raw = decode_document_raw(FileBytes::copy_of(in_place ? file : trailing));
      ASSERT_TRUE(raw) << raw.error().message();
      // In place, each object has a start offset into the bytes and there are no chunks; when
      // copied, it is the other way round. Checking both proves that the intended path ran, as the
      // resulting document would look the same.
      EXPECT_EQ(raw->geometry_start.size(), in_place ? raw->object_names.size() : 0u);
      EXPECT_EQ(raw->geometry_chunks.empty(), in_place);
      auto back = rebuild_document(*raw);
      ASSERT_TRUE(back) << back.error().message();
      // Compared with the file as saved, without the stray byte. The comparison sits inside
      // EXPECT_TRUE so that a failure doesn't print megabytes of bytes.
      EXPECT_TRUE(saved(*back) == file) << in_place;
    }
  }
  EXPECT_GT(saved(many).size(), 2 * MappedBytes::kHugePageBytes);  // over two huge pages
}

// A zip's end record is its last piece, so any shorter prefix, including the empty one, lacks part
// of it. Each must give an error, not a crash or a partial document.
TEST(Load, EveryTruncatedPrefixFailsCleanly) {
  const Bytes file = saved(rich_document());
  for (std::size_t n = 0; n < file.size(); ++n) {
    auto r = load_document(std::span(file.data(), n));
    ASSERT_FALSE(r) << n;
  }
}

// ---- crafted files -------------------------------------------------------------------------

struct Parts {
  // Kept as a tree so that cases can edit single keys. In the crafted table, null means that no
  // manifest entry is packed at all.
  OJ manifest;
  std::vector<std::pair<std::string, Bytes>> entries;  // everything but the manifest
};

// Takes a saved file apart. The entries keep their order in the archive, so entries[0] is the
// geometry of object 0.
Parts parts_of(const Bytes& file) {
  auto z = ZipReader::open(file);
  Parts p;
  for (const std::string& name : z->names()) {
    if (name == "manifest.json")
      p.manifest = OJ::parse(manifest_of(file));
    else
      p.entries.emplace_back(name, z->read(name).value());
  }
  return p;
}

// The writer computes fresh checksums for whatever it is given, so an edited entry passes the
// container's checks and its fault is found by the later stage it was made for.
Bytes pack(const std::string& manifest_text, const std::vector<std::pair<std::string, Bytes>>& entries) {
  ZipWriter w;
  w.add("manifest.json", std::span(reinterpret_cast<const std::uint8_t*>(manifest_text.data()), manifest_text.size()));
  for (const auto& [name, bytes] : entries) w.add(name, bytes);
  return std::move(w).finish();
}

Bytes pack(const Parts& p) { return pack(p.manifest.dump(2), p.entries); }

// Turns success into a marker text, so a table of expected strings can hold both outcomes.
std::string load_message(const Bytes& file) {
  auto r = load_document(file);
  return r ? std::string("<loaded>") : r.error().message();
}

// A large file has its manifest read while its directory is read: a manifest fault, or one whose
// bytes miss their CRC, is reported as in a small file holding the same manifest alone.
TEST(Load, LargeFileReportsManifestFaultsAsASmallOne) {
  const Parts p = parts_of(saved(many_boxes()));
  const std::string text = p.manifest.dump(2);
  for (const std::string& manifest :
       {text.substr(0, text.size() / 2), text + "x", std::string("{\"format_version\": 99}")}) {
    // The small file lacks all the geometry its manifest may name. The messages can match only
    // because manifest faults are reported before entries are looked up.
    const Bytes large = pack(manifest, p.entries), small = pack(manifest, {});
    // Guards the premise: a file under 1 MiB might not be read the way a large one is.
    ASSERT_GT(large.size(), std::size_t{1} << 20);
    EXPECT_EQ(load_message(large), load_message(small));
    EXPECT_NE(load_message(large), "<loaded>");
  }
  Bytes large = pack(text, p.entries), small = pack(text, {});
  for (Bytes* file : {&large, &small}) {
    // The located span points into the file's own bytes, so the difference of the two pointers is
    // the entry's offset. One bit is then flipped 100 bytes into the manifest, leaving the stored
    // CRC as it was.
    const auto at = ZipReader::locate(*file, "manifest.json");
    ASSERT_TRUE(at);
    (*file)[static_cast<std::size_t>(at->data() - file->data()) + 100] ^= 1;
  }
  // An entry that fails its checksum is reported as missing, not as malformed JSON, whatever the
  // size of the file.
  EXPECT_EQ(load_message(large), "missing container entry: manifest.json");
  EXPECT_EQ(load_message(small), "missing container entry: manifest.json");
}

struct Crafted {
  const char* what;
  // Changes a private copy of the parts, so cases don't affect one another.
  std::function<void(Parts&)> edit;
  std::string message;  // exact, or a prefix when it ends in '~'
};

TEST(Load, CraftedFilesHitEachStageFirstError) {
  // Every case starts from the same valid file and, as a rule, breaks one thing. Where a case
  // breaks two, the expected message shows which stage runs first.
  const Parts base = parts_of(saved(rich_document()));
  const std::uint64_t max64 = std::numeric_limits<std::uint64_t>::max();
  const Crafted cases[] = {
      {"valid", [](Parts&) {}, "<loaded>"},
      {"extra keys everywhere",
       [](Parts& p) {
         // Unknown keys, at the top or inside a record, are ignored and do not stop the load.
         p.manifest["zzz"] = OJ{{"x", OJ::array({1, 2})}};
         p.manifest["objects"][0]["extra"] = 5;
       },
       "<loaded>"},
      {"no manifest entry", [](Parts& p) { p.manifest = nullptr; }, "missing container entry: manifest.json"},
      {"manifest is an empty array", [](Parts& p) { p.manifest = OJ::array(); },
       "malformed manifest: invalid length 0, expected struct Manifest with 20 elements~"},
      {"manifest is a number", [](Parts& p) { p.manifest = 5; },
       "malformed manifest: invalid type: integer `5`, expected struct Manifest~"},
      {"missing roots", [](Parts& p) { p.manifest.erase("roots"); }, "malformed manifest: missing field `roots`~"},
      {"id -1", [](Parts& p) { p.manifest["objects"][0]["id"] = -1; },
       "malformed manifest: invalid value: integer `-1`, expected u32~"},
      {"colour channel 256", [](Parts& p) { p.manifest["materials"][0]["color"][3] = 256; },
       "malformed manifest: invalid value: integer `256`, expected u8~"},
      {"pose of 11", [](Parts& p) { p.manifest["instances"][0]["pose"].erase(11); },
       "malformed manifest: invalid length 11, expected an array of length 12~"},
      {"member neither form", [](Parts& p) { p.manifest["components"][0]["members"][0] = "3"; },
       "malformed manifest: data did not match any variant of untagged enum MemberDto~"},
      {"version 17", [](Parts& p) { p.manifest["format_version"] = 17; },
       "manifest format version 17 is not supported (this build reads 16)"},
      {"version 0", [](Parts& p) { p.manifest["format_version"] = 0; },
       "manifest format version 0 is not supported (this build reads 16)"},
      {"texture format and dangling member",
       [](Parts& p) {
         // Two faults at once: the texture format must be reported ahead of the group member that
         // doesn't exist.
         p.manifest["materials"][2]["texture"]["format"] = "gif";
         p.manifest["groups"][0]["members"][0]["id"] = 40;
       },
       "malformed manifest: unknown texture format 'gif'"},
      {"texture entry missing", [](Parts& p) { p.manifest["materials"][2]["texture"]["asset"] = "textures/none.png"; },
       "missing container entry: textures/none.png"},
      {"geometry entry missing",
       [](Parts& p) {
         // Again two faults: missing geometry is reported before the dangling member 40, so
         // entries are looked up before references are resolved.
         p.manifest["objects"][1]["geometry"] = "geometry/obj_9.bin";
         p.manifest["groups"][0]["members"][0]["id"] = 40;
       },
       "missing container entry: geometry/obj_9.bin"},
      {"sketch normal",
       [](Parts& p) {
         // A normal of length 2 is refused and not scaled down to unit length.
         p.manifest["sketches"][0]["plane"] = OJ::array({0, 0, 2, 0});
       },
       "malformed manifest: sketch 0 has degenerate plane normal"},
      {"sketch curve not dense", [](Parts& p) { p.manifest["sketches"][0]["edges"][0]["curve"] = 1; },
       "malformed manifest: sketch 0 edge 0 curve index 1 is not dense in first appearance order (next unseen index is "
       "0)"},
      {"sketch curve radius",
       [](Parts& p) {
         // Index 0 on the first edge satisfies the dense numbering rule, so the load gets as far
         // as the radius check.
         p.manifest["sketches"][0]["edges"][0]["curve"] = 0;
         p.manifest["sketches"][0]["curves"] = OJ::parse(R"([{"id":0,"center":[0,0,0],"radius":1e-9}])");
       },
       "malformed manifest: sketch 0 curve 0 has degenerate radius 0.000000001"},
      {"guide line without dir", [](Parts& p) { p.manifest["guides"][0].erase("dir"); },
       "malformed manifest: guide 0 is a line but has no direction"},
      {"linear without plane", [](Parts& p) { p.manifest["annotations"][0].erase("plane"); },
       "malformed manifest: annotation 0 (linear) is missing 'plane'"},
      {"group member out of range", [](Parts& p) { p.manifest["groups"][0]["members"][0]["id"] = 40; },
       "dangling reference: group 0 member object id 40 out of range"},
      {"group member kind", [](Parts& p) { p.manifest["groups"][0]["members"][0]["kind"] = "component"; },
       "malformed manifest: unknown node kind 'component'"},
      {"instance def", [](Parts& p) { p.manifest["instances"][0]["def"] = 3; },
       "dangling reference: instance 0 def id 3 out of range"},
      {"axes",
       [](Parts& p) {
         // y now equals x: both have unit length, so it is the right angle between them that
         // fails.
         p.manifest["axes"]["y"] = OJ::array({1, 0, 0});
       },
       "malformed manifest: axes: axes frame's x/y directions are not unit length and mutually perpendicular"},
      {"camera projection", [](Parts& p) { p.manifest["camera"]["projection"] = "fisheye"; },
       "malformed manifest: camera has unknown projection 'fisheye'"},
      {"section normal",
       [](Parts& p) {
         p.manifest["section_plane"]["normal"] = OJ::array({0, 0, 1.00001});
       },
       "malformed manifest: section_plane normal must be unit length and finite"},
      {"blank scene name", [](Parts& p) { p.manifest["scenes"][1]["name"] = " \t\u00a0"; },
       "malformed manifest: scene ~"},
      {"bare member at v16", [](Parts& p) { p.manifest["components"][0]["members"][0] = 3; },
       "malformed manifest: component 0 carries a bare-integer member at format v16 (v15+ members are NodeRefs)"},
      {"missing sid", [](Parts& p) { p.manifest["objects"][1].erase("sid"); },
       "malformed manifest: object 1 is missing its sid (required at v14+)"},
      {"duplicate sid", [](Parts& p) { p.manifest["objects"][0]["sid"] = p.manifest["materials"][1]["sid"]; },
       "malformed manifest: duplicate sid ~"},
      {"duplicate tag path", [](Parts& p) { p.manifest["tags"][1]["path"] = OJ::array({"Walls"}); },
       "malformed manifest: duplicate tag path at tags[1]: [\"Walls\"]"},
      {"empty attribute namespace",
       [](Parts& p) {
         p.manifest["objects"][1]["attrs"] = OJ{{"", OJ{{"k", 1}}}};
       },
       "malformed manifest: object 1: empty attribute namespace"},
      {"attribute too large",
       [](Parts& p) {
         // This is 2^64 - 1, too big for a signed 64-bit integer, and a double would round it to
         // 2^64. It is refused because neither form holds it exactly.
         p.manifest["objects"][1]["attrs"] = OJ{{"n", OJ{{"k", 18446744073709551615ull}}}};
       },
       "malformed manifest: object 1: attribute 'n':'k': attribute number is too large to store exactly"},
      {"corrupt geometry", [](Parts& p) { p.entries[0].second[0] = 'X'; },
       "geometry buffer corrupt at byte 0: bad magic (not ZUVG)"},
      {"object in a group and a definition",
       [](Parts& p) {
         // Object 3 already belongs to the definition, so listing it in a world group gives it a
         // place in both trees.
         p.manifest["groups"][0]["members"].push_back(OJ{{"kind", "object"}, {"id", 3}});
       },
       "malformed manifest: object dense id 3 is listed in a group outside its definition subtree"},
      {"instance inside its own definition",
       [](Parts& p) {
         // Instance 0 places definition 0, so making it a member there has the definition contain
         // itself. The owner is set to match, to keep the check of declared owners from being the
         // one that fails.
         p.manifest["components"][0]["members"].push_back(OJ{{"kind", "instance"}, {"id", 0}});
         p.manifest["instances"][0]["owner"] = 0;
       },
       "malformed manifest: instance dense id 0 creates a component cycle"},
      {"declared owner without tree position",
       [](Parts& p) {
         // The new group is listed by nothing, so its position gives no owner while it claims
         // definition 0. Sid 900 is not in use, which keeps the duplicate sid check out of the
         // way.
         p.manifest["groups"].push_back(OJ{{"id", 1}, {"sid", 900}, {"members", OJ::array()}, {"owner", 0}});
       },
       "malformed manifest: group dense id 1 declares owner Some(0) but its tree position derives None"},
      {"duplicate scene name", [](Parts& p) { p.manifest["scenes"][1]["name"] = " Front "; },
       "malformed manifest: duplicate scene name ' Front '"},
      {"scene sid of an entity", [](Parts& p) { p.manifest["scenes"][1]["sid"] = p.manifest["objects"][0]["sid"]; },
       "malformed manifest: duplicate stable id ~"},
      {"scene hides unknown node", [](Parts& p) { p.manifest["scenes"][0]["hidden_nodes"] = OJ::array({999}); },
       "dangling reference: scene ' Front ' hides unknown node sid 999"},
      // Mends: a node with several parents, a cycle of world groups, a sid that would wrap the counter.
      {"object in two groups",
       [](Parts& p) {
         // Object 1 is already a member of group 0, so a second group listing it gives it two
         // parents.
         p.manifest["groups"].push_back(
             OJ{{"id", 1}, {"sid", 900}, {"members", OJ::array({OJ{{"kind", "object"}, {"id", 1}}})}});
       },
       "malformed manifest: object dense id 1 is listed by more than one group"},
      {"cycle of world groups",
       [](Parts& p) {
         // Groups 1 and 2 list each other and neither is a root, so a walk down from the roots
         // would never meet them. The message names the lower id.
         p.manifest["groups"].push_back(
             OJ{{"id", 1}, {"sid", 900}, {"members", OJ::array({OJ{{"kind", "group"}, {"id", 2}}})}});
         p.manifest["groups"].push_back(
             OJ{{"id", 2}, {"sid", 901}, {"members", OJ::array({OJ{{"kind", "group"}, {"id", 1}}})}});
       },
       "malformed manifest: group dense id 1 is part of a cycle of groups"},
      {"group listing itself",
       [](Parts& p) {
         p.manifest["groups"].push_back(
             OJ{{"id", 1}, {"sid", 900}, {"members", OJ::array({OJ{{"kind", "group"}, {"id", 1}}})}});
       },
       "malformed manifest: group dense id 1 is part of a cycle of groups"},
      {"largest sid", [max64](Parts& p) { p.manifest["guides"][0]["sid"] = max64; },
       "malformed manifest: guide 0 carries sid 18446744073709551615, which leaves no next stable id"},
      {"largest scene sid", [max64](Parts& p) { p.manifest["scenes"][1]["sid"] = max64; },
       "malformed manifest: scene 'Bare' carries sid 18446744073709551615, which leaves no next stable id"},
  };
  for (const Crafted& c : cases) {
    Parts p = base;
    c.edit(p);
    // A null manifest must be packed as no entry at all. Passed to pack, it would become an entry
    // with the text "null" and fail with a different message.
    const Bytes file = p.manifest.is_null() ? [&] {
      ZipWriter w;
      for (const auto& [name, bytes] : p.entries) w.add(name, bytes);
      return std::move(w).finish();
    }()
                                            : pack(p);
    const std::string got = load_message(file);
    // A trailing '~' is cut off and the rest compared as a prefix: rfind with position 0 can match
    // only at the start, so 0 means "starts with". It suits messages whose tail holds a position
    // or a sid.
    if (!c.message.empty() && c.message.back() == '~')
      EXPECT_EQ(got.rfind(c.message.substr(0, c.message.size() - 1), 0), 0u) << c.what << ": " << got;
    else
      EXPECT_EQ(got, c.message) << c.what;
  }
}

TEST(Load, DuplicateKeyAndNotAContainer) {
  EXPECT_EQ(load_message(Bytes{}), "not a readable .zuv container");
  const std::string text = "this is text";
  EXPECT_EQ(load_message(Bytes(text.begin(), text.end())), "not a readable .zuv container");
  // Written as raw text because a json object can't hold the same key twice; building it as a tree
  // would lose the duplicate.
  const std::string dup = R"({"format_version":16,"geometry_version":6,"app":"zuv","app_version":"0.1.0","materials":[],
    "objects":[],"objects":[],"groups":[],"components":[],"instances":[],"sketches":[],"roots":[]})";
  EXPECT_EQ(load_message(pack(dup, {})).rfind("malformed manifest: duplicate field `objects`", 0), 0u);
  // The manifest may also be an array with its fields in order: four header values and seven
  // lists. These 11 are enough, and the optional fields after them may be left off.
  const std::string positional = R"([13, 6, "zuv", "0.1.0", [], [], [], [], [], [], []])";
  EXPECT_EQ(load_message(pack(positional, {})), "<loaded>");
  // One list fewer leaves 10 values, so the required roots are missing.
  const std::string short_positional = R"([13, 6, "zuv", "0.1.0", [], [], [], [], [], []])";
  EXPECT_EQ(load_message(pack(short_positional, {}))
                .rfind("malformed manifest: invalid length 10, expected struct Manifest with 20 elements", 0),
            0u);
}

// The manifest is read record by record as it is parsed; the result and the first error must be
// those of reading the whole parsed tree, with a fault of the JSON text ahead of any other.
TEST(Load, ManifestReadAsParsedMatchesTheWholeTree) {
  // The reference to compare with: parse the whole text first, so that JSON faults win, and only
  // then read the fields from the tree.
  auto whole = [](const std::string& text) -> std::expected<Manifest, std::string> {
    auto tree = parse_json_strict(text);
    if (!tree) return std::unexpected(tree.error());
    return read_manifest(*tree, text);
  };
  const std::string base = manifest_of(saved(rich_document()));
  // Changes only the first match. A pattern that isn't found is a test failure, since the
  // unchanged text would otherwise pass without testing anything.
  auto replaced = [&](std::string_view from, std::string_view to) {
    std::string t = base;
    const std::size_t at = t.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return at == std::string::npos ? t : t.replace(at, from.size(), to);
  };
  // 200 arrays inside one another. One case wraps them in four more, making 204, so the two
  // readers are compared on nesting depth at more than one level.
  const std::string deep = std::string(200, '[') + std::string(200, ']');
  // No expected results are listed: whatever the whole-tree reader gives, value or error text, is
  // the right answer for each case.
  const std::pair<const char*, std::string> cases[] = {
      {"as saved", base},
      {"a bad entry, then bad JSON at the end", replaced("\"id\": 0", "\"id\": -1") + "x"},
      {"a bad entry, then a number out of range", replaced("\"roots\": [", "\"roots\": [1e999, ")},
      {"a repeated list", replaced("\"roots\":", "\"groups\": [], \"roots\":")},
      {"a list that is no list", replaced("\"objects\": [", "\"objects\": {\"a\": [")},
      {"an unknown key with deep nesting", replaced("\"roots\":", "\"zzz\": " + deep + ", \"roots\":")},
      {"an unknown key nested too deep", replaced("\"roots\":", "\"zzz\": [[[[" + deep + "]]]], \"roots\":")},
      {"an entry nested too deep", replaced("\"roots\": [", "\"roots\": [" + deep + ",")},
      {"a missing field", replaced("\"app\":", "\"ap\":")},
      {"positional", R"([13, 6, "zuv", "0.1.0", [], [], [], [], [], [], [{"kind": "object", "id": 4}]])"},
      {"positional too long, a bad field first",
       R"([-1, 6, "zuv", "0.1.0", [], [], [], [], [], [], [], [], [], [], null, null, [], {}, null, [], 1])"},
      {"a number", "5"},
      {"nothing", ""},
      {"an empty object", "{}"},
  };
  for (const auto& [what, text] : cases) EXPECT_EQ(read_manifest_text(text), whole(text)) << what;
  // Every cut and some stray characters across the text.
  for (std::size_t n = 0; n < base.size(); n += 7) {
    const std::string cut = base.substr(0, n);
    ASSERT_EQ(read_manifest_text(cut), whole(cut)) << "cut at " << n;
    // The strays upset the parser in different ways: a quote swaps what is inside and outside
    // strings, a closing bracket ends a list or record early, and the last two open one that is
    // never closed.
    for (const char* stray : {"x", "\"", "]", "}", "-", "[1,", "{\"id\":"}) {
      const std::string t = std::string(base).insert(n, stray);
      ASSERT_EQ(read_manifest_text(t), whole(t)) << stray << " at " << n;
    }
  }
}

TEST(Load, OldVersionsHandOutStableIdsInOrder) {
  // Version 13: no sids; tags first (an empty path is dropped), then materials, objects, ...
  Parts p = parts_of(saved(rich_document()));
  // Built from nothing instead of by editing the saved manifest, so that no sid is left anywhere
  // in it.
  OJ m = OJ::object();
  m["format_version"] = 13;
  m["geometry_version"] = 6;
  m["app"] = "zuv";
  m["app_version"] = "0.1.0";
  m["materials"] = OJ::parse(R"([{"id":0,"name":"m","color":[1,2,3,4]}])");
  m["objects"] = OJ::parse(R"([{"id":0,"geometry":"geometry/obj_0.bin"}])");
  m["groups"] = OJ::array();
  m["components"] = OJ::array();
  m["instances"] = OJ::array();
  m["sketches"] = OJ::array();
  m["roots"] = OJ::parse(R"([{"kind":"object","id":0}])");
  // The empty path comes first on purpose: it is dropped without using up a number, so tag A still
  // gets sid 0.
  m["tags"] = OJ::parse(R"([{"path":[]},{"path":["A"]}])");
  auto doc = load_document(pack(m.dump(), {p.entries[0]}));
  ASSERT_TRUE(doc) << doc.error().message();
  // Numbers run on across the kinds: tag A gets 0, the material 1 and the object 2, which leaves 3
  // as the next. The order must stay fixed, or opening the same old file would give its records
  // other ids.
  EXPECT_EQ(doc->sid_of(TagPath{"A"}), 0u);
  EXPECT_EQ(doc->sid_of(doc->stores().materials.key_list()[0]), 1u);
  EXPECT_EQ(doc->sid_of(doc->stores().objects.key_list()[0]), 2u);
  EXPECT_EQ(doc->next_sid(), 3u);
  EXPECT_EQ(doc->stores().tags.size(), 1u);
  // The same with a sid is refused at version 13.
  m["objects"][0]["sid"] = 5;
  EXPECT_EQ(load_message(pack(m.dump(), {p.entries[0]})),
            "malformed manifest: object 0 carries a sid in a v13 manifest (introduced at v14)");
}

}  // namespace
}  // namespace zuv::kernel
