// Import of a 1,003,520-triangle geodesic sphere from binary STL (50 MB): reading, welding and
// healing, ingestion into a document, and the STL export of the result; one pass per stage and
// the whole round trip, in triangles per second.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "kernel/document/document.hpp"
#include "kernel/document/ingest.hpp"
#include "mesh_export/export.hpp"
#include "stl_import/import.hpp"

namespace import_bench {

using namespace zuv;
using kernel::Point3;

// Each icosahedron face cut into f² triangles, every corner pushed onto the unit sphere.
std::vector<std::uint8_t> geodesic_sphere_stl(int f) {
  const double t = (1.0 + std::sqrt(5.0)) / 2.0;
  const Point3 v[12] = {{-1, t, 0},  {1, t, 0},  {-1, -t, 0}, {1, -t, 0}, {0, -1, t},  {0, 1, t},
                        {0, -1, -t}, {0, 1, -t}, {t, 0, -1},  {t, 0, 1},  {-t, 0, -1}, {-t, 0, 1}};
  // Each face lists its corners counter-clockwise seen from outside; the subdivision keeps that
  // order, so the whole sphere faces outward.
  const int faces[20][3] = {{0, 11, 5},  {0, 5, 1},  {0, 1, 7},  {0, 7, 10}, {0, 10, 11}, {1, 5, 9}, {5, 11, 4},
                            {11, 10, 2}, {10, 7, 6}, {7, 1, 8},  {3, 9, 4},  {3, 4, 2},   {3, 2, 6}, {3, 6, 8},
                            {3, 8, 9},   {4, 9, 5},  {2, 4, 11}, {6, 2, 10}, {8, 6, 7},   {9, 8, 1}};
  // With f = 224 this is 20 · 50,176 = 1,003,520 triangles.
  const std::uint32_t count = 20u * static_cast<std::uint32_t>(f * f);
  // Binary STL is an 80-byte header, a 4-byte count and 50 bytes a triangle. The zero fill already
  // supplies the header, the normals and the attribute words, so the code below only steps over
  // them.
  std::vector<std::uint8_t> out(84 + 50 * static_cast<std::size_t>(count), 0);
  std::memcpy(&out[80], &count, 4);
  std::size_t at = 84;
  // Normalizes in double before narrowing to float. A corner shared by two icosahedron faces is
  // computed from different base points, so its copies may differ in the last bits and are left
  // for the import to weld.
  auto put = [&](const Point3& p) {
    const double len = std::sqrt(p.x * p.x + p.y * p.y + p.z * p.z);
    const float xyz[3] = {static_cast<float>(p.x / len), static_cast<float>(p.y / len), static_cast<float>(p.z / len)};
    std::memcpy(&out[at], xyz, 12);
    at += 12;
  };
  for (const auto& fc : faces) {
    const Point3 a = v[fc[0]], b = v[fc[1]], c = v[fc[2]];
    // Valid for i + j ≤ f; i = f gives b and j = f gives c.
    auto grid = [&](int i, int j) {  // i along a→b, j along a→c
      const double s = static_cast<double>(i) / f, r = static_cast<double>(j) / f;
      return Point3{a.x + s * (b.x - a.x) + r * (c.x - a.x), a.y + s * (b.y - a.y) + r * (c.y - a.y),
                    a.z + s * (b.z - a.z) + r * (c.z - a.z)};
    };
    // Row i has f − i upright triangles and f − i − 1 inverted ones between them, which sums to f²
    // per face.
    for (int i = 0; i < f; ++i)
      for (int j = 0; i + j < f; ++j) {
        auto tri = [&](Point3 p, Point3 q, Point3 s) {
          at += 12;  // normal left zero
          put(p), put(q), put(s);
          // Skips the attribute word, completing 12 + 36 + 2 = 50 bytes.
          at += 2;
        };
        tri(grid(i, j), grid(i + 1, j), grid(i, j + 1));
        // The last cell of a row has no inverted triangle: its far corner (i + 1, j + 1) would lie
        // beyond edge b–c.
        if (i + j + 1 < f) tri(grid(i + 1, j), grid(i + 1, j + 1), grid(i, j + 1));
      }
  }
  return out;
}

const std::vector<std::uint8_t>& sphere() {
  // Built on the first call and shared by both benchmarks, which fetch it before their timed
  // loops.
  static const std::vector<std::uint8_t> bytes = geodesic_sphere_stl(224);
  return bytes;
}

void BM_ImportHealExportSphere(benchmark::State& state) {
  const auto& bytes = sphere();
  const std::size_t triangles = (bytes.size() - 84) / 50;
  for (auto _ : state) {
    auto imported = stl_import::import(bytes, "sphere", 1.0);
    if (!imported) {
      state.SkipWithError("import failed");
      return;
    }
    kernel::Document doc;
    auto ingested = kernel::ingest(doc, std::move(imported->scene), {});
    // A single watertight solid shows that the separate triangles were joined along every edge.
    if (!ingested || ingested->first.watertight != 1) {
      state.SkipWithError("the sphere did not arrive as one watertight solid");
      return;
    }
    auto out = mesh_export::export_document(doc, "stl", 0);
    if (!out) {
      state.SkipWithError("export failed");
      return;
    }
    benchmark::DoNotOptimize(out->data());
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * triangles));
}
BENCHMARK(BM_ImportHealExportSphere)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_ImportOnlySphere(benchmark::State& state) {
  const auto& bytes = sphere();
  for (auto _ : state) {
    // Same import call as in the round trip, so the difference between the two times is ingestion
    // plus export.
    auto imported = stl_import::import(bytes, "sphere", 1.0);
    benchmark::DoNotOptimize(imported);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * ((bytes.size() - 84) / 50)));
}
BENCHMARK(BM_ImportOnlySphere)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace import_bench
