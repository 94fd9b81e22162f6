// Saving a document of 10,000 boxes, and opening it again; throughput in file bytes per second.
#include <benchmark/benchmark.h>

#include "kernel/serialize/load.hpp"
#include "kernel/serialize/save.hpp"
#include "support/solids.hpp"

namespace save_bench {

using namespace zuv::kernel;

Object box(double x, double y) { return zuv::fixtures::make_box({x, y, 0}, {x + 1, y + 1, 1}); }

// The document is built on the first call and then shared by both benchmarks, which call this
// before their timed loops so that construction is not measured.
const Document& boxes() {
  static const Document doc = [] {
    Document d;
    // Unit boxes sit on a 100 by 100 grid at pitch 2, so gaps of 1 keep them from touching: i =
    // 250 gives x = 100, y = 4.
    for (int i = 0; i < 10000; ++i) d.insert_object_record(box(2.0 * (i % 100), 2.0 * (i / 100)));
    return d;
  }();
  return doc;
}

void BM_Save10kBoxes(benchmark::State& state) {
  const Document& d = boxes();
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto out = save_document(d);
    bytes = out->size();
    benchmark::DoNotOptimize(out);
  }
  // The size of the last file stands for every iteration, since the same document is saved each
  // time.
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes) * state.iterations());
  state.counters["file_MB"] = static_cast<double>(bytes) / 1e6;
}
BENCHMARK(BM_Save10kBoxes)->Unit(benchmark::kMillisecond);

void BM_Load10kBoxes(benchmark::State& state) {
  // Saved once ahead of the loop, so only loading is timed.
  const auto file = save_document(boxes()).value();
  for (auto _ : state) {
    auto doc = load_document(file);
    benchmark::DoNotOptimize(doc);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(file.size()) * state.iterations());
}
BENCHMARK(BM_Load10kBoxes)->Unit(benchmark::kMillisecond);

}  // namespace save_bench
