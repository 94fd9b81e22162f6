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

}  // namespace zuv::kernel::boolean
