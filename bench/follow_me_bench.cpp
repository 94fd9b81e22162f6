// Follow-me: a 64-segment circle of radius 5 cm swept around a closed regular polygon of radius
// 10 m with 500, 1,000 and 2,000 edges (no circle attribution, so an ordinary closed sweep started
// at the crossing inside the first edge). Time should grow about linearly with the edge count.
#include <benchmark/benchmark.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "kernel/ops/follow_me.hpp"

namespace follow_me_bench {

using namespace zuv::kernel;

std::vector<Point3> polygon_path(std::size_t edges) {
  std::vector<Point3> path;
  for (std::size_t i = 0; i < edges; ++i) {
    const double a = 2.0 * std::numbers::pi * static_cast<double>(i) / static_cast<double>(edges);
    path.push_back({10.0 * std::cos(a), 10.0 * std::sin(a), 0.0});
  }
  return path;
}

// The circle in the plane square to the first edge through its midpoint.
Profile circle_profile(const std::vector<Point3>& path) {
  const Point3 mid = path[0] + (path[1] - path[0]) * 0.5;
  const Vec3 n = *(path[1] - path[0]).normalized();
  const Vec3 u{0, 0, 1};
  const Vec3 v = n.cross(u);
  std::vector<Point3> ring;
  std::vector<std::optional<CurveGeom>> curves;
  for (int i = 0; i < 64; ++i) {
    const double a = 2.0 * std::numbers::pi * i / 64.0;
    ring.push_back(mid + u * (0.05 * std::cos(a)) + v * (0.05 * std::sin(a)));
    curves.push_back(CurveGeom{mid, 0.05});
  }
  auto p = Profile::make(*Plane::from_point_normal(mid, n), ring, {});
  if (!p) std::abort();
  p->set_curve_attribution(std::move(curves), {});
  return *p;
}

void BM_FollowMeCircleAroundPolygon(benchmark::State& state) {
  const auto path = polygon_path(static_cast<std::size_t>(state.range(0)));
  const Profile profile = circle_profile(path);
  std::size_t faces = 0;
  for (auto _ : state) {
    auto solid = from_follow_me(profile, path, true, {});
    if (!solid) std::abort();
    faces = solid->faces.size();
    benchmark::DoNotOptimize(faces);
  }
  state.counters["faces"] = static_cast<double>(faces);
  state.counters["s_per_edge"] = benchmark::Counter(
      static_cast<double>(state.range(0)), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_FollowMeCircleAroundPolygon)->Arg(500)->Arg(1000)->Arg(2000)->Unit(benchmark::kMillisecond);

}  // namespace follow_me_bench
