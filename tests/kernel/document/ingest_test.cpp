// Ingestion of import scenes: the refusals, the records built, and the one undoable action.
#include <gtest/gtest.h>

#include "kernel/doc_helpers.hpp"
#include "kernel/document/document.hpp"
#include "kernel/document/ingest.hpp"
#include "kernel/serialize/save.hpp"
#include "kernel/solid_helpers.hpp"

namespace zuv::kernel {
namespace {

using import::DefRecipe;
using import::GroupNode;
using import::ImportNode;
using import::ImportScene;
using import::InstanceNode;
using import::MeshRecipe;

// Small builders make import scenes in memory, and each test moves one into ingest, then checks
// the report, the document's stores and the undo stack. Materials and definitions are referred to
// by their index in the scene's own lists, so the order in which a test pushes them matters. A
// scene is used up by the call, so whatever a test needs from it is read beforehand. An ingestion
// either is refused as a whole or records one undo entry, leaving out and reporting the single
// parts it cannot build.
MeshRecipe cube_mesh(std::string name, double x = 0) {
  MeshRecipe m;
  m.name = std::move(name);
  m.positions = testing::box_points({x, 0, 0}, {x + 1, 1, 1});
  m.faces = testing::box_faces();
  // One entry for each of the box's six faces; a test paints a single face by overwriting its
  // entry with a material index.
  m.face_materials.assign(6, import::kNoMaterial);
  return m;
}

MeshRecipe broken_mesh() {
  MeshRecipe m = cube_mesh("broken");
  // Two corners cannot bound an area, so building this mesh fails at face 0, the index that the
  // skip reason is later compared with.
  m.faces[0] = {0, 1};
  return m;
}

// The definition is a plain index and is not checked here, so it may point to one that is pushed
// later, as the chain below does.
ImportNode instance_of(std::size_t def, Transform t = Transform::identity()) {
  InstanceNode i;
  i.definition = def;
  i.transform = t;
  return ImportNode{i};
}

// The number of records and entries an ingestion could have added.
struct Counts {
  // These are sizes of the stores, not of the lists of visible ids. A record that was added and
  // then only flagged deleted would still raise them, so equal counts show more than an empty id
  // list could.
  std::size_t objects, groups, components, instances, materials, guides, undo;
  friend bool operator==(const Counts&, const Counts&) = default;
};
Counts counts(const Document& d) {
  return {d.stores().objects.size(),   d.stores().groups.size(),    d.stores().components.size(),
          d.stores().instances.size(), d.stores().materials.size(), d.stores().guides.size(),
          d.stores().undo_stack.size()};
}

// A chain of definitions: k places k + 1; the last holds a cube.
ImportScene chain(std::size_t depth) {
  ImportScene s;
  for (std::size_t k = 0; k < depth; ++k) {
    DefRecipe d;
    if (k + 1 < depth)
      d.nodes.push_back(instance_of(k + 1));
    else
      d.nodes.push_back(ImportNode{cube_mesh("leaf")});
    s.definitions.push_back(std::move(d));
  }
  // One root instance enters at definition 0, so the nesting is exactly the requested depth: 64 is
  // accepted and 65 refused.
  s.roots.push_back(instance_of(0));
  return s;
}

TEST(Ingest, MeshesBecomeObjectsAndOneUndoTakesTheImportBack) {
  Document doc;
  ImportScene scene;
  scene.materials.push_back(Material{"red", std::nullopt, Rgba{255, 0, 0, 255}});
  MeshRecipe painted = cube_mesh("a");
  // Both zeros are indices into the scene's materials and mean "red": first for the one face, then
  // for the object as a whole.
  painted.face_materials[2] = 0;
  painted.material = 0;
  scene.roots.push_back(ImportNode{painted});
  GroupNode g;
  g.name = "box group";
  g.hidden = true;
  g.children.push_back(ImportNode{cube_mesh("b", 3)});
  scene.roots.push_back(ImportNode{std::move(g)});
  scene.definitions.push_back(DefRecipe::from_meshes("Part", {cube_mesh("c", 6)}));
  scene.roots.push_back(instance_of(0, Transform::translation({0, 5, 0})));
  // The direction has length 2 on purpose; the stored guide must come out as the unit vector (0,
  // 0, 1).
  scene.guides.push_back(GuideLine{{0, 0, 0}, {0, 0, 2}});
  scene.tags.push_back({{"new"}, true});

  auto r = ingest(doc, std::move(scene), {"tex.png"});
  ASSERT_TRUE(r) << r.error().message();
  const auto& [report, change] = *r;
  // The objects are a, b in the group and c in the definition. Placing the definition creates an
  // instance, not another object.
  EXPECT_EQ(report.objects_created, 3u);
  EXPECT_EQ(report.watertight, 3u);
  EXPECT_EQ(report.leaky, 0u);
  EXPECT_TRUE(report.skipped.empty());
  EXPECT_EQ(report.textures_missing, (std::vector<std::string>{"tex.png"}));
  EXPECT_EQ(change.objects.size(), 3u);
  EXPECT_EQ(change.components.size(), 1u);
  EXPECT_EQ(doc.world_object_ids().size(), 2u);  // the third sits in the definition
  EXPECT_EQ(doc.group_ids().size(), 1u);
  EXPECT_EQ(doc.stores().hidden_groups.size(), 1u);
  EXPECT_EQ(doc.instance_ids().size(), 1u);
  EXPECT_EQ(doc.guide_ids().size(), 1u);
  EXPECT_EQ(std::get<GuideLine>(doc.stores().guides.at(doc.guide_ids()[0]).guide).direction, (Vec3{0, 0, 1}));
  EXPECT_TRUE(doc.stores().tags.at({"new"}));
  const ObjectId a = doc.world_object_ids()[0];
  EXPECT_EQ(doc.stores().objects.at(a).name, "a");
  EXPECT_TRUE(doc.object(a)->material.has_value());
  // All the records above, the tag included, share a single entry, which is why one undo below can
  // take the whole import back.
  EXPECT_EQ(doc.stores().undo_stack.size(), 1u);
  const auto tag_sid = doc.sid_of(TagPath{"new"});
  ASSERT_TRUE(tag_sid);
  // Taken before the undo so that the stable ids can be compared after both the undo and the redo;
  // neither may drop or reassign one.
  const auto sids = doc.sids();

  ASSERT_TRUE(doctest::undo_checked(doc));
  EXPECT_TRUE(doc.world_object_ids().empty());
  EXPECT_TRUE(doc.group_ids().empty());
  EXPECT_TRUE(doc.instance_ids().empty());
  EXPECT_TRUE(doc.component_ids().empty());
  EXPECT_TRUE(doc.guide_ids().empty());
  // The path is unregistered; its stable id stays with it.
  EXPECT_FALSE(doc.stores().tags.contains({"new"}));
  EXPECT_EQ(doc.sid_of(TagPath{"new"}), tag_sid);
  EXPECT_EQ(doc.sids(), sids);
  EXPECT_EQ(doc.material_ids().size(), 1u);  // materials stay

  auto redo = doctest::redo_checked(doc);
  ASSERT_TRUE(redo);
  EXPECT_EQ(redo->objects, change.objects);
  // Redo revives the original record under its old id, so ids held from before the undo are valid
  // again.
  EXPECT_EQ(doc.world_object_ids()[0], a);
  EXPECT_TRUE(doc.stores().tags.at({"new"}));
  EXPECT_EQ(doc.sid_of(TagPath{"new"}), tag_sid);
  EXPECT_EQ(doc.sids(), sids);
}

TEST(Ingest, RefusalsLeaveTheDocumentUntouched) {
  ImportScene cycle;
  // Definition 0 places 1, and 1 places 0 from inside a group, so a search that looked only at
  // direct child instances would miss the cycle.
  cycle.definitions.resize(2);
  cycle.definitions[0].nodes.push_back(instance_of(1));
  GroupNode g;
  g.children.push_back(instance_of(0));
  cycle.definitions[1].nodes.push_back(ImportNode{std::move(g)});
  // Gives the refused scene something to add: a material inserted before the cycle was noticed
  // would show up in the counts.
  cycle.materials.push_back(Material{"m", std::nullopt, {}});

  ImportScene wide;
  std::vector<MeshRecipe> many(1000, cube_mesh("m"));
  wide.definitions.push_back(DefRecipe::from_meshes("wide", std::move(many)));
  // 1001 placements of 1000 meshes make 1,001,000 parts, one placement more than the 1,000,000
  // accepted in the next test.
  for (int i = 0; i < 1001; ++i) wide.roots.push_back(instance_of(0));

  struct Case {
    const char* what;
    ImportScene scene;
    DocErrorKind error;
  };
  Case cases[] = {
      {"cycle through a group", std::move(cycle), DocErrorKind::ComponentCycle},
      {"65 nested definitions", chain(65), DocErrorKind::ComponentDepthExceeded},
      {"1,001,000 parts", std::move(wide), DocErrorKind::ComponentExpansionExceeded},
  };
  for (Case& c : cases) {
    Document doc;
    const Counts before = counts(doc);
    auto r = ingest(doc, std::move(c.scene), {});
    ASSERT_FALSE(r) << c.what;
    EXPECT_EQ(r.error().kind(), c.error) << c.what;
    EXPECT_EQ(counts(doc), before) << c.what;
  }
  Document doc;
  // An open session alone must cause the refusal, so the scene given next is the smallest valid
  // chain.
  DocumentEdit::of(doc).sessions.push_back(ComponentFrame{});
  EXPECT_EQ(ingest(doc, chain(1), {}).error().kind(), DocErrorKind::ExplodeSessionScope);
}

TEST(Ingest, LimitsThatAreJustMet) {
  Document doc;
  auto deep = ingest(doc, chain(64), {});
  ASSERT_TRUE(deep) << deep.error().message();
  EXPECT_EQ(deep->first.objects_created, 1u);

  ImportScene wide;
  wide.definitions.push_back(DefRecipe::from_meshes("wide", std::vector<MeshRecipe>(1000, cube_mesh("m"))));
  // 1000 placements of 1000 meshes expand to exactly 1,000,000 parts. Only the definition's own
  // 1000 meshes become objects, since the expansion is counted but not built.
  for (int i = 0; i < 1000; ++i) wide.roots.push_back(instance_of(0));
  auto r = ingest(doc, std::move(wide), {});
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->first.objects_created, 1000u);
}

TEST(Ingest, WhatCannotBeBuiltIsSkippedAndReported) {
  Document doc;
  ImportScene s;
  // This definition ends up with nothing in it and is dropped. Its instance goes too, without an
  // entry of its own: the report names only the mesh that failed.
  s.definitions.push_back(DefRecipe::from_meshes("only broken", {broken_mesh()}));
  s.roots.push_back(instance_of(0));
  s.roots.push_back(ImportNode{cube_mesh("fine")});
  s.definitions.push_back(DefRecipe::from_meshes("fine def", {cube_mesh("d")}));
  // A zero scale is singular and the NaN shift is non-finite. Both instances are skipped, but the
  // definition they refer to is good and stays.
  s.roots.push_back(instance_of(1, Transform::scale(0.0)));
  s.roots.push_back(instance_of(1, Transform::translation({NAN, 0, 0})));
  s.guides.push_back(GuidePoint{{INFINITY, 0, 0}});
  s.guides.push_back(GuideLine{{0, 0, 0}, {0, 0, 0}});
  auto r = ingest(doc, std::move(s), {});
  ASSERT_TRUE(r);
  const auto& sk = r->first.skipped;
  // One broken mesh, two bad placements and two bad guides, reported in that order.
  ASSERT_EQ(sk.size(), 5u);
  EXPECT_EQ(sk[0].name, "broken");
  EXPECT_EQ(sk[0].reason, TopologyError(TopologyError::DegenerateFace{0}).message());
  EXPECT_EQ(sk[1].reason, "instance placement has a non-finite or singular transform");
  EXPECT_EQ(sk[2].reason, "instance placement has a non-finite or singular transform");
  EXPECT_EQ(sk[3].name, "construction guide");
  EXPECT_EQ(sk[3].reason, "degenerate guide point (non-finite position)");
  EXPECT_EQ(sk[4].reason, "degenerate guide line (non-finite origin or zero direction)");
  EXPECT_EQ(doc.component_ids().size(), 1u);  // the broken definition went again
  EXPECT_TRUE(doc.instance_ids().empty());
  // The root cube and the cube in "fine def", which is built although no instance of it survives.
  EXPECT_EQ(r->first.objects_created, 2u);
}

TEST(Ingest, EmptySceneStillRecordsItsActionAndKnownTagsKeepTheirState) {
  Document doc;
  doc.register_tag({"old"}, false);
  ImportScene s;
  // The scene disagrees with the document about this tag, and the document's value must win.
  s.tags.push_back({{"old"}, true});
  s.tags.push_back({{}, true});
  auto r = ingest(doc, std::move(s), {});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->first.objects_created, 0u);
  EXPECT_EQ(doc.stores().undo_stack.size(), 1u);
  EXPECT_FALSE(doc.stores().tags.at({"old"}));
  ASSERT_TRUE(doctest::undo_checked(doc));
  // The tag was there before the import, so undoing the import must not unregister it.
  EXPECT_TRUE(doc.stores().tags.contains({"old"}));
}

TEST(Ingest, SavedEntriesOfASceneAreWhatTheSaveGains) {
  // Meshes at the roots, in groups and in a definition placed twice, and a textured material:
  // each mesh and texture once, instances nothing.
  Document doc;
  // Something is already in the document, so the comparison at the end is about what the save
  // gains and not its total.
  doc.insert_object_record(testing::make_box({0, 9, 0}, {1, 10, 1}));
  ImportScene scene;
  scene.materials.push_back(Material{"plain", std::nullopt, Rgba{1, 2, 3, 255}});
  scene.materials.push_back(Material{
      "brick",
      Texture{
          std::make_shared<const std::vector<std::uint8_t>>(std::vector<std::uint8_t>{1, 2}), ImageFormat::Png, {1, 1}},
      Rgba{}});
  scene.roots.push_back(ImportNode{cube_mesh("a")});
  GroupNode inner;
  inner.children.push_back(ImportNode{cube_mesh("b", 3)});
  GroupNode outer;
  outer.children.push_back(ImportNode{std::move(inner)});
  outer.children.push_back(ImportNode{cube_mesh("c", 6)});
  scene.roots.push_back(ImportNode{std::move(outer)});
  scene.definitions.push_back(DefRecipe::from_meshes("Part", {cube_mesh("d", 9), cube_mesh("e", 12)}));
  scene.roots.push_back(instance_of(0));
  scene.roots.push_back(instance_of(0, Transform::translation({0, 5, 0})));
  // Five meshes, a to e, and the one texture make 6. The plain material and the second placement
  // add nothing.
  EXPECT_EQ(scene.saved_entries(), 6u);

  const std::size_t before = saved_entry_count(doc);
  // Has to be read before the scene is moved into ingest.
  const std::uint64_t gained = scene.saved_entries();
  ASSERT_TRUE(ingest(doc, std::move(scene), {}));
  EXPECT_EQ(saved_entry_count(doc), before + gained);
}

TEST(Ingest, DeepGroupChainsAreBuiltAndDroppedWithoutRecursion) {
  ImportScene s;
  ImportNode leaf{cube_mesh("deep")};
  // The chain is built from the inside out, moving the part made so far into a new group each
  // time. With 200,000 levels, code that called itself once per level, whether to build or to
  // destroy the nodes, would be likely to exhaust the stack.
  for (int i = 0; i < 200000; ++i) {
    GroupNode g;
    g.children.push_back(std::move(leaf));
    leaf = ImportNode{std::move(g)};
  }
  s.roots.push_back(std::move(leaf));
  Document doc;
  auto r = ingest(doc, std::move(s), {});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->first.objects_created, 1u);
  EXPECT_EQ(doc.stores().groups.size(), 200000u);
}

}  // namespace
}  // namespace zuv::kernel
