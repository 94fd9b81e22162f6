// Move, rotate and scale: one transform applied to a selection of scene nodes or to one sketch,
// or copies placed by it (a linear array for move, a polar one for rotate).
#include <array>
#include <cmath>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include <fmt/format.h>

#include "api/commands/entity.hpp"
#include "api/entry_limit.hpp"
#include "api/ids.hpp"
#include "api/locate.hpp"
#include "api/output_guard.hpp"
#include "api/params.hpp"
#include "kernel/document/document.hpp"
#include "kernel/document/solid_ops.hpp"
#include "kernel/document/sketch_ops.hpp"
#include "kernel/ops/extrude.hpp"
#include "kernel/serialize/save.hpp"

namespace zuv::api::commands {
namespace entity {
namespace {

using kernel::Transform;
using kernel::Vec3;

/// The most copies one command places.
constexpr std::uint32_t kMaxCopies = 1000;

struct CopySpec {
  std::optional<std::uint32_t> count;
  static constexpr std::string_view record_name = "CopySpec";
  static constexpr auto fields() { return std::tuple{params::field("count", &CopySpec::count)}; }
};

struct MoveParams {
  std::vector<std::string> ids;
  std::optional<std::array<double, 3>> translation;
  std::optional<Json> from;
  std::optional<Json> to;
  std::optional<CopySpec> copy;
  static constexpr std::string_view record_name = "MoveParams";
  static constexpr auto fields() {
    using P = MoveParams;
    return std::tuple{params::field("ids", &P::ids), params::field("translation", &P::translation),
                      params::field("from", &P::from), params::field("to", &P::to), params::field("copy", &P::copy)};
  }
};

struct RotateParams {
  std::vector<std::string> ids;
  Json pivot;
  std::array<double, 3> axis{};
  double angle = 0.0;
  std::optional<CopySpec> copy;
  static constexpr std::string_view record_name = "RotateParams";
  static constexpr auto fields() {
    using P = RotateParams;
    return std::tuple{params::field("ids", &P::ids), params::field("pivot", &P::pivot), params::field("axis", &P::axis),
                      params::field("angle", &P::angle), params::field("copy", &P::copy)};
  }
};

struct ScaleParams {
  std::vector<std::string> ids;
  Json anchor;
  std::array<double, 3> factors{};
  static constexpr std::string_view record_name = "ScaleParams";
  static constexpr auto fields() {
    using P = ScaleParams;
    return std::tuple{params::field("ids", &P::ids), params::field("anchor", &P::anchor),
                      params::field("factors", &P::factors)};
  }
};

/// The selection: scene nodes and sketches, each in the order of the ids.
struct SplitSelection {
  std::vector<kernel::NodeId> nodes;
  std::vector<kernel::SketchId> sketches;
};

std::unexpected<CmdError> empty_selection() {
  return doc_refusal(kernel::DocumentError(kernel::DocErrorKind::EmptySelection));
}

std::unexpected<CmdError> mixed_selection() {
  return refuse(
      Refusal::api("mixed_selection_unsupported",
                   "This transform's one-envelope-one-undo accounting requires a single sketch OR one or more "
                   "non-sketch entities, never a mix — and only one sketch at a time. Move them in separate "
                   "commands."));
}

std::unexpected<CmdError> sketch_copy() {
  return refuse(Refusal::api("sketch_copy_unsupported",
                             "Copying a sketch selection is not supported at 1.0: the UI's sketch copy is tool-layer "
                             "replay through the sticky rules, and the kernel-side sketch duplicate op does not exist "
                             "yet."));
}

bool all_finite(const std::array<double, 3>& v) {
  return std::isfinite(v[0]) && std::isfinite(v[1]) && std::isfinite(v[2]);
}

Vec3 vec(const std::array<double, 3>& v) { return Vec3{v[0], v[1], v[2]}; }

/// translate(−p), then `linear`, then translate(+p).
Transform about(const kernel::Point3& p, const Transform& linear) {
  return Transform::translation(-p.to_vec()).then(linear).then(Transform::translation(p.to_vec()));
}

std::expected<SplitSelection, CmdError> split_ids(Ctx& ctx, const std::vector<std::string>& ids) {
  SplitSelection out;
  for (const std::string& id : ids) {
    auto entity = ctx.ids().resolve(id);
    if (!entity) return std::unexpected(unknown_entity(id));
    if (auto node = kernel::node_of(*entity)) {
      out.nodes.push_back(*node);
    } else if (const auto* s = std::get_if<kernel::SketchId>(&*entity)) {
      out.sketches.push_back(*s);
    } else {
      return std::unexpected(unknown_entity(id));
    }
  }
  return out;
}

/// Refuses a transform that carries the box of the selection past the coordinates a model can
/// reach. An affine map sends the box into the hull of its eight mapped corners, so the corners
/// bound every mapped vertex.
std::optional<CmdError> refuse_out_of_reach(const std::optional<kernel::Aabb3>& box, const Transform& t) {
  static_assert(kernel::tol::MAX_COORDINATE == 1e15, "the explanation names the reach");
  if (!box) return std::nullopt;
  for (int corner = 0; corner < 8; ++corner) {
    const kernel::Point3 p{corner & 1 ? box->hi.x : box->lo.x, corner & 2 ? box->hi.y : box->lo.y,
                           corner & 4 ? box->hi.z : box->lo.z};
    const kernel::Point3 q = t.apply_point(p);
    for (double c : {q.x, q.y, q.z})
      if (!(std::fabs(c) <= kernel::tol::MAX_COORDINATE))
        return CmdError::refused(
            Refusal::api("coordinates_out_of_reach",
                         "That scale would carry the model more than 1e15 m from the origin, farther than a model "
                         "can reach, so it was refused.")
                .with_detail(Json{{"max_coordinate", kernel::tol::MAX_COORDINATE}}));
  }
  return std::nullopt;
}

/// The world box of the selected nodes, or of the one sketch.
std::optional<kernel::Aabb3> selection_box(const Ctx& ctx, const SplitSelection& sel) {
  std::vector<kernel::Aabb3> boxes;
  for (const kernel::NodeId& n : sel.nodes)
    if (auto b = locate::node_bbox(ctx.doc, n)) boxes.push_back(*b);
  for (kernel::SketchId s : sel.sketches)
    if (auto b = locate::entity_bbox(ctx.doc, s)) boxes.push_back(*b);
  return locate::merge_boxes(boxes);
}

/// True when `t` only moves and turns: no scale, no mirror.
bool rigid(const Transform& t) {
  const auto scale = t.similarity_scale();
  return scale && std::fabs(*scale - 1.0) <= kernel::tol::POINT_MERGE && t.determinant() > 0.0;
}

/// The nodes moved by `t`, refused when a solid under them would no longer save, or when an
/// instance among them would place its geometry past the reach of a model.
CmdResult transform_nodes(Ctx& ctx, const std::vector<kernel::NodeId>& nodes, const Transform& t) {
  auto moved = kernel::transform_selection(ctx.doc, nodes, t);
  if (!moved) return doc_refusal(moved.error());
  if (auto refused = refuse_unreopenable(ctx.doc, moved->objects, rigid(t)))
    return std::unexpected(std::move(*refused));
  if (auto refused = refuse_instances_out_of_reach(ctx.doc, moved->instances))
    return std::unexpected(std::move(*refused));
  return Json::object();
}

/// True when the sketch's plane, vertices and circle claims are finite numbers and no edge has
/// its two ends on one point.
bool sketch_held(const kernel::Sketch& sketch) {
  if (!sketch.plane.normal.is_finite() || !std::isfinite(sketch.plane.d)) return false;
  for (const auto& [k, v] : sketch.vertices)
    if (!v.position.is_finite()) return false;
  for (const auto& [k, c] : sketch.curves)
    if (c && (!c->center.is_finite() || !std::isfinite(c->radius))) return false;
  for (const auto& [k, e] : sketch.edges)
    if (!(kernel::distance_squared(sketch.vertices.at(e.from).position, sketch.vertices.at(e.to).position) >
          kernel::tol::POINT_MERGE_SQ))
      return false;
  return true;
}

/// The box of the sketch's vertices (empty without any).
kernel::Aabb3 sketch_box(const kernel::Sketch& sketch) {
  kernel::Aabb3 box;
  for (const auto& [k, v] : sketch.vertices) box.add(v.position);
  return box;
}

/// The largest side of the box of the sketch's vertices.
double sketch_size(const kernel::Sketch& sketch) {
  const kernel::Aabb3 box = sketch_box(sketch);
  return std::fmax(box.hi.x - box.lo.x, std::fmax(box.hi.y - box.lo.y, box.hi.z - box.lo.z));
}

/// Whether `t` took the sketch from where its coordinates are held to a coarser tolerance than
/// where it lands (`tol::at_magnitude`: within about 70 km of the origin the tolerance is the
/// same everywhere): only then can the rounding it carries bend it past what it is measured by.
bool brought_nearer(const kernel::Sketch& before, const kernel::Sketch& after, const Transform& t) {
  if (before.vertices.empty()) return false;
  const double from = std::fmax(sketch_box(before).max_abs(), kernel::Point3{t.t.x, t.t.y, t.t.z}.max_abs());
  const double to = sketch_box(after).max_abs();
  return kernel::tol::at_magnitude(kernel::tol::POINT_MERGE, to) <
         kernel::tol::at_magnitude(kernel::tol::POINT_MERGE, from);
}

/// Whether `region` makes a solid that a save keeps: its profile, its extrusion by `height`, and
/// the save's check of that solid.
bool region_extrudes(const kernel::Sketch& sketch, kernel::SketchRegionId region, double height) {
  auto profile = sketch.profile(region);
  if (!profile) return false;
  auto solid = kernel::from_extrusion(*profile, height);
  return solid && solid->validate_reopened();
}

/// A region of the sketch moved from `before` that extruded there and no longer does: a sketch
/// carried far out and back keeps the rounding its coordinates took out there, which bends its
/// outlines past the tolerances near the origin. None otherwise. Extrudes each region once (twice
/// for one that fails where it stands now), so it is asked only of a sketch brought nearer.
std::optional<kernel::SketchRegionId> region_lost(const kernel::Sketch& before, const kernel::Sketch& after) {
  if (after.regions.empty()) return std::nullopt;
  const double height = sketch_size(after);
  std::optional<double> height_before;
  for (const kernel::SketchRegionId r : after.regions.keys()) {
    if (region_extrudes(after, r, height) || !before.regions.contains(r)) continue;
    if (!height_before) height_before = sketch_size(before);
    if (region_extrudes(before, r, *height_before)) return r;
  }
  return std::nullopt;
}

/// The sketch moved by `t`, refused when that carries its numbers past what a double holds (a
/// move by 1.7e308 twice), which no file could store, or so far that their rounding collapses
/// an edge (a 1 m rectangle moved by 1e300), or bends a shape that extruded so that it no
/// longer does.
CmdResult transform_sketch(Ctx& ctx, kernel::SketchId s, const Transform& t) {
  const std::shared_ptr<const kernel::Sketch> before = ctx.doc.sketch_ptr(s);
  if (auto r = kernel::transform_sketch(ctx.doc, s, t); !r) return doc_refusal(r.error());
  const kernel::Sketch& after = *ctx.doc.live_sketch(s);
  if (!sketch_held(after))
    return refuse(Refusal::api("coordinates_out_of_reach",
                               "That would carry the sketch so far from the origin that its coordinates could no "
                               "longer hold its shape, so it was refused. Move it nearer the origin."));
  if (brought_nearer(*before, after, t) && region_lost(*before, after)) {
    auto id = public_of_or_internal(ctx.doc, kernel::EntityRef{s});
    if (!id) return std::unexpected(id.error());
    return refuse(Refusal::api("coordinates_out_of_reach",
                               "That would leave the sketch's shapes bent by the rounding of coordinates it took far "
                               "from the origin, so that they could no longer be extruded, so it was refused. Undo "
                               "the move that carried it far out, or keep it nearer the origin.")
                      .with_detail(Json{{"id", std::move(*id)}}));
  }
  return Json::object();
}

/// The copy count asked for: none without copies, else 1 … 1000.
std::expected<std::optional<std::uint32_t>, CmdError> copy_count(const std::optional<CopySpec>& copy) {
  if (!copy) return std::nullopt;
  const std::uint32_t c = copy->count.value_or(1);
  if (c > kMaxCopies)
    return refuse(Refusal::api("array_count_too_large",
                               fmt::format("An array copy places at most {} copies at once.", kMaxCopies))
                      .with_detail(Json{{"max", kMaxCopies}}));
  if (c == 0) return params_error("copy count must be positive");
  return c;
}

/// The node path of move and rotate: the nodes moved, or copies placed.
CmdResult apply_node_transform(Ctx& ctx, const std::vector<kernel::NodeId>& nodes, const Transform& t,
                               const std::optional<CopySpec>& copy) {
  auto count = copy_count(copy);
  if (!count) return std::unexpected(count.error());
  if (!*count) return transform_nodes(ctx, nodes, t);
  // Each copy adds the objects under its nodes; an array of groups multiplies them.
  if (auto refused = refuse_entries_past_limit(ctx.doc, objects_under(ctx.doc, nodes) * **count))
    return std::unexpected(std::move(*refused));
  auto made = kernel::duplicate_nodes_array(ctx.doc, nodes, t, **count);
  if (!made) return doc_refusal(made.error());
  if (auto refused = refuse_unreopenable(ctx.doc, made->second.objects, rigid(t)))
    return std::unexpected(std::move(*refused));
  if (auto refused = refuse_instances_out_of_reach(ctx.doc, made->second.instances))
    return std::unexpected(std::move(*refused));
  Json ids = Json::array();
  for (const kernel::NodeId& n : made->first) {
    auto id = public_of_or_internal(ctx.doc, kernel::entity_of(n));
    if (!id) return std::unexpected(id.error());
    ids.push_back(*id);
  }
  return Json{{"ids", std::move(ids)}};
}

/// The displacement of a move: the translation, or `to` − `from`.
std::expected<Vec3, CmdError> displacement(Ctx& ctx, const MoveParams& p) {
  constexpr const char* kExactlyOne = "move needs exactly one of \"translation\" or \"from\"+\"to\"";
  const bool has_t = p.translation.has_value(), has_from = p.from.has_value(), has_to = p.to.has_value();
  if (has_t) {
    if (has_from || has_to) return params_error(kExactlyOne);
    if (!all_finite(*p.translation)) return params_error("translation components must be finite");
    return vec(*p.translation);
  }
  if (!has_from && !has_to) return params_error(kExactlyOne);
  if (!has_from) return params_error("move's \"to\" needs a matching \"from\"");
  if (!has_to) return params_error("move's \"from\" needs a matching \"to\"");
  auto from = locate::resolve_point(ctx, *p.from);
  if (!from) return std::unexpected(from.error());
  auto to = locate::resolve_point(ctx, *p.to);
  if (!to) return std::unexpected(to.error());
  return *to - *from;
}

}  // namespace

CmdResult move_(Ctx& ctx, const Json& params) {
  auto p = params::read_params<MoveParams>(params, ctx.repeated_keys);
  if (!p) return std::unexpected(p.error());
  if (p->ids.empty()) return empty_selection();
  auto d = displacement(ctx, *p);
  if (!d) return std::unexpected(d.error());
  const Transform t = Transform::translation(*d);
  auto sel = split_ids(ctx, p->ids);
  if (!sel) return std::unexpected(sel.error());
  if (sel->nodes.empty()) {
    if (p->copy) return sketch_copy();
    if (sel->sketches.size() > 1) return mixed_selection();
    return transform_sketch(ctx, sel->sketches.front(), t);
  }
  if (!sel->sketches.empty()) return mixed_selection();
  return apply_node_transform(ctx, sel->nodes, t, p->copy);
}

CmdResult rotate(Ctx& ctx, const Json& params) {
  auto p = params::read_params<RotateParams>(params, ctx.repeated_keys);
  if (!p) return std::unexpected(p.error());
  if (p->ids.empty()) return empty_selection();
  if (!std::isfinite(p->angle)) return params_error("angle must be finite");
  if (!all_finite(p->axis)) return params_error("axis components must be finite");
  if (!(vec(p->axis).length_squared() >= 1e-24)) return params_error("axis must be non-zero");
  auto pivot = locate::resolve_point(ctx, p->pivot);
  if (!pivot) return std::unexpected(pivot.error());
  auto rotation = Transform::rotation(vec(p->axis), p->angle);
  if (!rotation) return params_error("rotation axis too short to define a direction");
  const Transform t = about(*pivot, *rotation);
  auto sel = split_ids(ctx, p->ids);
  if (!sel) return std::unexpected(sel.error());
  if (sel->sketches.empty()) return apply_node_transform(ctx, sel->nodes, t, p->copy);
  if (sel->sketches.size() == 1 && sel->nodes.empty()) {
    if (p->copy) return sketch_copy();
    return transform_sketch(ctx, sel->sketches.front(), t);
  }
  return mixed_selection();
}

CmdResult scale(Ctx& ctx, const Json& params) {
  auto p = params::read_params<ScaleParams>(params, ctx.repeated_keys);
  if (!p) return std::unexpected(p.error());
  if (p->ids.empty()) return empty_selection();
  for (double f : p->factors)
    if (!(std::isfinite(f) && f > 0.0)) return params_error("scale factors must be finite and positive");
  auto anchor = locate::resolve_point(ctx, p->anchor);
  if (!anchor) return std::unexpected(anchor.error());
  const Transform t = about(*anchor, Transform::diagonal(p->factors[0], p->factors[1], p->factors[2]));
  auto sel = split_ids(ctx, p->ids);
  if (!sel) return std::unexpected(sel.error());
  const bool shape_ok = sel->sketches.empty() || (sel->sketches.size() == 1 && sel->nodes.empty());
  if (shape_ok)
    if (auto refused = refuse_out_of_reach(selection_box(ctx, *sel), t)) return std::unexpected(std::move(*refused));
  if (sel->sketches.empty()) return transform_nodes(ctx, sel->nodes, t);
  if (sel->sketches.size() == 1 && sel->nodes.empty()) return transform_sketch(ctx, sel->sketches.front(), t);
  return mixed_selection();
}

}  // namespace entity
}  // namespace zuv::api::commands
