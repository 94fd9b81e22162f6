// Booleans by face arrangement: every face is cut by the other solid in its own plane, the
// regions are classified, kept, flipped or dropped, and the kept ones are glued into a solid.
// `execute` runs the stages; each has its own file (classify, arrange, assemble).
#include "kernel/ops/boolean.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>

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

// The boolean of A and B as placed, in the coordinates they are given in; `reach` as
// `Object::validate` takes it. `made`, when given, receives the faces of the result that are not
// A's faces carried whole, when the assembly tells them apart; it stays empty otherwise.
std::expected<Object, BooleanError> execute_placed(std::uint8_t op, const Object& a, const Object& placed,
                                                   Search search, double reach, std::vector<FaceId>* made = nullptr) {
  // The plain search reads every face up front; the culled one reads A's faces as it needs them.
  const std::vector<FacePoly> polys_a = search == Search::Plain ? face_polys(a) : std::vector<FacePoly>{};
  const std::vector<FacePoly> faces_b = face_polys(placed);
  const FaceList list_a = search == Search::Plain ? FaceList(polys_a) : FaceList(a);
  const FaceList list_b(faces_b);

  std::vector<OrientedFace> fresh;
  FaceSink sink(fresh, search);
  sink.reserve(a.faces.size() + placed.faces.size());
  if (auto r = collect_sides(op, list_a, list_b, search, sink); !r) return std::unexpected(r.error());
  if (sink.kept().empty()) return std::unexpected(BooleanErrorKind::EmptyResult);

  const double tolerance = result_tolerance(a, placed);
  auto result = search == Search::Plain ? assemble(std::move(fresh), tolerance, search, reach)
                                        : assemble_kept(sink, fresh, a, tolerance, reach, made);
  if (!result) return result;
  result->material = a.material;
  return result;
}

// How the operands' planes enter a frame: as stored, or fitted again to their outer rings there.
enum class Planes : std::uint8_t { AsStored, Refitted };

// The solid in `frame`, its planes as `planes` says.
Object in_frame(const Object& object, const LocalFrame& frame, Planes planes) {
  Object local = object;
  local.to_local(frame);
  local.tolerance = frame.tolerance_to_local(object.tolerance);
  if (planes == Planes::Refitted)
    for (auto [key, face] : local.faces)
      if (const auto plane = Plane::from_polygon(local.loop_positions(face.outer_loop))) face.plane = *plane;
  return local;
}

// The boolean worked in a frame near the origin (where each tolerance stands for the rounding of
// the operands' coordinates, or where planes fitted from their points hold their faces); the
// result is brought back and must hold where it lands.
std::expected<Object, BooleanError> execute_in(std::uint8_t op, const Object& a, const Object& placed,
                                               const LocalFrame& frame, Planes planes, Search search) {
  auto result = execute_placed(op, in_frame(a, frame, planes), in_frame(placed, frame, planes), search, frame.reach());
  if (!result) return result;
  result->to_world(frame);
  result->tolerance = result_tolerance(a, placed);
  if (!result->validate()) return std::unexpected(BooleanErrorKind::DegenerateContact);
  return result;
}

// Whether a result is answered as it comes, or only where a file keeps it.
enum class Answer : std::uint8_t { AsBuilt, Saveable };

// A result a file keeps (`Object::ready_for_file`): the boolean's own validation measures faces
// against the planes they were cut from, a file fits each plane again to its face's ring. Where
// `made` names the faces that are not A's faces carried whole, only those are read: A's faces
// open again as they stood in A.
std::expected<Object, BooleanError> answered(std::expected<Object, BooleanError> result, Answer answer,
                                             const std::vector<FaceId>& made = {}) {
  if (!result || answer == Answer::AsBuilt) return result;
  const bool ready = made.empty() ? result->ready_for_file().has_value() : result->ready_for_file(made).has_value();
  if (!ready) return std::unexpected(BooleanErrorKind::DegenerateContact);
  return result;
}

// A refusal that another frame may avoid: an arrangement, a gluing or a check failed.
bool refused(const std::expected<Object, BooleanError>& r) {
  return !r && r.error().kind == BooleanErrorKind::DegenerateContact;
}

// Planes worked out from large coordinates, or turned there, leave their faces by the rounding
// (a normal tilted by some ε·M moves its plane by about ε·M² across the model), and a sliver cut
// from such a face leans past what its checks allow. A refused boolean is tried again in a frame
// (the one around both far out, nearer one centred on them) with the planes fitted again to
// their faces' points there; the first refusal stands when that fails too.
std::expected<Object, BooleanError> execute_answering(std::uint8_t op, const Object& a, const Object& b,
                                                      const Transform& transform, Search search, Answer answer) {
  auto placed = place_second(a, b, transform);
  if (!placed) return std::unexpected(placed.error());
  const Aabb3 box_a = a.vertex_box(), box_b = placed->vertex_box();
  Aabb3 reach = box_a;
  reach.add(box_b);
  const std::optional<LocalFrame> far = LocalFrame::around(reach);
  auto framed = [&](const LocalFrame& frame, Planes planes) {
    return answered(execute_in(op, a, *placed, frame, planes, search), answer);
  };
  auto or_first = [](std::expected<Object, BooleanError> again, std::expected<Object, BooleanError> first) {
    return again ? std::move(again) : std::move(first);
  };

  // Cuts happen only where the operands' boxes meet. Where that is far out the boolean runs in
  // the frame around both.
  const Aabb3 meet = box_a.common(box_b);
  if (far && !meet.empty() && LocalFrame::around(meet)) {
    auto result = framed(*far, Planes::AsStored);
    if (!refused(result)) return result;
    return or_first(framed(*far, Planes::Refitted), std::move(result));
  }
  // Where it is near the origin, or nowhere, in the operands' own coordinates first, so that a
  // solid near the origin is cut as there and a solid the boolean leaves as it was comes back
  // bit for bit, not rounded through a frame centred millions of metres away.
  std::vector<FaceId> made;
  auto result = answered(execute_placed(op, a, *placed, search, 0.0, &made), answer, made);
  if (!refused(result)) return result;
  if (far)
    if (auto again = framed(*far, Planes::AsStored)) return again;
  const std::optional<LocalFrame> frame = far ? far : LocalFrame::centred(reach);
  if (!frame) return result;
  return or_first(framed(*frame, Planes::Refitted), std::move(result));
}

}  // namespace

// ---- Public operations -----------------------------------------------------------------------

std::expected<Object, BooleanError> execute(std::uint8_t op, const Object& a, const Object& b,
                                            const Transform& transform, Search search) {
  return execute_answering(op, a, b, transform, search, Answer::Saveable);
}

bool overlaps(const Object& a, const Object& b) {
  return execute_answering(kIntersect, a, b, Transform::identity(), Search::Indexed, Answer::AsBuilt).has_value();
}

}  // namespace zuv::kernel::boolean
