// What a drawing history costs as one sketch fills up. Memory: N circles of 48 facets drawn one
// gesture each into one sketch, heap in use once the undo history holds them all (1,000 circles
// at most 10× the memory of 100). Time: N disjoint rectangles drawn one `draw_rect` command each
// into one sketch through a connection, the CPU time of the first and the last 100 commands (the
// last within 2× of the first).
#include <malloc.h>

#include <cmath>
#include <cstdlib>
#include <ctime>
#include <numbers>
#include <string>

#include <benchmark/benchmark.h>

#include "api/connection.hpp"
#include "kernel/document/document.hpp"
#include "kernel/document/sketch_ops.hpp"
#include "protocol_session.hpp"
#include "zuv_cli/host/host.hpp"

namespace gesture_history_bench {

using namespace zuv;
using Json = nlohmann::json;

constexpr int kCircleFacets = 48;

kernel::SketchGestureInput circle_gesture(int i) {
  const double cx = (i % 100) * 1.0 + 0.5, cy = (i / 100) * 1.0 + 0.5, r = 0.4;
  kernel::SketchGestureInput in;
  in.curve = kernel::CurveAnalytic{kernel::Point3{cx, cy, 0}, r, kernel::CurveKind::Circle};
  auto at = [&](int k) {
    const double a = 2 * std::numbers::pi * (k % kCircleFacets) / kCircleFacets;
    return kernel::Point3{cx + r * std::cos(a), cy + r * std::sin(a), 0};
  };
  for (int k = 0; k < kCircleFacets; ++k) in.curve_segments.emplace_back(at(k), at(k + 1));
  return in;
}

void BM_CircleHistoryMemory(benchmark::State& state) {
  const int circles = static_cast<int>(state.range(0));
  for (auto _ : state) {
    malloc_trim(0);
    const std::size_t heap0 = mallinfo2().uordblks;
    double bytes = 0;
    {
      kernel::Document doc;
      const kernel::SketchId s = doc.insert_fresh_sketch(kernel::Plane{kernel::Vec3{0, 0, 1}, 0.0});
      for (int i = 0; i < circles; ++i)
        if (!kernel::run_sketch_gesture(doc, s, circle_gesture(i))) {
          state.SkipWithError("a circle was refused");
          return;
        }
      bytes = static_cast<double>(mallinfo2().uordblks - heap0);
      state.counters["undo_entries"] = static_cast<double>(doc.stores().undo_stack.size());
    }
    state.counters["heap_MB"] = bytes / 1e6;
    state.counters["bytes_per_circle"] = bytes / circles;
  }
}
BENCHMARK(BM_CircleHistoryMemory)->Arg(100)->Arg(1000)->Iterations(1)->Unit(benchmark::kMillisecond);

using RectSession = bench::ProtocolSession;

double thread_cpu_seconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

/// The first rectangle opens the sketch on the ground; every later one names it.
void BM_RectanglesIntoOneSketch(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  constexpr int kWindow = 100;
  for (auto _ : state) {
    RectSession s;
    if (!s.send("zuv.meta.hello", {{"protocol", 1}}).contains("result") ||
        !s.send("zuv.doc.new", Json::object()).contains("result")) {
      state.SkipWithError("opening the session failed");
      return;
    }
    Json plane = {{"ground", true}};
    double first = 0, last = 0;
    for (int i = 0; i < n; ++i) {
      const double x = 2.0 * (i % 100), y = 2.0 * (i / 100);
      const double t0 = thread_cpu_seconds();
      const Json drawn =
          s.send("zuv.sketch.draw_rect", {{"plane", plane}, {"corner_a", {x, y, 0}}, {"corner_b", {x + 1, y + 1, 0}}});
      const double dt = thread_cpu_seconds() - t0;
      if (!drawn.contains("result")) {
        state.SkipWithError("a rectangle was refused");
        return;
      }
      if (i == 0) plane = {{"sketch", drawn["result"]["results"][0]["sketch"]}};
      if (i < kWindow) first += dt;
      if (i >= n - kWindow) last += dt;
    }
    state.counters["first100_ms"] = first * 1e3;
    state.counters["last100_ms"] = last * 1e3;
    state.counters["last_over_first"] = last / first;
  }
}
BENCHMARK(BM_RectanglesIntoOneSketch)->Arg(1000)->Arg(4000)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace gesture_history_bench
