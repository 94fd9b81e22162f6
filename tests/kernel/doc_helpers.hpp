// Shared fixtures for the document, undo and extrusion tests.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <initializer_list>
#include <cmath>
#include <expected>
#include <tuple>
#include <numbers>
#include <vector>

#include "kernel/document/document.hpp"
#include "kernel/document/grouping.hpp"
#include "kernel/document/sketch_ops.hpp"
#include "kernel/ops/extrude.hpp"
#include "kernel/geom/profile.hpp"
#include "kernel/sketch/sketch.hpp"
#include "support/solids.hpp"

namespace zuv::kernel::doctest {

inline const Plane kXY{Vec3{0, 0, 1}, 0.0};

/// The document keeps its cross-store invariants (call after every edit).
inline void expect_valid(const Document& doc) {
  if (auto ok = doc.validate(); !ok) ADD_FAILURE() << "document invariant: " << ok.error();
}

/// One undo or redo step, then the invariants checked whatever the step answered (a refused
/// step must leave a valid document too). Answers the step's own result.
inline std::expected<DocChange, DocumentError> undo_checked(Document& doc) {
  auto r = doc.undo();
  expect_valid(doc);
  return r;
}
inline std::expected<DocChange, DocumentError> redo_checked(Document& doc) {
  auto r = doc.redo();
  expect_valid(doc);
  return r;
}

inline Point3 P(double x, double y) { return Point3{x, y, 0.0}; }

/// Counter-clockwise axis-aligned rectangle in z = 0.
inline std::vector<Point3> rect(double x0, double y0, double x1, double y1) {
  return {P(x0, y0), P(x1, y0), P(x1, y1), P(x0, y1)};
}

inline Profile profile_of(std::vector<Point3> outer, std::vector<std::vector<Point3>> holes = {}) {
  auto p = Profile::make(kXY, std::move(outer), std::move(holes));
  if (!p) ADD_FAILURE() << "Profile::make: " << error_message(p.error());
  return p ? *p : Profile{};
}

/// A regular n-gon of radius r about (cx, cy), counter-clockwise, first corner on +x.
inline std::vector<Point3> ngon(std::size_t n, double r, double cx = 0, double cy = 0) {
  std::vector<Point3> out;
  for (std::size_t i = 0; i < n; ++i) {
    const double a = 2.0 * std::numbers::pi * static_cast<double>(i) / static_cast<double>(n);
    out.push_back(P(cx + r * std::cos(a), cy + r * std::sin(a)));
  }
  return out;
}

/// Draws a closed polygon into a sketch, requiring every segment to go in.
inline void draw_ring(Sketch& s, const std::vector<Point3>& pts) {
  for (std::size_t i = 0; i < pts.size(); ++i) {
    auto r = s.add_segment(pts[i], pts[(i + 1) % pts.size()]);
    ASSERT_TRUE(r.has_value()) << r.error().debug();
  }
}

/// Creates a sketch on z = 0 the way a drawing command does on a bare plane (fresh), and draws
/// `pts` into it inside one gesture.
inline SketchId draw_fresh(Document& doc, const std::vector<Point3>& pts) {
  const SketchId s = doc.insert_sketch_record(Sketch::on_plane(kXY));
  DocumentEdit::of(doc).fresh_sketches.insert(s);
  EXPECT_TRUE(begin_sketch_gesture(doc, s).has_value());
  draw_ring(*doc.sketch_mut(s), pts);
  EXPECT_TRUE(end_sketch_gesture(doc, s).has_value());
  return s;
}

/// The only live region of a sketch.
inline SketchRegionId only_region(const Document& doc, SketchId s) {
  const Sketch& sk = *doc.sketch(s);
  EXPECT_EQ(sk.regions.size(), 1u);
  return sk.regions.begin() == sk.regions.end() ? SketchRegionId{} : (*sk.regions.begin()).first;
}

inline Point3 centroid(const std::vector<Point3>& pts) {
  Vec3 sum{};
  for (const auto& p : pts) sum += p.to_vec();
  return Point3::from_vec(sum / static_cast<double>(pts.size()));
}

/// Everything that decides which keys and sids the next inserts hand out, plus the stacks.
inline void expect_same_identity(const Document& a, const Document& b) {
  EXPECT_EQ(a.stores().sketches.next_key(), b.stores().sketches.next_key());
  EXPECT_EQ(a.stores().objects.next_key(), b.stores().objects.next_key());
  EXPECT_EQ(a.stores().groups.next_key(), b.stores().groups.next_key());
  EXPECT_EQ(a.stores().components.next_key(), b.stores().components.next_key());
  EXPECT_EQ(a.stores().instances.next_key(), b.stores().instances.next_key());
  EXPECT_EQ(a.stores().materials.next_key(), b.stores().materials.next_key());
  EXPECT_EQ(a.stores().guides.next_key(), b.stores().guides.next_key());
  EXPECT_EQ(a.stores().annotations.next_key(), b.stores().annotations.next_key());
  EXPECT_EQ(a.stores().objects.key_list(), b.stores().objects.key_list());
  EXPECT_EQ(a.stores().sketches.key_list(), b.stores().sketches.key_list());
  EXPECT_EQ(a.next_sid(), b.next_sid());
  EXPECT_EQ(a.sids(), b.sids());
  EXPECT_EQ(a.attrs(), b.attrs());
  EXPECT_EQ(a.stores().tags, b.stores().tags);
  EXPECT_EQ(a.stores().consumed_sketches, b.stores().consumed_sketches);
  EXPECT_EQ(a.stores().fresh_sketches, b.stores().fresh_sketches);
  EXPECT_EQ(a.stores().undo_stack.size(), b.stores().undo_stack.size());
  EXPECT_EQ(a.stores().undo_stack.pushes(), b.stores().undo_stack.pushes());
  EXPECT_EQ(a.stores().redo_stack.size(), b.stores().redo_stack.size());
  EXPECT_EQ(a.stores().redo_stack.pushes(), b.stores().redo_stack.pushes());
  for (SketchId s : a.stores().sketches.keys()) {
    ASSERT_NE(b.sketch(s), nullptr);
    EXPECT_TRUE(*a.sketch(s) == *b.sketch(s)) << s.debug();
  }
  for (auto [id, r] : a.stores().objects) {
    ASSERT_NE(b.object(id), nullptr);
    EXPECT_TRUE(*r.object == *b.object(id)) << id.debug();
    EXPECT_EQ(r.deleted, b.stores().objects.at(id).deleted);
    EXPECT_EQ(r.name, b.stores().objects.at(id).name);
  }
}

/// The tree invariant: a live world node with a parent is listed once in that live parent's
/// members, and every live world group's live members name it as their parent.
inline void expect_tree_consistent(const Document& doc) {
  auto check_child = [&](const NodeId& n, std::optional<GroupId> parent) {
    if (!doc.node_in_world(n) || !parent) return;
    ASSERT_TRUE(doc.node_in_world(*parent)) << debug(n) << " has a dead parent";
    const auto& m = doc.stores().groups.at(*parent).members;
    EXPECT_EQ(std::count(m.begin(), m.end(), n), 1) << debug(n) << " in its parent's list";
  };
  for (auto [id, r] : doc.stores().objects) check_child(id, r.parent());
  for (auto [id, r] : doc.stores().groups) check_child(id, r.parent);
  for (auto [id, r] : doc.stores().instances) check_child(id, r.parent);
  for (auto [id, r] : doc.stores().groups) {
    if (r.deleted || r.owner) continue;
    for (const NodeId& m : r.members)
      if (doc.node_in_world(m)) {
        EXPECT_EQ(doc.node_parent(m), std::optional<GroupId>(id)) << debug(m);
      }
  }
}

/// Every record's parent, member list and deleted flag, for comparing whole trees.
struct TreeState {
  std::vector<std::tuple<ObjectId, bool, Placement>> objects;
  std::vector<std::tuple<GroupId, GroupRecord>> groups;
  std::vector<std::tuple<InstanceId, InstanceRecord>> instances;
  friend bool operator==(const TreeState&, const TreeState&) = default;
};

/// Whether `now` equals `before` once records made since are left out, those being deleted (the
/// state undo brings back: records are never removed).
inline bool same_tree(const TreeState& before, TreeState now) {
  auto drop_new = [](auto& list, const auto& old, auto deleted) {
    std::erase_if(list, [&](const auto& row) {
      const bool known =
          std::any_of(old.begin(), old.end(), [&](const auto& o) { return std::get<0>(o) == std::get<0>(row); });
      return !known && deleted(row);
    });
  };
  drop_new(now.objects, before.objects, [](const auto& r) { return std::get<1>(r); });
  drop_new(now.groups, before.groups, [](const auto& r) { return std::get<1>(r).deleted; });
  drop_new(now.instances, before.instances, [](const auto& r) { return std::get<1>(r).deleted; });
  return now == before;
}

inline TreeState tree_state(const Document& doc) {
  TreeState t;
  for (auto [id, r] : doc.stores().objects) t.objects.emplace_back(id, r.deleted, r.placement);
  for (auto [id, r] : doc.stores().groups) t.groups.emplace_back(id, r);
  for (auto [id, r] : doc.stores().instances) t.instances.emplace_back(id, r);
  return t;
}

/// A document with unit boxes at the given x positions (in that order), then one definition for
/// instances.
struct SceneNodes : ::testing::Test {
  explicit SceneNodes(std::initializer_list<double> box_x) {
    for (double x : box_x) boxes.push_back(add_box(x));
    def = doc.insert_component_record(ComponentDef{});
  }
  Document doc;
  std::vector<ObjectId> boxes;
  ComponentId def;

  ObjectId add_box(double at) { return doc.insert_object_record(fixtures::make_box({at, 0, 0}, {at + 1, 1, 1})); }
  InstanceId add_instance(const Transform& pose = Transform::identity()) {
    InstanceRecord r;
    r.def = def;
    r.pose = pose;
    return doc.insert_instance_record(std::move(r));
  }
  /// A group of `members` made through the edit.
  GroupId group_of(std::vector<NodeId> members) {
    auto g = group_nodes(doc, members);
    EXPECT_TRUE(g.has_value());
    return g.value_or(GroupId{});
  }
};

}  // namespace zuv::kernel::doctest
