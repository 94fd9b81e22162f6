// Booleans by face arrangement: every face is cut by the other solid in its own plane, the
// regions are classified, kept, flipped or dropped, and the kept ones are glued into a solid.
// `execute` runs the stages; each has its own file (classify, arrange, assemble).
#include "kernel/ops/boolean.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "kernel/geom/geom2d.hpp"
#include "kernel/ops/boolean_stages.hpp"

namespace zuv::kernel::boolean {

namespace {

// B placed by the transform, after the checks on the operands and the transform.
std::expected<Object, BooleanError> place_second(const Object& a, const Object& b, const Transform& transform) {
  if (a.watertight == WatertightState::Open) return std::unexpected(BooleanError::operand_not_solid(ops::Operand::A));
  if (b.watertight == WatertightState::Open) return std::unexpected(BooleanError::operand_not_solid(ops::Operand::B));
  if (!(std::abs(transform.determinant()) >= kDegenerate)) return std::unexpected(BooleanErrorKind::SingularTransform);
  Object placed = b;
  if (!placed.apply_transform(transform)) return std::unexpected(BooleanErrorKind::SingularTransform);
  return placed;
}

// The larger tolerance of the two; a NaN tolerance on either side does not win the maximum.
double result_tolerance(const Object& a, const Object& placed) {
  return std::isnan(a.tolerance)        ? placed.tolerance
         : std::isnan(placed.tolerance) ? a.tolerance
                                        : std::max(a.tolerance, placed.tolerance);
}

}  // namespace

// ---- Public operations -----------------------------------------------------------------------

std::expected<void, BooleanError> collect_faces(std::uint8_t op, std::uint8_t side,
                                                const std::vector<FacePoly>& faces_a,
                                                const std::vector<FacePoly>& faces_b, std::vector<OrientedFace>& out,
                                                Search search) {
  FaceSink sink(out, search);
  const FaceList own(side == 0 ? faces_a : faces_b);
  const FaceList others(side == 0 ? faces_b : faces_a);
  const OtherSide other(others, search);
  return collect_side(op, side, own, other, sink);
}

std::expected<Object, BooleanError> execute(std::uint8_t op, const Object& a, const Object& b,
                                            const Transform& transform, Search search) {
  auto placed = place_second(a, b, transform);
  if (!placed) return std::unexpected(placed.error());
  // The plain search reads every face up front; the culled one reads A's faces as it needs them.
  const std::vector<FacePoly> polys_a = search == Search::Plain ? face_polys(a) : std::vector<FacePoly>{};
  const std::vector<FacePoly> faces_b = face_polys(*placed);
  const FaceList list_a = search == Search::Plain ? FaceList(polys_a) : FaceList(a);
  const FaceList list_b(faces_b);

  std::vector<OrientedFace> fresh;
  FaceSink sink(fresh, search);
  sink.reserve(a.faces.size() + placed->faces.size());
  if (auto r = collect_sides(op, list_a, list_b, search, sink); !r) return std::unexpected(r.error());
  if (sink.kept().empty()) return std::unexpected(BooleanErrorKind::EmptyResult);

  const double tolerance = result_tolerance(a, *placed);
  auto result = search == Search::Plain ? assemble(std::move(fresh), tolerance, search)
                                        : assemble_kept(sink, fresh, a, tolerance);
  if (!result) return result;
  result->material = a.material;
  return result;
}

// ---- Geometry helpers ------------------------------------------------------------------------

std::vector<std::pair<double, double>> line_region_intervals(const Point3& p0, const Vec3& u, const FacePoly& f) {
  return intervals(p0, u, f, nullptr);
}

std::optional<double> line_segment_param(const Point3& o, const Vec3& w, const Point3& a, const Point3& b,
                                         const Plane& plane) {
  return segment_param(o, w, a, b, geom2d::plane_axes(plane.normal));
}

std::pair<std::size_t, bool> ray_cast(const std::vector<FacePoly>& faces, const Point3& origin, const Vec3& dir) {
  std::size_t count = 0;
  bool ambiguous = false;
  for (const auto& g : faces) OtherSide::cast_one(g, nullptr, origin, dir, count, ambiguous);
  return {count, ambiguous};
}

}  // namespace zuv::kernel::boolean
