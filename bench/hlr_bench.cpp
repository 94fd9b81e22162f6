// Hidden-line drawing of a 100,800-triangle model (400 cylinders of 64 sides in a 20 × 20 block)
// seen from the front: time, candidate pairs tested and the peak resident memory of the process.
#include <sys/resource.h>

#include <benchmark/benchmark.h>

#define ZUV_SOLIDS_WITHOUT_GTEST
#include "../tests/tessellate/solids.hpp"
#include "hlr/line_drawing.hpp"

namespace {

using namespace zuv;

struct Model {
  tessellate::RenderMesh mesh;
  std::vector<hlr::RenderItem> items;
};

const Model& cylinders() {
  static const Model model = [] {
    Model m;
    tessellate::testing::CylinderSpec shape;
    shape.segments = 64;
    shape.radius = 0.25;
    shape.height = 1.0;
    m.mesh = tessellate::tessellate(tessellate::testing::make_cylinder(shape), tessellate::MaterialLookup{}).value();
    for (int i = 0; i < 400; ++i)
      m.items.push_back({&m.mesh, kernel::Transform::translation({(i % 20) * 0.6, (i / 20) * 0.6, 0.0}),
                         static_cast<std::uint64_t>(i + 1)});
    return m;
  }();
  return model;
}

void BM_FrontView100kTriangles(benchmark::State& state) {
  const Model& m = cylinders();
  const hlr::ViewCamera front{{5.7, -40, 0.5}, {5.7, 5.7, 0.5}, {0, 0, 1}, false};
  hlr::Options options;
  options.include_hidden = state.range(0) != 0;
  std::uint64_t pairs = 0, segments = 0;
  for (auto _ : state) {
    auto drawing = hlr::line_drawing(m.items, front, options);
    if (!drawing) {
      state.SkipWithError("the drawing failed");
      return;
    }
    pairs = drawing->pairs;
    segments = drawing->segments.size();
    benchmark::DoNotOptimize(drawing->segments.data());
  }
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  state.counters["triangles"] = static_cast<double>(m.mesh.triangle_count() * m.items.size());
  state.counters["pairs"] = static_cast<double>(pairs);
  state.counters["segments"] = static_cast<double>(segments);
  state.counters["peak_rss_MB"] = static_cast<double>(usage.ru_maxrss) / 1024.0;
}
BENCHMARK(BM_FrontView100kTriangles)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
