// Reading SketchUp files: the structured walk over a real 2017 file, the fallback parse of the
// same file with its layer anchor broken, the geometry scan over 5 MB of stream, and the fallback
// parse of 4 MB of string records; throughput
// in file bytes per second (every stage is a linear pass, so it should not fall with size).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "skp_reader/model.hpp"

namespace skp_bench {

using namespace zuv::tarvik;

// The SketchUp 2017 sample files kept with the reader's tests.
std::vector<std::uint8_t> sample(const char* name) {
  std::ifstream f(std::filesystem::path(ZUV_SOURCE_DIR) / "tests" / "skp_reader" / "samples-2017" / name,
                  std::ios::binary);
  return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

void run_parse(benchmark::State& state, const std::vector<std::uint8_t>& bytes) {
  if (bytes.empty()) {
    state.SkipWithError("sample file not found");
    return;
  }
  for (auto _ : state) {
    auto m = model::Model::parse(bytes);
    benchmark::DoNotOptimize(m);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes.size()) * state.iterations());
}

void BM_SkpStructuredWalk(benchmark::State& state) { run_parse(state, sample("empty.skp")); }
BENCHMARK(BM_SkpStructuredWalk)->Unit(benchmark::kMicrosecond);

void BM_SkpFallbackParse(benchmark::State& state) {
  auto bytes = sample("empty.skp");
  const char anchor[] = "CLayer";
  if (auto* hit = static_cast<std::uint8_t*>(::memmem(bytes.data(), bytes.size(), anchor, 6))) hit[5] = 'z';
  run_parse(state, bytes);
}
BENCHMARK(BM_SkpFallbackParse)->Unit(benchmark::kMicrosecond);

void BM_SkpGeometryScan5MB(benchmark::State& state) {
  const auto one = sample("empty.skp");
  std::vector<std::uint8_t> bytes;
  while (!one.empty() && bytes.size() < 5'000'000) bytes.insert(bytes.end(), one.begin(), one.end());
  if (bytes.empty()) {
    state.SkipWithError("sample file not found");
    return;
  }
  for (auto _ : state) {
    auto scanned = geometry_runs_with_diagnostics(bytes);
    benchmark::DoNotOptimize(scanned);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes.size()) * state.iterations());
}
BENCHMARK(BM_SkpGeometryScan5MB)->Unit(benchmark::kMillisecond);

// 4 MB of short string records: every pattern search over string markers and signature bytes
// must stay a single pass.
void BM_SkpFallbackDenseStrings(benchmark::State& state) {
  std::vector<std::uint8_t> bytes;
  auto record = [&](std::u16string_view text) {
    bytes.insert(bytes.end(), {0xFF, 0xFE, 0xFF, static_cast<std::uint8_t>(text.size())});
    for (char16_t c : text)
      bytes.insert(bytes.end(), {static_cast<std::uint8_t>(c), static_cast<std::uint8_t>(c >> 8)});
  };
  record(u"SketchUp Model");
  record(u"{17.0}");
  bytes.insert(bytes.end(), 16, 0);
  record(u"x");
  bytes.insert(bytes.end(), {0, 0, 0, 0, 0xFF, 0xFF});
  while (bytes.size() < 4'000'000) {
    record(u"Layer_x");
    bytes.insert(bytes.end(), 4, 0);
  }
  run_parse(state, bytes);
}
BENCHMARK(BM_SkpFallbackDenseStrings)->Unit(benchmark::kMillisecond);

}  // namespace skp_bench
