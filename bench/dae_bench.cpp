// COLLADA import of a 256 × 256 height-field terrain (65,536 quads in one polylist, 2.6 MB of
// text): the document model alone, and the whole import with welding and healing, in quads per
// second.
#include <benchmark/benchmark.h>

#include <fmt/format.h>

#include <cmath>
#include <string>

#include "dae_import/document.hpp"
#include "dae_import/import.hpp"

namespace dae_bench {

using namespace zuv;

// Cells along each side of the terrain, which sets the size of the generated text and the quad
// counts reported. The text is made once by terrain_dae and handed out by terrain as a byte view.
// One benchmark only reads it into the document model, the other runs the full import on the same
// bytes, so the difference between them is the work after reading.
constexpr int kCells = 256;

std::string terrain_dae() {
  std::string positions, vcount, p;
  // The bounds are inclusive because 256 cells need 257 points per side. Points are written row by
  // row with i running fastest, the order the index formula below depends on.
  for (int j = 0; j <= kCells; ++j) {
    for (int i = 0; i <= kCells; ++i) {
      positions += fmt::format("{} {} {:.4f} ", i, j, std::sin(i * 0.37) * std::cos(j * 0.23) * 3.0);
    }
  }
  // Index of a grid point in the position list: point (2, 1) is 1 * 257 + 2 = 259.
  const auto at = [](int i, int j) { return j * (kCells + 1) + i; };
  for (int j = 0; j < kCells; ++j) {
    for (int i = 0; i < kCells; ++i) {
      vcount += "4 ";
      // Corners run counter-clockwise seen from above, so the quads face up and neighbours agree.
      // The first quad is 0 1 258 257.
      p += fmt::format("{} {} {} {} ", at(i, j), at(i + 1, j), at(i + 1, j + 1), at(i, j + 1));
    }
  }
  const int n = (kCells + 1) * (kCells + 1);
  // The adjacent literals join into one format string, so a literal brace added to the XML must be
  // doubled. The float array counts single numbers (3 * 66,049 = 198,147), while the accessor
  // counts points.
  return fmt::format(
      R"(<?xml version="1.0"?><COLLADA xmlns="http://www.collada.org/2005/11/COLLADASchema" version="1.4.1">)"
      R"(<asset><unit meter="1"/><up_axis>Z_UP</up_axis></asset><library_geometries><geometry id="t"><mesh>)"
      R"(<source id="t-p"><float_array id="t-a" count="{}">{}</float_array><technique_common>)"
      R"(<accessor source="#t-a" count="{}" stride="3"/></technique_common></source>)"
      R"(<vertices id="t-v"><input semantic="POSITION" source="#t-p"/></vertices>)"
      R"(<polylist count="{}"><input semantic="VERTEX" source="#t-v" offset="0"/><vcount>{}</vcount><p>{}</p>)"
      R"(</polylist></mesh></geometry></library_geometries><library_visual_scenes><visual_scene id="s">)"
      R"(<node id="terrain"><instance_geometry url="#t"/></node></visual_scene></library_visual_scenes>)"
      R"(<scene><instance_visual_scene url="#s"/></scene></COLLADA>)",
      3 * n, positions, n, kCells * kCells, vcount, p);
}

std::span<const std::uint8_t> terrain() {
  // Built on the first call and kept until the program ends, which keeps the returned view valid.
  static const std::string text = terrain_dae();
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

void BM_DaeDocumentModel(benchmark::State& state) {
  // Fetched before the loop so that generating the text is not timed.
  const auto bytes = terrain();
  for (auto _ : state) {
    auto d = dae_import::doc::read(bytes);
    if (!d) {
      state.SkipWithError("the terrain did not read");
      return;
    }
    benchmark::DoNotOptimize(d->geometries.size());
  }
  state.SetItemsProcessed(state.iterations() * kCells * kCells);
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(bytes.size()));
}
BENCHMARK(BM_DaeDocumentModel)->Unit(benchmark::kMillisecond);

void BM_DaeImportTerrain(benchmark::State& state) {
  const auto bytes = terrain();
  for (auto _ : state) {
    auto r = dae_import::import(bytes, {});
    // The scene has a single node, so any other number of roots means the import did something
    // else and its time would not compare.
    if (!r || r->scene.roots.size() != 1) {
      state.SkipWithError("the terrain did not import as one mesh");
      return;
    }
    benchmark::DoNotOptimize(r->scene.roots.size());
  }
  state.SetItemsProcessed(state.iterations() * kCells * kCells);
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(bytes.size()));
}
BENCHMARK(BM_DaeImportTerrain)->Unit(benchmark::kMillisecond);

}  // namespace dae_bench
