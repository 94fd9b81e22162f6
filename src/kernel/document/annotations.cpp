// Annotations that follow the model: carrying dimensions and notes along with the nodes they are
// anchored to, and re-judging whether an annotation is detached when its nodes come or go.
#include "kernel/document/annotations.hpp"

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <utility>

namespace zuv::kernel {

namespace {

bool anchor_moves(const Anchor& a, const std::set<NodeId>& moved) { return a.node && moved.contains(*a.node); }

/// Below this a re-derived dimension direction or plane normal is no direction at all.
constexpr double kDegenerate = 1e-12;

/// The linear dimension after one of its anchors moved: the placement is re-derived from the new
/// anchor points. None when the anchors coincide or the offset lies along them (then the
/// dimension keeps its old geometry and detaches).
std::optional<LinearDimension> rederive_linear(LinearDimension dim) {
  const Vec3 d = dim.b.point - dim.a.point;
  const double len = d.length();
  if (!(len >= kDegenerate)) return std::nullopt;
  const Vec3 dir = d / len;
  const Vec3 offset = dim.offset - dir * dim.offset.dot(dir);
  const Vec3 n = dir.cross(offset);
  const double nlen = n.length();
  if (!(nlen >= kDegenerate)) return std::nullopt;
  dim.offset = offset;
  dim.plane.normal = n / nlen;
  dim.plane.d = dim.plane.normal.dot(dim.a.point.to_vec());
  return dim;
}

/// The image of an annotation's plane, mapped for geometry of the magnitude of the points placed
/// on it (`points`, before and after the move).
Plane mapped_plane(const Transform& t, const Plane& p, std::initializer_list<Point3> points) {
  double magnitude = 0.0;
  for (const Point3& q : points) magnitude = std::fmax(magnitude, t.moved_magnitude(q));
  auto mapped = t.apply_plane(p, magnitude);
  ZUV_INVARIANT(mapped.has_value(), "a transform found invertible must map every plane");
  return *mapped;
}

/// The annotation after the move, and whether it is detached. None when no anchor moves.
std::optional<std::pair<Annotation, bool>> carried(const Annotation& ann, const std::set<NodeId>& moved,
                                                   const Transform& t) {
  if (const auto* lin = std::get_if<LinearDimension>(&ann)) {
    const bool ma = anchor_moves(lin->a, moved), mb = anchor_moves(lin->b, moved);
    if (!ma && !mb) return std::nullopt;
    LinearDimension out = *lin;
    if (ma) out.a.point = t.apply_point(out.a.point);
    if (mb) out.b.point = t.apply_point(out.b.point);
    if (ma && mb) {
      out.offset = t.apply_vector(out.offset);
      out.plane = mapped_plane(t, out.plane,
                               {lin->a.point, lin->b.point, lin->a.point + lin->offset, lin->b.point + lin->offset});
      return std::pair{Annotation{out}, false};
    }
    if (auto re = rederive_linear(std::move(out))) return std::pair{Annotation{*re}, false};
    return std::pair{ann, true};
  }
  if (const auto* rad = std::get_if<RadialDimension>(&ann)) {
    if (!anchor_moves(rad->a, moved)) return std::nullopt;
    const auto s = t.similarity_scale();
    if (!s) return std::pair{ann, true};
    RadialDimension out = *rad;
    out.a.point = t.apply_point(out.a.point);
    out.curve.center = t.apply_point(out.curve.center);
    out.curve.radius *= *s;
    out.curve.plane = mapped_plane(t, out.curve.plane, {rad->a.point, rad->curve.center});
    out.leader_dir = t.apply_vector(out.leader_dir);
    return std::pair{Annotation{out}, false};
  }
  const auto& note = std::get<LeaderNote>(ann);
  if (!anchor_moves(note.a, moved)) return std::nullopt;
  LeaderNote out = note;
  out.a.point = t.apply_point(out.a.point);
  out.offset = t.apply_vector(out.offset);
  return std::pair{Annotation{out}, false};
}

template <class A>
bool anchored_to(const A& ann, const std::vector<NodeId>& nodes) {
  auto in = [&](const Anchor& a) { return a.node && std::find(nodes.begin(), nodes.end(), *a.node) != nodes.end(); };
  if constexpr (requires { ann.b; })
    return in(ann.a) || in(ann.b);
  else
    return in(ann.a);
}

template <class A>
bool anchors_live(const Document& d, const A& ann) {
  auto live = [&](const Anchor& a) { return !a.node || d.node_in_world(*a.node); };
  if constexpr (requires { ann.b; })
    return live(ann.a) && live(ann.b);
  else
    return live(ann.a);
}

}  // namespace

std::vector<AnnotationReanchor> carry_annotations(Document& doc, const std::set<NodeId>& moved, const Transform& t) {
  std::vector<AnnotationReanchor> out;
  if (moved.empty()) return out;
  for (auto [id, r] : doc.stores().annotations) {
    if (r.deleted || r.detached) continue;
    auto after = carried(r.annotation, moved, t);
    if (!after) continue;
    out.push_back(AnnotationReanchor{id, r.annotation, std::move(after->first), false, after->second});
  }
  for (const auto& ra : out) {
    auto& rec = DocumentEdit::of(doc).annotations.at_mut(ra.annotation);
    rec.annotation = ra.after;
    rec.detached = ra.detached_after;
  }
  return out;
}

std::vector<AnnotationReanchor> reevaluate_liveness_recorded(Document& doc, const std::vector<NodeId>& nodes) {
  std::vector<AnnotationReanchor> out;
  if (nodes.empty()) return out;
  for (auto [id, r] : doc.stores().annotations) {
    if (r.deleted) continue;
    const bool anchored = std::visit([&](const auto& a) { return anchored_to(a, nodes); }, r.annotation);
    if (!anchored) continue;
    const bool detached = !std::visit([&](const auto& a) { return anchors_live(doc, a); }, r.annotation);
    if (detached == r.detached) continue;
    out.push_back(AnnotationReanchor{id, r.annotation, r.annotation, r.detached, detached});
  }
  for (const auto& ra : out) DocumentEdit::of(doc).annotations.at_mut(ra.annotation).detached = ra.detached_after;
  return out;
}

}  // namespace zuv::kernel
