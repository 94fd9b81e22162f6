// Undo and redo of records pushed the way their edits push them (two objects combined into one,
// objects moved by one transform, the model rescaled about a point, the axes moved), each checked
// against the whole document before and after; the scale about a pivot; and the objects the tag
// and component records report as touched.
#include <gtest/gtest.h>

#include <functional>
#include <numbers>

#include "kernel/doc_helpers.hpp"
#include "kernel/document/document.hpp"
#include "kernel/document/components.hpp"
#include "kernel/document/grouping.hpp"
#include "kernel/history/actions.hpp"
#include "kernel/serialize/save.hpp"
#include "kernel/document/tags.hpp"

namespace zuv::kernel::replaytest {
namespace {

using doctest::expect_valid;

std::vector<std::uint8_t> saved(const Document& doc) {
  auto bytes = save_document(doc);
  EXPECT_TRUE(bytes.has_value());
  return bytes.value_or(std::vector<std::uint8_t>{});
}

template <class K, class V>
std::vector<std::pair<K, V>> rows(const CowSlotMap<K, V>& store) {
  std::vector<std::pair<K, V>> out;
  for (auto [id, r] : store) out.emplace_back(id, r);
  return out;
}

/// The whole model of `got` equals that of `want`: the saved file, and every record the file
/// leaves out (deleted records, keys, placements, the sid map). The stacks are not compared.
void expect_same_model(const Document& got, const Document& want) {
  expect_valid(got);
  EXPECT_TRUE(saved(got) == saved(want)) << "the saved files differ";
  const DocumentStores& g = got.stores();
  const DocumentStores& w = want.stores();
  ASSERT_EQ(g.objects.key_list(), w.objects.key_list());
  for (auto [id, r] : w.objects) {
    const ObjectRecord& mine = g.objects.at(id);
    EXPECT_TRUE(*mine.object == *r.object) << id.debug();
    EXPECT_EQ(mine.deleted, r.deleted) << id.debug();
    EXPECT_EQ(mine.placement, r.placement) << id.debug();
    EXPECT_EQ(mine.tags, r.tags) << id.debug();
  }
  ASSERT_EQ(g.sketches.key_list(), w.sketches.key_list());
  for (SketchId s : w.sketches.keys()) EXPECT_TRUE(*got.sketch(s) == *want.sketch(s)) << s.debug();
  EXPECT_EQ(g.consumed_sketches, w.consumed_sketches);
  EXPECT_TRUE(rows(g.guides) == rows(w.guides));
  EXPECT_TRUE(rows(g.instances) == rows(w.instances));
  EXPECT_TRUE(rows(g.groups) == rows(w.groups));
  EXPECT_TRUE(rows(g.components) == rows(w.components));
  EXPECT_TRUE(rows(g.annotations) == rows(w.annotations));
  EXPECT_EQ(g.axes, w.axes);
  EXPECT_EQ(got.next_sid(), want.next_sid());
  EXPECT_EQ(got.sids(), want.sids());
}

/// World boxes a and b with a dimension between them; a definition of two boxes placed once; a
/// sketch, a line guide and a point guide; the axes moved off the origin. Nothing recorded.
struct ReplayScene {
  Document doc;
  ObjectId a, b, m1, m2;
  ComponentId def;
  InstanceId inst;
  SketchId sketch;
  GuideId line, point;
  AnnotationId dim;
  LinearDimension dim_before;
  ObjectId result;  ///< the object a combine made, when the case prepares one

  ReplayScene() {
    a = doc.insert_object_record(fixtures::make_box({0, 0, 0}, {1, 1, 1}));
    b = doc.insert_object_record(fixtures::make_box({3, 0, 0}, {4, 1, 1}));
    def = doc.insert_component_record(ComponentDef{});
    m1 = doc.insert_object_record(fixtures::make_box({0, 0, 0}, {1, 1, 1}), DefPlacement{def, std::nullopt});
    m2 = doc.insert_object_record(fixtures::make_box({2, 0, 0}, {3, 2, 1}), DefPlacement{def, std::nullopt});
    DocumentEdit::of(doc).components.at_mut(def).members = {NodeId{m1}, NodeId{m2}};
    InstanceRecord placed;
    placed.def = def;
    placed.pose = Transform::translation({0, 3, 0});
    inst = doc.insert_instance_record(std::move(placed));
    Sketch sk = Sketch::on_plane(doctest::kXY);
    doctest::draw_ring(sk, doctest::rect(5, 0, 6, 2));
    sketch = doc.insert_sketch_record(std::move(sk));
    line = doc.insert_guide_record(GuideRecord{GuideLine{{0, 0, 0}, {0, 0, 1}}, false});
    point = doc.insert_guide_record(GuideRecord{GuidePoint{{3, 3, 3}}, false});
    dim_before = LinearDimension{
        Anchor{{1, 0, 0}, NodeId{a}}, Anchor{{3, 0, 0}, NodeId{b}}, {0, -1, 0}, doctest::kXY, std::nullopt};
    dim = doc.insert_annotation_record(AnnotationRecord{dim_before, false, false});
    DocumentEdit::of(doc).axes = AxesFrame{{0.5, 0, 0}, {1, 0, 0}, {0, 1, 0}};
  }

  /// A copy of an object's solid moved by `t`.
  std::shared_ptr<const Object> moved(ObjectId o, const Transform& t) const {
    auto copy = std::make_shared<Object>(*doc.object(o));
    EXPECT_TRUE(copy->apply_transform(t).has_value());
    return copy;
  }
  std::shared_ptr<const Sketch> moved(SketchId s, const Transform& t) const {
    auto copy = std::make_shared<Sketch>(*doc.sketch(s));
    EXPECT_TRUE(copy->apply_transform(t).has_value());
    return copy;
  }
  void set_deleted(ObjectId o, bool deleted) { DocumentEdit::of(doc).objects.at_mut(o).deleted = deleted; }
  void set_dim(const LinearDimension& d, bool detached) {
    DocumentEdit::of(doc).annotations.at_mut(dim) = AnnotationRecord{d, false, detached};
  }
};

/// Scale 2 about (1, 2, 3), written out: p ↦ 2p − (1, 2, 3).
const Transform kDoubleAboutPivot{{2, 0, 0, 0, 2, 0, 0, 0, 2}, {-1, -2, -3}};
const Point3 kPivot{1, 2, 3};

struct Case {
  const char* name;
  /// Adds what the edit would have created before it ran (flagged deleted, as undo leaves it).
  std::function<void(ReplayScene&)> prepare;
  /// Brings the document to the state after the edit and returns the record the edit pushes.
  std::function<DocAction(ReplayScene&)> edit;
  /// The change both undo and redo report.
  std::function<DocChange(const ReplayScene&)> change;
};

DocChange objects_change(std::vector<ObjectId> objects, std::vector<ComponentId> components = {},
                         std::vector<InstanceId> instances = {}) {
  DocChange c;
  c.objects = std::move(objects);
  c.components = std::move(components);
  c.instances = std::move(instances);
  return c;
}

const Case kCases[] = {
    {"CombinedObjectsInTheWorld",
     [](ReplayScene& s) {
       s.result = s.doc.insert_object_record(fixtures::make_box({0, 0, 0}, {4, 1, 1}));
       s.set_deleted(s.result, true);
     },
     [](ReplayScene& s) -> DocAction {
       s.set_deleted(s.result, false);
       s.set_deleted(s.a, true);
       s.set_deleted(s.b, true);
       s.set_dim(s.dim_before, true);
       return action::CombinedObjects{
           {AnnotationReanchor{s.dim, s.dim_before, s.dim_before, false, true}}, s.result, s.a, s.b};
     },
     [](const ReplayScene& s) {
       return objects_change({s.result, s.a, s.b});
     }},
    {"CombinedObjectsInADefinitionReportTheDefinitionAndItsPlacements",
     [](ReplayScene& s) {
       s.result = s.doc.insert_object_record(fixtures::make_box({0, 0, 0}, {3, 2, 1}), DefPlacement{s.def, {}});
       DocumentEdit::of(s.doc).components.at_mut(s.def).members.emplace_back(s.result);
       s.set_deleted(s.result, true);
     },
     [](ReplayScene& s) -> DocAction {
       s.set_deleted(s.result, false);
       s.set_deleted(s.m1, true);
       s.set_deleted(s.m2, true);
       return action::CombinedObjects{{}, s.result, s.m1, s.m2};
     },
     [](const ReplayScene& s) {
       return objects_change({s.result, s.m1, s.m2}, {s.def}, {s.inst});
     }},
    {"TransformedObjectsWidenedByTheirDefinitionOnce", nullptr,
     [](ReplayScene& s) -> DocAction {
       const Transform t =
           Transform::rotation({0, 0, 1}, std::numbers::pi / 2).value().then(Transform::translation({2, 0, 0}));
       action::TransformedObjects rec;
       for (ObjectId o : {s.m1, s.a, s.m2}) {
         rec.objects.emplace_back(o, s.doc.object_ptr(o));
         s.doc.set_object(o, s.moved(o, t));
       }
       LinearDimension after = s.dim_before;
       after.a.point = t.apply_point(after.a.point);
       s.set_dim(after, false);
       rec.reanchors = {AnnotationReanchor{s.dim, s.dim_before, after, false, false}};
       rec.transform = t;
       return rec;
     },
     [](const ReplayScene& s) {
       return objects_change({s.m1, s.a, s.m2}, {s.def}, {s.inst});
     }},
    {"RescaledModelAboutAPivot", nullptr,
     [](ReplayScene& s) -> DocAction {
       const Transform& t = kDoubleAboutPivot;
       action::RescaledModel rec;
       rec.axes_origin = s.doc.stores().axes.origin;
       DocumentEdit::of(s.doc).axes.origin = t.apply_point(s.doc.stores().axes.origin);
       for (ObjectId o : {s.a, s.b}) {
         rec.objects.emplace_back(o, s.doc.object_ptr(o));
         s.doc.set_object(o, s.moved(o, t));
       }
       rec.sketches.emplace_back(s.sketch, s.doc.sketch_ptr(s.sketch));
       s.doc.set_sketch(s.sketch, s.moved(s.sketch, t));
       for (GuideId g : {s.line, s.point}) rec.guides.emplace_back(g, s.doc.stores().guides.at(g).guide);
       DocumentEdit::of(s.doc).guides.at_mut(s.line).guide = GuideLine{{-1, -2, -3}, {0, 0, 1}};
       DocumentEdit::of(s.doc).guides.at_mut(s.point).guide = GuidePoint{{5, 4, 3}};
       rec.instances.emplace_back(s.inst, s.doc.stores().instances.at(s.inst).pose);
       DocumentEdit::of(s.doc).instances.at_mut(s.inst).pose = Transform{{2, 0, 0, 0, 2, 0, 0, 0, 2}, {-1, 4, -3}};
       rec.factor = 2.0;
       rec.pivot = kPivot;
       return rec;
     },
     [](const ReplayScene& s) {
       DocChange c;
       c.objects = {s.a, s.b};
       c.sketches = {s.sketch};
       c.instances = {s.inst};
       c.guides = {s.line, s.point};
       return c;
     }},
    {"RescaledModelAtTheOriginLeavesTheAxesAndWidensNothing", nullptr,
     [](ReplayScene& s) -> DocAction {
       action::RescaledModel rec;
       rec.objects.emplace_back(s.m1, s.doc.object_ptr(s.m1));
       s.doc.set_object(s.m1, s.moved(s.m1, Transform::scale(0.5)));
       rec.factor = 0.5;
       return rec;
     },
     [](const ReplayScene& s) { return objects_change({s.m1}); }},
    {"MovedAxesReportsNothing", nullptr,
     [](ReplayScene& s) -> DocAction {
       const AxesFrame before = s.doc.stores().axes;
       const AxesFrame after{{1, 1, 1}, {0, 1, 0}, {-1, 0, 0}};
       DocumentEdit::of(s.doc).axes = after;
       return action::MovedAxes{before, after};
     },
     [](const ReplayScene&) { return DocChange{}; }},
};

// Records each action directly, then undoes it back to the whole document before and redoes it
// to the whole document after; the record moves between the stacks unchanged.
TEST(RecordedReplay, UndoRestoresTheDocumentBeforeAndRedoTheDocumentAfter) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    ReplayScene s;
    if (c.prepare) c.prepare(s);
    expect_valid(s.doc);
    const Document before = s.doc;
    const auto rec = std::make_shared<const DocAction>(c.edit(s));
    s.doc.record(rec);
    expect_valid(s.doc);
    const Document after = s.doc;
    const DocChange expected = c.change(s);

    auto undone = doctest::undo_checked(s.doc);
    ASSERT_TRUE(undone.has_value()) << undone.error().debug();
    EXPECT_TRUE(*undone == expected);
    expect_same_model(s.doc, before);
    EXPECT_EQ(s.doc.stores().undo_stack.size(), 0u);
    EXPECT_EQ(s.doc.stores().redo_stack.top(), rec.get());

    auto redone = doctest::redo_checked(s.doc);
    ASSERT_TRUE(redone.has_value()) << redone.error().debug();
    EXPECT_TRUE(*redone == expected);
    expect_same_model(s.doc, after);
    EXPECT_TRUE(s.doc.stores().redo_stack.empty());
    EXPECT_EQ(s.doc.stores().undo_stack.top(), rec.get());
  }
}

// Redo puts back the shapes the edit made, not the current ones moved again: an undo, a redo and
// another round land on the same bytes.
TEST(RecordedReplay, RepeatedRoundsOfATransformDoNotDrift) {
  ReplayScene s;
  const Transform t = Transform::rotation({1, 1, 0}, 0.3).value().then(Transform::translation({0.1, 0.2, 0.3}));
  action::TransformedObjects rec;
  rec.objects.emplace_back(s.a, s.doc.object_ptr(s.a));
  rec.transform = t;
  s.doc.set_object(s.a, s.moved(s.a, t));
  s.doc.record(DocAction{std::move(rec)});
  const auto after = saved(s.doc);
  for (int round = 0; round < 3; ++round) {
    ASSERT_TRUE(doctest::undo_checked(s.doc).has_value());
    ASSERT_TRUE(doctest::redo_checked(s.doc).has_value());
  }
  EXPECT_EQ(saved(s.doc), after);
}

TEST(RescaleTransform, KeepsThePivotAndIsAPlainScaleAtTheOrigin) {
  EXPECT_EQ(rescale_transform(2.5, Point3{}), Transform::scale(2.5));
  struct Pivot {
    double factor;
    Point3 pivot;
  };
  const Pivot cases[] = {{2.0, {1, 2, 3}}, {0.25, {-4, 0.5, 7}}, {3.0, {0, 0, 1e-9}}};
  for (const auto& [factor, pivot] : cases) {
    const Transform t = rescale_transform(factor, pivot);
    EXPECT_TRUE(!(distance(t.apply_point(pivot), pivot) > 1e-12)) << pivot.x << " " << pivot.y << " " << pivot.z;
    const Point3 moved = t.apply_point(Point3{pivot.x + 1, pivot.y, pivot.z});
    EXPECT_NEAR(distance(moved, pivot), factor, 1e-12);
  }
}

// ---- Touched objects ------------------------------------------------------------------------------

// Boxes 0, 1, 2 with 1 and 2 grouped, and an instance of a one-box definition; box 0, the group,
// box 2 and the instance carry the tag T.
struct TaggedNodes {
  TaggedNodes() {
    for (double x : {0.0, 2.0, 4.0})
      boxes.push_back(doc.insert_object_record(fixtures::make_box({x, 0, 0}, {x + 1, 1, 1})));
    grp = group_nodes(doc, {boxes[1], boxes[2]}).value();
    const ComponentId def = doc.insert_component_record(ComponentDef{});
    const ObjectId part = doc.insert_object_record(fixtures::make_box(), DefPlacement{def, std::nullopt});
    DocumentEdit::of(doc).components.at_mut(def).members = {NodeId{part}};
    InstanceRecord placed;
    placed.def = def;
    inst = doc.insert_instance_record(std::move(placed));
    for (const NodeId& n : {NodeId{inst}, NodeId{boxes[0]}, NodeId{grp}, NodeId{boxes[2]}})
      EXPECT_TRUE(assign_tag(doc, n, {"T"}, false).has_value());
  }
  Document doc;
  std::vector<ObjectId> boxes;
  GroupId grp;
  InstanceId inst;
};

TEST(TouchedObjects, TagAndComponentRecordsNameTheObjectsAmongTheirNodes) {
  struct Edit {
    const char* name;
    std::function<void(TaggedNodes&)> run;
    std::vector<std::size_t> boxes;  ///< the touched objects, as indexes into the scene's boxes
  };
  const Edit edits[] = {
      {"DeletedTag", [](TaggedNodes& t) { (void)delete_tag(t.doc, {"T"}); }, {0, 2}},
      {"RenamedTag", [](TaggedNodes& t) { ASSERT_TRUE(rename_tag(t.doc, {"T"}, {"U"}).has_value()); }, {0, 2}},
      {"MadeComponent",
       [](TaggedNodes& t) {
         ASSERT_TRUE(make_component(t.doc, {t.boxes[0], t.grp, t.inst}).has_value());
       },
       {0, 1, 2}},
  };
  for (const Edit& e : edits) {
    SCOPED_TRACE(e.name);
    TaggedNodes t;
    e.run(t);
    ASSERT_EQ(t.doc.stores().undo_stack.top()->variant_name(), e.name);
    std::vector<ObjectId> want;
    for (std::size_t i : e.boxes) want.push_back(t.boxes[i]);
    EXPECT_EQ(t.doc.stores().undo_stack.top()->touched_objects(), want);
  }
}

}  // namespace
}  // namespace zuv::kernel::replaytest
