// The profile of a sketch region: its cycles as positions with their curve attribution.
#include <utility>

#include "kernel/sketch/sketch.hpp"
#include "kernel/sketch/sketch_index.hpp"

namespace zuv::kernel {

// Turns the stored vertex-key cycles into point rings, has Profile::make accept or refuse them,
// then goes over the same cycles again to find which sides lie on circles. The sketch is only
// read, and a refusal at any step returns an error instead of a partial profile.
std::expected<Profile, SketchError> Sketch::profile(SketchRegionId region) const {
  const SketchRegion* r = regions.get(region);
  if (r == nullptr) return std::unexpected(SketchErrorKind::UnknownRegion);

  auto positions = [&](const std::vector<SketchVertexId>& cycle) -> std::optional<std::vector<Point3>> {
    std::vector<Point3> out;
    out.reserve(cycle.size());
    for (SketchVertexId v : cycle) {
      const SketchVertex* sv = vertices.get(v);
      // One key without a vertex fails the whole ring, since skipping it would join its neighbours
      // by a false side.
      if (sv == nullptr) return std::nullopt;
      out.push_back(sv->position);
    }
    return out;
  };
  auto outer = positions(r->outer);
  if (!outer) return std::unexpected(SketchErrorKind::MalformedRegion);
  std::vector<std::vector<Point3>> holes;
  holes.reserve(r->holes.size());
  for (const auto& h : r->holes) {
    auto ring = positions(h);
    if (!ring) return std::unexpected(SketchErrorKind::MalformedRegion);
    holes.push_back(std::move(*ring));
  }

  auto made = Profile::make(plane, std::move(*outer), std::move(holes));
  if (!made) return std::unexpected(SketchErrorKind::MalformedRegion);

  // Built only once the rings are accepted; one pass over the edges then serves every side
  // look-up.
  const EdgePairIndex index(*this);
  auto attribution = [&](const std::vector<SketchVertexId>& cycle) {
    std::vector<std::optional<CurveGeom>> out;
    out.reserve(cycle.size());
    for (std::size_t i = 0; i < cycle.size(); ++i) {
      std::optional<CurveGeom> claim;
      // Entry i describes the side leaving vertex i; the modulo closes the ring, so with 4
      // vertices i = 3 looks up (3, 0).
      if (auto e = index.find(cycle[i], cycle[(i + 1) % cycle.size()])) {
        const SketchEdge& edge = edges.at(*e);
        if (edge.curve) {
          if (const auto* rec = curves.get(*edge.curve); rec != nullptr && *rec && (*rec)->kind == CurveKind::Circle) {
            claim = CurveGeom{(*rec)->center, (*rec)->radius};
          }
        }
      }
      // Pushed even when empty, keeping claims aligned with points.
      out.push_back(claim);
    }
    return out;
  };
  std::vector<std::vector<std::optional<CurveGeom>>> hole_claims;
  hole_claims.reserve(r->holes.size());
  for (const auto& h : r->holes) hole_claims.push_back(attribution(h));
  made->set_curve_attribution(attribution(r->outer), std::move(hole_claims));
  return std::move(*made);
}

}  // namespace zuv::kernel
