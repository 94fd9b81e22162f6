// Cameras of the software rasterizer: the standard views, saved cameras, and the projection frame
// that maps world points to pixels and depths.
#pragma once

#include <cstdint>
#include <optional>
#include <variant>

#include "kernel/geom/math.hpp"
#include "kernel/model/doc_records.hpp"
#include "softrender/visible.hpp"

namespace zuv::softrender {

/// The rasterizer's standard views. (Line drawings and prints use their own table.)
enum class StandardView { Iso, Front, Back, Left, Right, Top, Bottom };

struct Perspective {
  double fov_deg = 35.0;  ///< vertical field of view
  friend bool operator==(const Perspective&, const Perspective&) = default;
};
struct Parallel {
  double half_height = 1.0;  ///< half the view's height, metres
  friend bool operator==(const Parallel&, const Parallel&) = default;
};
using CameraProjection = std::variant<Perspective, Parallel>;

struct Camera {
  CameraProjection projection = Perspective{};
  kernel::Point3 eye;
  kernel::Point3 target;
  kernel::Vec3 up{0.0, 0.0, 1.0};

  /// A 35-degree perspective view of the box from the view's direction, at 1.8 times the box's
  /// diagonal from its centre.
  [[nodiscard]] static Camera standard_view(StandardView view, const kernel::Aabb3& box);
  /// A saved camera: a parallel one shows at its target what the same field of view would show.
  [[nodiscard]] static Camera from_kernel(const kernel::CameraState& saved);
  friend bool operator==(const Camera&, const Camera&) = default;
};

/// The half-height of a parallel view that matches a field of view at the target's distance.
[[nodiscard]] double parallel_half_height(const kernel::Point3& eye, const kernel::Point3& target, double fov_deg);

struct Projected {
  float x = 0, y = 0, depth = 0;
};

/// The projection frame of one render. Degenerate cameras fall back to fixed axes, so a frame is
/// always defined.
struct Frame {
  bool perspective = true;
  kernel::Vec3 r, u, f;           ///< right, true up, forward (unit)
  double r0 = 0, u0 = 0, f0 = 0;  ///< −r·eye, −u·eye, −f·eye
  double k = 1;                   ///< pixels per unit
  std::uint32_t width = 0, height = 0;

  [[nodiscard]] static Frame of(const Camera& camera, std::uint32_t width, std::uint32_t height);
  /// Screen x, y (pixels from the top left) and depth; none when a perspective camera does not
  /// see the point in front of it (depth at most 1e-9).
  [[nodiscard]] std::optional<Projected> project(const kernel::Point3& p) const;
};

}  // namespace zuv::softrender
