// SketchUp import: the real 2017 sample with its placed figure (parse and conversion), and the
// conversion of models that place one definition many times or many definitions once each, in
// placements per second (definitions are built once per material, so the rate should not fall
// with the count).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "skp_import/convert.hpp"
#include "skp_import/import.hpp"

namespace skp_import_bench {

using namespace zuv;

std::vector<std::uint8_t> sample(const char* name) {
  std::ifstream f(std::filesystem::path(ZUV_SOURCE_DIR) / "tests" / "skp_reader" / "samples-2017" / name,
                  std::ios::binary);
  return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

// The unit cube in metres, its faces counter-clockwise about their outward normals.
tarvik::mesh::Mesh cube() {
  tarvik::mesh::Mesh m;
  for (int i = 0; i < 8; ++i) m.points.push_back({double(i & 1), double((i >> 1) & 1), double((i >> 2) & 1)});
  const std::pair<std::vector<std::uint32_t>, std::array<double, 3>> faces[] = {
      {{0, 2, 3, 1}, {0, 0, -1}}, {{4, 5, 7, 6}, {0, 0, 1}},  {{0, 1, 5, 4}, {0, -1, 0}},
      {{2, 6, 7, 3}, {0, 1, 0}},  {{0, 4, 6, 2}, {-1, 0, 0}}, {{1, 3, 7, 5}, {1, 0, 0}}};
  for (const auto& [ring, n] : faces) {
    tarvik::mesh::MeshFace f;
    f.outer = ring;
    f.normal = n;
    m.faces.push_back(f);
  }
  return m;
}

// `definitions` cube definitions and a top level placing them `placements` times in turn, every
// other placement painted with a second material.
tarvik::model::Model placing_model(std::size_t definitions, std::size_t placements) {
  tarvik::model::Model m;
  m.layers.push_back({"Layer0", {}, true});
  m.materials.push_back({"red", std::array<std::uint8_t, 4>{255, 0, 0, 255}, 1.0, std::nullopt});
  m.material_keys.emplace_back(5, 0);
  for (std::size_t d = 0; d < definitions; ++d) {
    const auto index = static_cast<std::uint32_t>(10 + d);
    m.definitions.push_back({index, "Box", std::string(32, '0')});
    m.def_by_ref.emplace_back(index, d);
    tarvik::GeometryRun run;
    run.definition = index;
    run.mesh = cube();
    run.start = 100 * (d + 1);
    run.end = run.start + 100;
    m.runs.push_back(std::move(run));
  }
  tarvik::GeometryRun top;
  top.start = 100 * (definitions + 1);
  top.end = top.start + 16 * placements + 1;
  for (std::size_t k = 0; k < placements; ++k) {
    tarvik::Instance in;
    in.definition = static_cast<std::uint32_t>(10 + k % definitions);
    in.transform = {1, 0, 0, 0, 1, 0, 0, 0, 1, 40.0 * double(k), 0, 0, 1};
    in.transform_at = top.start + 16 * k;
    if (k % 2 == 1) in.material = 5;
    tarvik::RunInstance ri;
    ri.definition = in.definition;
    ri.transform = in.transform;
    ri.material = in.material.value_or(0);
    top.instances.push_back(ri);
    m.instances.push_back(std::move(in));
  }
  m.runs.push_back(std::move(top));
  return m;
}

void BM_SkpImportSample(benchmark::State& state) {
  const auto bytes = sample("empty.skp");
  if (bytes.empty()) {
    state.SkipWithError("sample file not found");
    return;
  }
  for (auto _ : state) {
    auto scene = skp_import::import(bytes);
    benchmark::DoNotOptimize(scene);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes.size()) * state.iterations());
}
BENCHMARK(BM_SkpImportSample)->Unit(benchmark::kMicrosecond);

void BM_SkpConvertOneDefinitionPlaced(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  const tarvik::model::Model m = placing_model(1, n);
  for (auto _ : state) {
    auto out = skp_import::convert::convert(m);
    benchmark::DoNotOptimize(out);
  }
  state.SetItemsProcessed(state.range(0) * state.iterations());
}
BENCHMARK(BM_SkpConvertOneDefinitionPlaced)->Arg(1'000)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond);

void BM_SkpConvertManyDefinitionsPlacedOnce(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  const tarvik::model::Model m = placing_model(n, n);
  for (auto _ : state) {
    auto out = skp_import::convert::convert(m);
    benchmark::DoNotOptimize(out);
  }
  state.SetItemsProcessed(state.range(0) * state.iterations());
}
BENCHMARK(BM_SkpConvertManyDefinitionsPlacedOnce)->Arg(1'000)->Arg(10'000)->Unit(benchmark::kMillisecond);

}  // namespace skp_import_bench
