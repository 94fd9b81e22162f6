// Least-squares texture frame of one face, and the mesh recipe of healed lists with their frames.
#include "mesh_heal/uv.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <utility>

#include "mesh_heal/weld.hpp"

namespace zuv::mesh_heal::uv {

namespace {

// Fits an affine texture map to each face and packs healed lists into a mesh recipe. For each ring
// that has one coordinate per corner, recipe_from_arrays gathers the corner positions and hands
// them to fit_uv_frame. That sets up two unit axes in the face's plane, solves a 3x3 system for u
// and for v by Cramer's rule with det3, and keeps the result only if it reproduces every corner.
double det3(double a, double b, double c, double d, double e, double f, double g, double h, double i) {
  return a * (e * i - f * h) - b * (d * i - f * g) + c * (d * h - e * g);
}

}  // namespace

std::optional<kernel::UvFrame> fit_uv_frame(std::span<const Point3> corners, std::span<const Uv> uvs) {
  const std::size_t n = corners.size();
  if (n < 3 || uvs.size() < 3 || uvs.size() < n) return std::nullopt;
  for (std::size_t i = 0; i < n; ++i)
    if (!corners[i].is_finite() || !std::isfinite(uvs[i].u) || !std::isfinite(uvs[i].v)) return std::nullopt;
  const Vec3 newell = newell_sum(corners);
  const double nl = newell.length();
  // Negated so that a NaN, which finite but huge coordinates can produce by overflow, is rejected
  // too.
  if (!(nl >= 1e-12)) return std::nullopt;
  const Vec3 normal = newell / nl;
  const Vec3 d1 = corners[1] - corners[0];
  const double l1 = d1.length();
  if (!(l1 >= 1e-12)) return std::nullopt;
  const Vec3 e1 = d1 / l1;
  // In a ring that isn't flat the first edge need not be perpendicular to the normal, so this
  // product can be shorter than 1 and is normalised again.
  const Vec3 c2 = normal.cross(e1);
  const double l2 = c2.length();
  if (!(l2 >= 1e-12)) return std::nullopt;
  const Vec3 e2 = c2 / l2;

  // For corners (s, t) = (0,0), (2,0), (0,1) with u = 0, 1, 0: det is 4, A is 2/4 = 0.5, and B and
  // C are 0, so u = 0.5 s.
  double ss = 0, st = 0, s1 = 0, tt = 0, t1 = 0, su = 0, tu = 0, u1 = 0, sv = 0, tv = 0, v1 = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const Vec3 d = corners[i] - corners[0];
    const double s = e1.dot(d), t = e2.dot(d);
    ss += s * s, st += s * t, s1 += s, tt += t * t, t1 += t;
    su += s * uvs[i].u, tu += t * uvs[i].u, u1 += uvs[i].u;
    sv += s * uvs[i].v, tv += t * uvs[i].v, v1 += uvs[i].v;
  }
  const double cnt = static_cast<double>(n);
  // Normal equations [ss st s1; st tt t1; s1 t1 n] · (A, B, C) = (su, tu, u1), and alike for v.
  const double det = det3(ss, st, s1, st, tt, t1, s1, t1, cnt);
  if (!(std::fabs(det) >= 1e-30)) return std::nullopt;
  auto solve = [&](double r0, double r1, double r2) {
    return std::array<double, 3>{det3(r0, st, s1, r1, tt, t1, r2, t1, cnt) / det,
                                 det3(ss, r0, s1, st, r1, t1, s1, r2, cnt) / det,
                                 det3(ss, st, r0, st, tt, r1, s1, t1, r2) / det};
  };
  const auto [A, B, C] = solve(su, tu, u1);
  const auto [D, E, F] = solve(sv, tv, v1);
  kernel::UvFrame frame;
  frame.u_gradient = e1 * A + e2 * B;
  frame.v_gradient = e1 * D + e2 * E;
  // C is the value at corner 0, where s and t are 0; subtracting the gradient's share there moves
  // the offset to the world origin.
  frame.u_offset = C - frame.u_gradient.dot(corners[0].to_vec());
  frame.v_offset = F - frame.v_gradient.dot(corners[0].to_vec());
  // Least squares yields an answer even for coordinates that are not affine, so the residual at
  // each corner decides.
  for (std::size_t i = 0; i < n; ++i) {
    const double du = frame.u_gradient.dot(corners[i].to_vec()) + frame.u_offset - uvs[i].u;
    const double dv = frame.v_gradient.dot(corners[i].to_vec()) + frame.v_offset - uvs[i].v;
    if (!(std::sqrt(du * du + dv * dv) <= 0.001)) return std::nullopt;
  }
  return frame;
}

kernel::import::MeshRecipe recipe_from_arrays(std::string name, std::vector<Point3> positions, FaceLists lists) {
  kernel::import::MeshRecipe r;
  r.name = std::move(name);
  const std::size_t frames = std::min(lists.faces.size(), lists.face_uvs.size());
  r.face_uv_frames.reserve(frames);
  std::vector<Point3> corners;
  for (std::size_t f = 0; f < frames; ++f) {
    const auto& ring = lists.faces[f];
    const auto& uvs = lists.face_uvs[f];
    if (uvs.size() != ring.size() || ring.size() < 3) {
      // The empty entry keeps frame f matched to face f.
      r.face_uv_frames.push_back(std::nullopt);
      continue;
    }
    corners.clear();
    for (const std::size_t v : ring) corners.push_back(positions[v]);
    r.face_uv_frames.push_back(fit_uv_frame(corners, uvs));
  }
  // Moved only now, because the loop above reads positions and lists.
  r.positions = std::move(positions);
  r.faces = std::move(lists.faces);
  r.face_materials = std::move(lists.face_materials);
  r.holes = std::move(lists.holes);
  return r;
}

}  // namespace zuv::mesh_heal::uv
