// The coplanar merge sweep on a box whose top is a grid of triangles (2·k² of them), up to about
// 10,000 triangles. Each merge edits the object in place and checks only what it changed.
#include <benchmark/benchmark.h>

#include <vector>

#include "kernel/ops/boolean.hpp"
#include "kernel/ops/face_merge.hpp"
#include "support/solids.hpp"

namespace face_merge_bench {

using namespace zuv::kernel;

Object triangulated_top_box(std::size_t k) {
  std::vector<Point3> pts;
  auto at = [&](std::size_t i, std::size_t j) { return i * (k + 1) + j; };  // grid point (x = i, y = j)
  for (std::size_t i = 0; i <= k; ++i) {
    for (std::size_t j = 0; j <= k; ++j) pts.push_back({double(i), double(j), 1.0});
  }
  const std::size_t b = pts.size();
  const double e = double(k);
  for (const Point3& p : {Point3{0, 0, 0}, Point3{e, 0, 0}, Point3{e, e, 0}, Point3{0, e, 0}}) pts.push_back(p);
  std::vector<IndexRing> faces;
  for (std::size_t i = 0; i < k; ++i) {
    for (std::size_t j = 0; j < k; ++j) {
      faces.push_back({at(i, j), at(i + 1, j), at(i + 1, j + 1)});
      faces.push_back({at(i, j), at(i + 1, j + 1), at(i, j + 1)});
    }
  }
  faces.push_back({b, b + 3, b + 2, b + 1});  // bottom
  IndexRing south{b, b + 1}, east{b + 1, b + 2}, north{b + 2, b + 3}, west{b + 3, b};
  for (std::size_t i = k + 1; i-- > 0;) south.push_back(at(i, 0));
  for (std::size_t j = k + 1; j-- > 0;) east.push_back(at(k, j));
  for (std::size_t i = 0; i <= k; ++i) north.push_back(at(i, k));
  for (std::size_t j = 0; j <= k; ++j) west.push_back(at(0, j));
  for (auto* r : {&south, &east, &north, &west}) faces.push_back(*r);
  return *Object::from_polygons_impl(pts, faces, {}, {}, {}, {}, tol::POINT_MERGE);
}

void BM_MergeSweepTriangulatedTop(benchmark::State& state) {
  const Object base = triangulated_top_box(static_cast<std::size_t>(state.range(0)));
  std::size_t faces = 0;
  for (auto _ : state) {
    Object o = base;
    ops::merge_coplanar_faces(o, {});
    faces = o.faces.size();
  }
  state.counters["triangles"] = double(base.faces.size() - 5);
  state.counters["faces_after"] = double(faces);
}
BENCHMARK(BM_MergeSweepTriangulatedTop)
    ->Arg(10)
    ->Arg(22)
    ->Arg(50)
    ->Arg(71)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

// After cutting a pocket into the triangulated top, as a boolean does: the cut's pieces merge back
// except across the seams the operand already had (every triangle edge of its top).
void BM_MergeSweepAfterPocketWithSeams(benchmark::State& state) {
  const std::size_t k = static_cast<std::size_t>(state.range(0));
  const Object plate = triangulated_top_box(k);
  const double lo = 0.3 * double(k) + 0.37, hi = 0.7 * double(k) + 0.21;
  const Object tool = zuv::fixtures::make_box({lo, lo, 0.5}, {hi, hi, 2.0});
  auto cut = boolean::execute(boolean::kSubtract, plate, tool, Transform::identity());
  if (!cut) {
    state.SkipWithError("the pocket was refused");
    return;
  }
  const std::vector<ops::Seam> seams = ops::coplanar_edge_segments(plate);
  std::size_t faces = 0;
  for (auto _ : state) {
    Object o = *cut;
    ops::merge_coplanar_faces(o, seams);
    faces = o.faces.size();
  }
  state.counters["faces_before"] = double(cut->faces.size());
  state.counters["faces_after"] = double(faces);
  state.counters["seams"] = double(seams.size());
}
BENCHMARK(BM_MergeSweepAfterPocketWithSeams)->Arg(10)->Arg(22)->Arg(50)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace face_merge_bench
