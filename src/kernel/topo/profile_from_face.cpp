// Face -> profile, with per-edge circle claims.
#include "kernel/topo/profile_from_face.hpp"

namespace zuv::kernel {

namespace {
// Reads a face's rings as point lists, has them checked as a planar profile, then attaches the
// curve claims of the loop edges. Points and claims come from two walks of the same loop that both
// start at its first half-edge, so claim k belongs to the edge leaving point k.
std::vector<std::optional<CurveGeom>> loop_curves(const Object& obj, LoopLink loop) {
  std::vector<std::optional<CurveGeom>> out;
  for (HalfEdgeId h : obj.loop_half_edges(loop)) out.push_back(obj.edges.at(obj.half_edges.at(h).edge).curve);
  return out;
}
}  // namespace

std::optional<Profile> profile_from_face(const Object& object, FaceId face) {
  const Face* f = object.faces.get(face);
  if (!f) return std::nullopt;
  std::vector<Point3> outer = object.loop_positions(f->outer_loop);
  std::vector<std::vector<Point3>> holes;
  std::vector<std::vector<std::optional<CurveGeom>>> holes_curves;
  holes.reserve(f->holes().size());
  holes_curves.reserve(f->holes().size());
  // Both lists grow in the same pass, so one index names the same hole in each.
  for (LoopLink l : f->holes()) {
    holes.push_back(object.loop_positions(l));
    holes_curves.push_back(loop_curves(object, l));
  }
  auto outer_curves = loop_curves(object, f->outer_loop);
  auto profile = Profile::make(f->plane, std::move(outer), std::move(holes));
  if (!profile) return std::nullopt;
  profile->set_curve_attribution(std::move(outer_curves), std::move(holes_curves));
  return std::move(*profile);
}

}  // namespace zuv::kernel
