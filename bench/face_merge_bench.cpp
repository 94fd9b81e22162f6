// The coplanar merge sweep on a box whose top is a grid of triangles (2·k² of them), up to about
// 10,000 triangles. Each merge edits the object in place and checks only what it changed.
#include <benchmark/benchmark.h>

#include <vector>

#include "kernel/ops/face_merge.hpp"

namespace {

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

}  // namespace
