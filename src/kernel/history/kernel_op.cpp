// Kernel operations: running one, and deriving the edit that reverses it from its report.
#include "kernel/history/kernel_op.hpp"

#include <fmt/format.h>

#include "kernel/base/error.hpp"

namespace zuv::kernel {

namespace {

// Runs an edit and builds the edit that takes it back, each by visiting the KernelOp variant with
// a set of lambdas joined by Overload. run hands the edit to its function in ops and shapes the
// outcome into a KernelOpReport; derive_inverse then combines the edit with that same report,
// which holds the handles the run produced. A report from another run would yield an inverse aimed
// at the wrong faces or edges. Both visits must accept every alternative, so a new operation does
// not compile until each handles it.
template <class... F>
struct Overload : F... {
  using F::operator()...;
};
// Spelled out for compilers that do not deduce aggregate arguments (clang 16, used for fuzzing).
template <class... F>
Overload(F...) -> Overload<F...>;

// The circle every outline edge of the sub-face claims, when all claim the same one.
std::optional<CurveGeom> outline_claim(const Object& object, FaceId face) {
  const auto sub = ops::flat_sub_face(object, face);
  if (!sub) return std::nullopt;
  std::optional<CurveGeom> claim;
  for (HalfEdgeId h : sub->ring) {
    const auto& c = object.edges.at(object.half_edges.at(h).edge).curve;
    // An edge without a curve, or with one unlike the first, ends the search: claims A, A, B give
    // none at the third edge. On the first edge claim is still empty, so only a missing curve can
    // stop it.
    if (!c || (claim && !(*claim == *c))) return std::nullopt;
    claim = c;
  }
  return claim;
}

// The replay flag reaches only PushPull and ExtrudeSubFace; the other operations run the same way
// in both modes. Errors of either family turn into KernelOpError through its implicit
// constructors.
KernelOpResult<KernelOpReport> run(Object& object, const KernelOp& op, bool replay) {
  using R = KernelOpResult<KernelOpReport>;
  return std::visit(
      Overload{
          [&](const kernel_op::PushPull& o) -> R {
            auto r = ops::push_pull_impl(object, o.face, o.distance, replay);
            if (!r) return std::unexpected(r.error());
            return *r;
          },
          [&](const kernel_op::CollapseWalls& o) -> R {
            auto r = ops::collapse_step(object, o.walls, o.face, o.distance);
            if (!r) return std::unexpected(r.error());
            // A collapse shares the push/pull report type, so the wall fields are reset here;
            // derive_inverse reads just the face from it and takes the distance from the
            // operation.
            r->walls.clear();
            r->walls_created = false;
            return *r;
          },
          [&](const kernel_op::SplitFace& o) -> R {
            auto r = ops::split_face_with_attrs(object, ops::SplitFace{o.face, o.path, o.restore});
            if (!r) return std::unexpected(r.error());
            return *r;
          },
          [&](const kernel_op::MergeFaces& o) -> R {
            auto r = ops::merge_faces(object, o.edge);
            if (!r) return std::unexpected(r.error());
            // The order of the two records matters: the survivor's comes first, and derive_inverse
            // passes the pair unchanged to the SplitFace that restores both faces.
            return op_report::MergeFaces{{r->restore_a, r->restore_b}, std::move(r->removed_edges), r->survivor};
          },
          [&](const kernel_op::SplitFaceInner& o) -> R {
            auto r = ops::split_face_inner(object, ops::SplitFaceInner{o.face, o.loop, o.curve, o.attrs});
            if (!r) return std::unexpected(r.error());
            return op_report::SplitFaceInner{std::move(r->edges), r->face, r->parent};
          },
          [&](const kernel_op::MergeInnerFace& o) -> R {
            // Must be read before the merge dissolves the outline; afterwards the edges that hold
            // the curves can no longer be asked.
            const std::optional<CurveGeom> claim = outline_claim(object, o.face);
            auto r = ops::merge_inner_face(object, o.face);
            if (!r) return std::unexpected(r.error());
            return op_report::MergeInnerFace{FaceAttrs{r->uv_frame, r->surface, r->material}, std::move(r->ring),
                                             r->parent, claim};
          },
          [&](const kernel_op::ExtrudeSubFace& o) -> R {
            auto r = ops::extrude_sub_face(object, o.face, o.distance, replay);
            if (!r) return std::unexpected(r.error());
            return *r;
          },
          [&](const kernel_op::CollapseSubFace& o) -> R {
            auto r = ops::collapse_sub_face(object, o.face);
            if (!r) return std::unexpected(r.error());
            // CollapseSubFace itself has no distance, so the height reported here is the sole
            // source for the lift that reverses it.
            return op_report::CollapseSubFace{r->face, r->height};
          },
      },
      op);
}

[[noreturn]] void mismatch() { invariant_failed("derive_inverse: op and report type mismatch — kernel bug"); }

template <class T>
const T& report_as(const KernelOpReport& report) {
  // get_if gives null for another alternative, which ends in a broken invariant instead of a
  // std::bad_variant_access. The result refers into the report and must not outlive it.
  const T* r = std::get_if<T>(&report);
  if (r == nullptr) mismatch();
  return *r;
}

}  // namespace

std::string_view error_name(const KernelOpError& e) {
  if (const auto* s = std::get_if<ops::StickyError>(&e.inner())) return error_name(*s);
  // The variant has two alternatives, so whatever is not a StickyError is a PushPullError; message
  // and debug rely on the same split.
  return error_name(std::get<ops::PushPullError>(e.inner()));
}

std::string KernelOpError::message() const {
  if (const auto* s = std::get_if<ops::StickyError>(&inner_)) return s->message();
  return std::string(error_message(std::get<ops::PushPullError>(inner_)));
}

std::string KernelOpError::debug() const {
  if (const auto* s = std::get_if<ops::StickyError>(&inner_)) return fmt::format("Sticky({})", s->debug());
  return fmt::format("PushPull({})", error_debug(std::get<ops::PushPullError>(inner_)));
}

KernelOpResult<KernelOpReport> dispatch(Object& object, const KernelOp& op) { return run(object, op, false); }

KernelOpResult<KernelOpReport> dispatch_replay(Object& object, const KernelOp& op) { return run(object, op, true); }

// Target faces and edges come from the report, not from the operation, since an edit may leave its
// face under a new handle or remove it.
KernelOp derive_inverse(const KernelOp& op, const KernelOpReport& report,
                        const std::optional<std::vector<Point3>>& pre_merge_path) {
  return std::visit(Overload{
                        [&](const kernel_op::PushPull& o) -> KernelOp {
                          const auto& r = report_as<op_report::PushPull>(report);
                          // A push by 2 that built walls is reversed by collapsing those walls,
                          // with 2 kept as the distance; one that built none is reversed by a push
                          // of -2.
                          if (r.walls_created) return kernel_op::CollapseWalls{r.walls, r.face, o.distance};
                          return kernel_op::PushPull{r.face, -o.distance};
                        },
                        [&](const kernel_op::CollapseWalls& o) -> KernelOp {
                          const auto& r = report_as<op_report::PushPull>(report);
                          // The sign is not flipped: CollapseWalls stores the distance of the push
                          // it takes back, so a collapse recorded with 2 is reversed by a push of
                          // 2.
                          return kernel_op::PushPull{r.face, o.distance};
                        },
                        [&](const kernel_op::SplitFace&) -> KernelOp {
                          const auto& r = report_as<op_report::SplitFace>(report);
                          // front() on an empty list is undefined, hence the check first. One edge
                          // is enough even for a path of several segments, because MergeFaces
                          // names its two faces by an edge between them.
                          ZUV_INVARIANT(!r.cut_edges.empty(), "a cut reports at least one edge along its path");
                          return kernel_op::MergeFaces{r.cut_edges.front()};
                        },
                        [&](const kernel_op::MergeFaces&) -> KernelOp {
                          const auto& r = report_as<op_report::MergeFaces>(report);
                          ZUV_INVARIANT(pre_merge_path.has_value(),
                                        "pre_merge_path must be provided for MergeFaces inverse derivation");
                          // The path has to be passed in because the report lists the removed
                          // edges only as handles, with no points to cut along.
                          return kernel_op::SplitFace{r.restore, *pre_merge_path, r.face};
                        },
                        [&](const kernel_op::SplitFaceInner&) -> KernelOp {
                          const auto& r = report_as<op_report::SplitFaceInner>(report);
                          // The face here is the new sub-face, not the parent that was imprinted.
                          return kernel_op::MergeInnerFace{r.face};
                        },
                        [&](const kernel_op::MergeInnerFace&) -> KernelOp {
                          const auto& r = report_as<op_report::MergeInnerFace>(report);
                          // Here the face is the one that absorbed the sub-face, which is
                          // imprinted again along the saved loop. Initializers follow the
                          // declaration order of SplitFaceInner: curve, attrs, loop, face.
                          return kernel_op::SplitFaceInner{r.curve, r.attrs, r.loop, r.face};
                        },
                        [&](const kernel_op::ExtrudeSubFace&) -> KernelOp {
                          const auto& r = report_as<op_report::ExtrudeSubFace>(report);
                          return kernel_op::CollapseSubFace{r.face};
                        },
                        [&](const kernel_op::CollapseSubFace&) -> KernelOp {
                          const auto& r = report_as<op_report::CollapseSubFace>(report);
                          return kernel_op::ExtrudeSubFace{r.face, r.distance};
                        },
                    },
                    op);
}

std::optional<FaceId> target_face(const KernelOp& op) {
  return std::visit(
      [](const auto& o) -> std::optional<FaceId> {
        // Selection is by member name: an alternative with a member called face is covered without
        // further code, and renaming that member would quietly turn its result into none.
        if constexpr (requires { o.face; })
          return o.face;
        else
          return std::nullopt;
      },
      op);
}

KernelOp with_target_face(KernelOp op, FaceId face) {
  std::visit(
      [&](auto& o) {
        // Replaces just this one handle; the walls listed in a CollapseWalls stay as recorded. The
        // operation was taken by value, so a caller's recorded edit is not altered.
        if constexpr (requires { o.face; }) o.face = face;
      },
      op);
  return op;
}

}  // namespace zuv::kernel
