// Hidden-line drawings: the edge lines of render items projected into a view plane, classified
// (hard, silhouette, soft, section), cut by an optional section plane and split into the pieces
// the model's triangles hide and the pieces that stay visible.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>
#include <vector>

#include "kernel/geom/aabb.hpp"
#include "kernel/geom/math.hpp"
#include "kernel/geom/transform.hpp"
#include "tessellate/tessellate.hpp"

namespace zuv::hlr {

/// Line classes; the numbers are part of the output.
enum class LineClass : std::uint8_t { Hard = 0, Silhouette = 1, Soft = 2, Section = 3, Hidden = 4 };

/// The class names "hard", "silhouette", "soft", "section", "hidden".
[[nodiscard]] std::string_view class_name(LineClass c);

/// One item to draw: a mesh in object coordinates (not owned, never null), its object → world
/// transform and the item id every segment of it carries.
struct RenderItem {
  const tessellate::RenderMesh* mesh = nullptr;
  kernel::Transform transform;
  std::uint64_t id = 0;
};

struct ViewCamera {
  kernel::Point3 eye;
  kernel::Point3 target;
  kernel::Vec3 up{0, 0, 1};
  bool perspective = false;  ///< false: parallel projection
};

struct SectionCut {
  kernel::Point3 point;
  kernel::Vec3 normal;  ///< the side it points to is cut away
};

struct Options {
  std::optional<SectionCut> section;
  std::uint64_t pair_budget = 40'000'000;
  bool include_hidden = false;
  bool include_soft = false;
  /// Threads the drawing may use; 0 picks the cores this process may run on. The result does not
  /// depend on it.
  unsigned threads = 0;
};

/// The view frame: unit right r, true up u, unit forward f, eye–target distance d.
struct Frame {
  kernel::Point3 eye;
  kernel::Point3 target;
  kernel::Vec3 r, u, f;
  double d = 1;
  bool perspective = false;

  /// (r·(p − target), u·(p − target), f·(p − target)), plus d on z in a perspective view (the
  /// depth in front of the eye).
  [[nodiscard]] std::array<double, 3> view(const kernel::Point3& p) const;
};

using Tri = std::array<kernel::Point3, 3>;

/// (p1 − p0) × (p2 − p0), not normalised.
[[nodiscard]] kernel::Vec3 tri_normal(const Tri& t);

struct Segment {
  double ax = 0, ay = 0, bx = 0, by = 0;  ///< view-plane metres, y up, origin at the target
  std::uint64_t id = 0;
  LineClass cls = LineClass::Hard;
};

struct LineDrawing {
  std::vector<Segment> segments;        ///< candidate order, each line's pieces in parameter order
  std::optional<kernel::Aabb2> bounds;  ///< over both ends of every segment; none without segments
  std::uint64_t pairs = 0;              ///< candidate line/occluder pairs tested
};

struct HlrError {
  enum class Kind { TooComplex, DegenerateCamera } kind = Kind::DegenerateCamera;
  std::uint64_t pairs = 0;   ///< TooComplex: the running total that passed the budget
  std::uint64_t budget = 0;  ///< TooComplex: the budget
};

/// The box over both ends of every segment; none without segments.
[[nodiscard]] std::optional<kernel::Aabb2> segment_bounds(const std::vector<Segment>& segments);

/// The error's variant name ("TooComplex", "DegenerateCamera").
[[nodiscard]] std::string_view error_name(const HlrError& e);

/// The frame of a camera; DegenerateCamera when the eye–target distance is not a positive normal
/// number or no right axis can be built.
[[nodiscard]] std::expected<Frame, HlrError> make_frame(const ViewCamera& camera);

/// The drawing of `items` from `camera`. Fails with TooComplex as soon as the running count of
/// candidate pairs passes `options.pair_budget` (checked before a line's pairs are tested).
[[nodiscard]] std::expected<LineDrawing, HlrError> line_drawing(const std::vector<RenderItem>& items,
                                                                const ViewCamera& camera, const Options& options);

}  // namespace zuv::hlr
