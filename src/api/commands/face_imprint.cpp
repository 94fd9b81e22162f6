// Drawing on a face: routing the imprint through the object's history, minting face tokens, and
// the strictly-inside test for loops that may touch the face's edges.
#include "api/commands/face_imprint.hpp"

#include <string>
#include <utility>

#include "api/geom.hpp"
#include "api/ids.hpp"
#include "kernel/base/error.hpp"
#include "kernel/document/document.hpp"
#include "kernel/document/solid_ops.hpp"

namespace zuv::api::commands::draw {

namespace {

/// {"object_id": …} of the object the imprint changed.
Json face_imprint_result(const kernel::Document& doc, kernel::ObjectId object) {
  // Callers get here only after the kernel operation succeeded on this object, so a missing id is
  // a broken invariant of the document and not something to report to the caller as a refusal.
  const auto sid = doc.sid_of(kernel::EntityRef{object});
  ZUV_INVARIANT(sid.has_value(), "an object this command just touched always carries a stable id");
  Json result = Json::object();
  result["object_id"] = public_id(kernel::EntityKind::Object, *sid);
  return result;
}

}  // namespace

// A FaceRef pairs an object id with a face id, and each half is checked again here. The deleted
// flag is tested as well as the pointer, since a record can still be found for a deleted object.
// The plane is returned by value, so the caller may keep it while the document changes.
std::expected<kernel::Plane, CmdError> face_plane(const kernel::Document& doc, const locate::FaceRef& face) {
  const kernel::ObjectRecord* rec = kernel::object_record(doc, face.first);
  if (rec == nullptr || rec->deleted) return internal_error("object vanished between face resolution and use");
  const kernel::Face* f = rec->object->faces.get(face.second);
  if (f == nullptr) return internal_error("face vanished between resolution and use");
  return f->plane;
}

std::expected<kernel::KernelOpReport, CmdError> apply_face_op(kernel::Document& doc, const locate::FaceRef& face,
                                                              const kernel::KernelOp& op) {
  const kernel::ObjectRecord* rec = kernel::object_record(doc, face.first);
  // With no record there is no owner either, so the operation goes down the world-object route and
  // any complaint comes from that call. The owner is taken out before the edit, and the record
  // pointer isn't used after it.
  const std::optional<kernel::ComponentId> owner = rec != nullptr ? rec->owner() : std::nullopt;
  auto applied =
      owner ? kernel::apply_def_op(doc, *owner, face.first, op) : kernel::apply_object_op(doc, face.first, op);
  if (!applied) return doc_refusal(applied.error());
  // Only the operation's report is handed on; the second half of the result is dropped here.
  return std::move(applied->first);
}

CmdResult draw_loop_on_face(Ctx& ctx, const locate::FaceRef& face, std::vector<kernel::Point3> loop,
                            std::optional<kernel::CurveGeom> claim) {
  auto report = apply_face_op(ctx.doc, face,
                              kernel::kernel_op::SplitFaceInner{claim, std::nullopt, std::move(loop), face.second});
  if (!report) return std::unexpected(report.error());
  // The report is a variant over operation kinds. The face ids below exist only in the matching
  // alternative, so the kind is checked before they are read.
  const auto* inner = std::get_if<kernel::op_report::SplitFaceInner>(&*report);
  if (inner == nullptr) return internal_error("apply_object_op(SplitFaceInner) returned an unexpected report kind");
  // Tokens are minted from the ids in the report, after the operation succeeded, so a refused
  // imprint leaves no token behind.
  ctx.mint_face_token("face", face.first, inner->face);
  ctx.mint_face_token("parent", face.first, inner->parent);
  return face_imprint_result(ctx.doc, face.first);
}

CmdResult draw_chain_on_face(Ctx& ctx, const locate::FaceRef& face, std::vector<kernel::Point3> path) {
  auto report = apply_face_op(ctx.doc, face, kernel::kernel_op::SplitFace{std::nullopt, std::move(path), face.second});
  if (!report) return std::unexpected(report.error());
  const auto* split = std::get_if<kernel::op_report::SplitFace>(&*report);
  if (split == nullptr) return internal_error("apply_object_op(SplitFace) returned an unexpected report kind");
  ctx.mint_face_token("a", face.first, split->a);
  ctx.mint_face_token("b", face.first, split->b);
  return face_imprint_result(ctx.doc, face.first);
}

std::expected<void, CmdError> require_strictly_inside_face(const kernel::Document& doc, const locate::FaceRef& face,
                                                           const kernel::Plane& plane,
                                                           std::span<const kernel::Point3> points) {
  auto rings = locate::face_rings(doc, face);
  if (!rings) return std::unexpected(rings.error());
  const auto near_ring = [](const kernel::Point3& p, const geom::Ring& ring) {
    // The modulo closes the ring: with four corners, i = 3 tests the segment from corner 3 back to
    // corner 0. An empty ring skips the loop, so the modulo never sees a zero size.
    for (std::size_t i = 0; i < ring.size(); ++i)
      if (geom::point_segment_distance(p, ring[i], ring[(i + 1) % ring.size()]) <= locate::kOnFace) return true;
    return false;
  };
  for (const kernel::Point3& p : points) {
    // The edge test comes first and containment is asked only for points clear of every ring. A
    // point 5e-7 from an edge is refused even when it lies inside, while one 2e-6 away goes on to
    // the containment test.
    bool not_inside = near_ring(p, rings->outer);
    for (const geom::Ring& hole : rings->holes) not_inside = not_inside || near_ring(p, hole);
    not_inside = not_inside || !geom::face_contains(rings->outer, rings->holes, plane.normal, p);
    if (not_inside) {
      // Building the kernel's own error and passing it through doc_refusal gives this early check
      // the same form of refusal as a document error. The first failing point ends the loop; an
      // empty list of points is accepted.
      const kernel::KernelOpError e = kernel::ops::StickyError(kernel::ops::StickyErrorKind::LoopNotStrictlyInside, 0);
      return doc_refusal(kernel::DocumentError::op(e));
    }
  }
  return {};
}

}  // namespace zuv::api::commands::draw
