// The weld of an STL triangle soup at one and four million triangles: a UV sphere's corners,
// repeated per triangle and rounded through 32-bit floats as a binary file stores them, welded at
// the STL importer's tolerance. Points a second at both sizes show how the weld grows with the
// mesh (near-linear growth keeps the rate).
#include <benchmark/benchmark.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "mesh_heal/weld.hpp"
#include "stl_import/build.hpp"

namespace weld_bench {

using zuv::kernel::Point3;

// Quads between rings of latitude split into two triangles, lon = 2·lat, radius 0.05 (metres).
std::vector<Point3> sphere_soup(std::size_t triangles) {
  const auto lat = static_cast<int>(std::lround(std::sqrt(static_cast<double>(triangles) / 4.0)));
  const int lon = 2 * lat;
  auto corner = [&](int i, int j) {
    const double th = std::numbers::pi * i / lat, ph = 2.0 * std::numbers::pi * (j % lon) / lon;
    auto f = [](double v) { return static_cast<double>(static_cast<float>(v)); };
    return Point3{f(0.05 * std::sin(th) * std::cos(ph)), f(0.05 * std::sin(th) * std::sin(ph)), f(0.05 * std::cos(th))};
  };
  std::vector<Point3> soup;
  soup.reserve(static_cast<std::size_t>(lat) * static_cast<std::size_t>(lon) * 6);
  for (int i = 0; i < lat; ++i)
    for (int j = 0; j < lon; ++j)
      for (const Point3& p :
           {corner(i, j), corner(i + 1, j), corner(i + 1, j + 1), corner(i, j), corner(i + 1, j + 1), corner(i, j + 1)})
        soup.push_back(p);
  return soup;
}

void BM_WeldSphereSoup(benchmark::State& state) {
  const std::vector<Point3> soup = sphere_soup(static_cast<std::size_t>(state.range(0)));
  const double tol = zuv::stl_import::build::stl_weld_tol(soup);
  std::size_t welded = 0;
  for (auto _ : state) {
    const zuv::mesh_heal::Welded w = zuv::mesh_heal::weld_with_tol(soup, tol);
    welded = w.points.size();
    benchmark::DoNotOptimize(w.remap.data());
  }
  state.counters["points"] = static_cast<double>(soup.size());
  state.counters["welded"] = static_cast<double>(welded);
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * soup.size()));
}
BENCHMARK(BM_WeldSphereSoup)->Arg(1'000'000)->Arg(4'000'000)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace weld_bench
