// Standard views, saved cameras and the projection frame.
#include "softrender/camera.hpp"

#include <cmath>
#include <numbers>

#include "kernel/base/error.hpp"

namespace zuv::softrender {

namespace {

// Builds cameras and turns them into the numbers that map world points to pixels. `standard_view`
// and `from_kernel` produce a `Camera`; `Frame::of` reduces it once to three axes, their offsets
// and a scale, and `Frame::project` then applies these to one point at a time. Angles are in
// degrees throughout and reach a tangent through `tan_half_fov` alone.
struct ViewRow {
  kernel::Vec3 dir;  ///< from the centre to the eye
  kernel::Vec3 up;
};

ViewRow view_row(StandardView view) {
  switch (view) {
    case StandardView::Iso: return {{-1, -1, 0.75}, {0, 0, 1}};
    case StandardView::Front: return {{0, -1, 0}, {0, 0, 1}};
    case StandardView::Back: return {{0, 1, 0}, {0, 0, 1}};
    case StandardView::Left: return {{-1, 0, 0}, {0, 0, 1}};
    case StandardView::Right: return {{1, 0, 0}, {0, 0, 1}};
    case StandardView::Top: return {{0, 0, 1}, {0, 1, 0}};
    case StandardView::Bottom: return {{0, 0, -1}, {0, 1, 0}};
  }
  return {{-1, -1, 0.75}, {0, 0, 1}};
}

double tan_half_fov(double fov_deg) { return std::tan(fov_deg * std::numbers::pi / 180.0 / 2.0); }

}  // namespace

// At distance 10 a 90-degree field of view gives 10 × tan 45° = 10.
double parallel_half_height(const kernel::Point3& eye, const kernel::Point3& target, double fov_deg) {
  return (target - eye).length() * tan_half_fov(fov_deg);
}

Camera Camera::standard_view(StandardView view, const kernel::Aabb3& box) {
  const ViewRow row = view_row(view);
  const double len = row.dir.length();
  ZUV_INVARIANT(len >= 1e-12, "standard view dirs are non-zero");
  const kernel::Point3 c = box.center();
  // The box's bounding sphere reaches asin(0.5 / 1.8), about 16.1 degrees, from the view axis,
  // inside the 17.5-degree half angle, so the box fits vertically. The floor of 1e-6 keeps the eye
  // off the target when the box is a single point.
  const double distance = 1.8 * std::max((box.hi - box.lo).length(), 1e-6);
  return Camera{Perspective{35.0}, c + row.dir * (distance / len), c, row.up};
}

Camera Camera::from_kernel(const kernel::CameraState& saved) {
  Camera cam{Perspective{saved.fov_deg}, saved.eye, saved.target, saved.up};
  if (saved.projection == kernel::Projection::Parallel)
    cam.projection = Parallel{parallel_half_height(saved.eye, saved.target, saved.fov_deg)};
  return cam;
}

Frame Frame::of(const Camera& camera, std::uint32_t width, std::uint32_t height) {
  Frame fr;
  fr.width = width;
  fr.height = height;
  const kernel::Vec3 view = camera.target - camera.eye;
  const double view_len = view.length();
  fr.f = view_len < 1e-12 ? kernel::Vec3{0, -1, 0} : view / view_len;
  const kernel::Vec3 side = fr.f.cross(camera.up);
  const double side_len = side.length();
  // An up vector along the view direction gives a zero cross product, which cannot be normalised.
  fr.r = side_len < 1e-12 ? kernel::Vec3{1, 0, 0} : side / side_len;
  // Recomputed rather than copied from the camera, whose up vector may lean towards the view
  // direction.
  fr.u = fr.r.cross(fr.f);
  const kernel::Vec3 eye = camera.eye.to_vec();
  // With the offsets stored, r·p + r0 equals r·(p − eye) without a subtraction per point.
  fr.r0 = -fr.r.dot(eye);
  fr.u0 = -fr.u.dot(eye);
  fr.f0 = -fr.f.dot(eye);
  const double half = static_cast<double>(height) / 2.0;
  if (const auto* p = std::get_if<Perspective>(&camera.projection)) {
    fr.perspective = true;
    // For height 600 and 90 degrees k is 300, so a point 2 units up at depth 4 lands 150 pixels
    // above the centre. Width plays no part: a wider image shows more at the sides.
    fr.k = half / tan_half_fov(p->fov_deg);
  } else {
    fr.perspective = false;
    fr.k = half / std::max(std::get<Parallel>(camera.projection).half_height, 1e-9);
  }
  return fr;
}

std::optional<Projected> Frame::project(const kernel::Point3& p) const {
  const kernel::Vec3 v = p.to_vec();
  double x = r.dot(v) + r0;
  double y = u.dot(v) + u0;
  const double z = f.dot(v) + f0;
  if (perspective) {
    // Written as a negation so that a NaN depth is refused too. Parallel views skip the test and
    // may return negative depths.
    if (!(z > 1e-9)) return std::nullopt;
    x /= z;
    y /= z;
  }
  return Projected{static_cast<float>(x * k + static_cast<double>(width) / 2.0),
                   static_cast<float>(static_cast<double>(height) / 2.0 - y * k), static_cast<float>(z)};
}

}  // namespace zuv::softrender
