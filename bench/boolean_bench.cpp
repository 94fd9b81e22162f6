// A drilled plate: a 200 × 200 × 10 mm plate minus N cylinders of 64 segments (radius 5 mm,
// 4 mm at N = 400) on a √N × √N grid, reaching 1 mm past both faces, one subtraction per hole
// with the coplanar merge and the split into solids a command runs, then STL export.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "kernel/document/document.hpp"
#include "kernel/ops/boolean.hpp"
#include "kernel/ops/face_merge.hpp"
#include "kernel/ops/split_solids.hpp"
#include "mesh_export/export.hpp"
#include "support/solids.hpp"

namespace {

using namespace zuv::kernel;

Object drilled_plate(int n, boolean::Search search) {
  Object plate = zuv::fixtures::make_box({0, 0, 0}, {200, 200, 10});
  const int side = static_cast<int>(std::lround(std::sqrt(n)));
  const double radius = n >= 400 ? 4.0 : 5.0;
  const double pitch = 200.0 / side;
  for (int i = 0; i < side; ++i)
    for (int j = 0; j < side; ++j) {
      const Object cyl = zuv::fixtures::make_cylinder(
          {.segments = 64, .radius = radius, .height = 12.0, .centre = {pitch * (i + 0.5), pitch * (j + 0.5), -1.0}});
      auto cut = boolean::execute(boolean::kSubtract, plate, cyl, Transform::identity(), search);
      if (!cut) std::abort();
      auto seams = ops::coplanar_edge_segments(plate);
      const auto more = ops::coplanar_edge_segments(cyl);
      seams.insert(seams.end(), more.begin(), more.end());
      ops::merge_coplanar_faces(*cut, seams);
      plate = std::move(split_solids(*cut).front());
    }
  return plate;
}

void BM_DrilledPlate(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  std::size_t bytes = 0;
  for (auto _ : state) {
    Document doc;
    doc.insert_object_record(drilled_plate(n, boolean::Search::Indexed));
    auto stl = zuv::mesh_export::export_document(doc, "stl", 64);
    bytes = stl ? stl->size() : 0;
    benchmark::DoNotOptimize(bytes);
  }
  state.counters["stl_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_DrilledPlate)->Arg(25)->Arg(100)->Arg(400)->Unit(benchmark::kMillisecond)->Iterations(1);

// The plain search on the smallest plate, for comparison.
void BM_DrilledPlatePlain(benchmark::State& state) {
  for (auto _ : state)
    benchmark::DoNotOptimize(drilled_plate(static_cast<int>(state.range(0)), boolean::Search::Plain));
}
BENCHMARK(BM_DrilledPlatePlain)->Arg(25)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
