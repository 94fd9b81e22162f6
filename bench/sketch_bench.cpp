// Drawing cost as a sketch fills up: 100 circles of 48 facets and 100 rectangles in one
// sketch, 4,000 disjoint rectangles and 8,000 parallel lines (per-shape cost of the first and
// the last 100), and star polygons {n/k} drawn as one chain beside a brute count of their
// crossings and a Bentley–Ottmann sweep that counts them (the ratio to the sweep is reported).
#include <benchmark/benchmark.h>

#include <cmath>
#include <ctime>
#include <cstdlib>
#include <numbers>
#include <queue>
#include <utility>
#include <vector>

#include "kernel/sketch/sketch.hpp"
#include "star_polygon.hpp"

namespace sketch_bench {

using namespace zuv::kernel;

// The heap set as zuv-cli sets it (jemalloc, linked, on transparent huge pages, one arena), so that drawing
// is timed as a user's command runs.
extern "C" {
extern const char* malloc_conf;
const char* malloc_conf = "thp:always,metadata_thp:always,narenas:1";
}

constexpr int kShapes = 100;  // of each kind
constexpr int kFacets = 48;

Point3 cell_origin(int i) { return Point3{(i % 10) * 1.0, (i / 10) * 1.0, 0.0}; }

void draw_circle(Sketch& s, int i) {
  const Point3 o = cell_origin(i);
  const Point3 c{o.x + 0.5, o.y + 0.5, 0.0};
  if (!s.begin_curve_with_kind(c, 0.3, CurveKind::Circle)) std::abort();
  for (int k = 0; k < kFacets; ++k) {
    const double a0 = 2 * std::numbers::pi * k / kFacets, a1 = 2 * std::numbers::pi * (k + 1) / kFacets;
    if (!s.add_segment(Point3{c.x + 0.3 * std::cos(a0), c.y + 0.3 * std::sin(a0), 0},
                       Point3{c.x + 0.3 * std::cos(a1), c.y + 0.3 * std::sin(a1), 0})) {
      std::abort();
    }
  }
  s.current_curve.reset();
}

/// A rectangle around the circle of the same cell, so every circle becomes a hole.
void draw_rect(Sketch& s, int i) {
  const Point3 o = cell_origin(i);
  const Point3 q[4] = {
      {o.x + 0.1, o.y + 0.1, 0}, {o.x + 0.9, o.y + 0.1, 0}, {o.x + 0.9, o.y + 0.9, 0}, {o.x + 0.1, o.y + 0.9, 0}};
  for (int k = 0; k < 4; ++k) {
    if (!s.add_segment(q[k], q[(k + 1) % 4])) std::abort();
  }
}

Sketch filled(int shapes_each) {
  Sketch s = Sketch::on_plane(Plane{Vec3{0, 0, 1}, 0.0});
  for (int i = 0; i < shapes_each; ++i) {
    draw_circle(s, i);
    draw_rect(s, i);
  }
  return s;
}

/// Cost of drawing shape pair number `state.range(0)` (0-based) into a sketch holding all before it.
void BM_Circle(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const Sketch base = filled(n);
  for (auto _ : state) {
    state.PauseTiming();
    Sketch s = base;
    state.ResumeTiming();
    draw_circle(s, n);
    benchmark::DoNotOptimize(s.regions.size());
  }
  state.counters["edges_before"] = static_cast<double>(base.edges.size());
}
BENCHMARK(BM_Circle)->Arg(0)->Arg(kShapes - 1)->Unit(benchmark::kMillisecond);

void BM_Rectangle(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  Sketch base = filled(n);
  draw_circle(base, n);
  for (auto _ : state) {
    state.PauseTiming();
    Sketch s = base;
    state.ResumeTiming();
    draw_rect(s, n);
    benchmark::DoNotOptimize(s.regions.size());
  }
  state.counters["edges_before"] = static_cast<double>(base.edges.size());
}
BENCHMARK(BM_Rectangle)->Arg(0)->Arg(kShapes - 1)->Unit(benchmark::kMillisecond);

/// The whole drawing, 200 shapes, from an empty sketch.
void BM_WholeDrawing(benchmark::State& state) {
  for (auto _ : state) {
    Sketch s = filled(kShapes);
    benchmark::DoNotOptimize(s.regions.size());
  }
}
BENCHMARK(BM_WholeDrawing)->Unit(benchmark::kMillisecond)->Iterations(1);

/// CPU time of this thread, in seconds: steadier than the wall clock on a busy machine.
double thread_seconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

/// Per-shape CPU cost over the first and the last `window` of `count` shapes drawn into one sketch.
template <class Draw>
void first_and_last(benchmark::State& state, int count, int window, Draw draw) {
  double first = 0.0, last = 0.0;
  for (auto _ : state) {
    Sketch s = Sketch::on_plane(Plane{Vec3{0, 0, 1}, 0.0});
    for (int i = 0; i < count; ++i) {
      const double t0 = thread_seconds();
      draw(s, i);
      const double dt = thread_seconds() - t0;
      if (i < window) first += dt;
      if (i >= count - window) last += dt;
    }
    benchmark::DoNotOptimize(s.regions.size());
  }
  const double runs = static_cast<double>(state.iterations());
  state.counters["first_us"] = first / runs / window * 1e6;
  state.counters["last_us"] = last / runs / window * 1e6;
  state.counters["growth"] = last / first;
}

void BM_DisjointRectangles(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  first_and_last(state, count, 100, [](Sketch& s, int i) {
    const double x = 2.0 * (i % 100), y = 2.0 * (i / 100);
    const Point3 q[4] = {{x, y, 0}, {x + 1, y, 0}, {x + 1, y + 1, 0}, {x, y + 1, 0}};
    for (int k = 0; k < 4; ++k) {
      if (!s.add_segment(q[k], q[(k + 1) % 4])) std::abort();
    }
  });
}
BENCHMARK(BM_DisjointRectangles)->Arg(1000)->Arg(4000)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_ParallelLines(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  first_and_last(state, count, 100, [](Sketch& s, int i) {
    if (!s.add_segment(Point3{0, 0.01 * i, 0}, Point3{1, 0.01 * i, 0})) std::abort();
  });
}
BENCHMARK(BM_ParallelLines)->Arg(2000)->Arg(8000)->Unit(benchmark::kMillisecond)->Iterations(1);

/// Corners of the star polygon {n/k}, in drawing order.
std::vector<Point3> star_points(int n, int k) {
  std::vector<Point3> pts;
  for (const auto& [x, y] : zuv::bench::star_corners(n, k)) pts.push_back(Point3{x, y, 0});
  return pts;
}

using zuv::bench::star_step;

/// Proper crossings of the closed chain through `pts`, counted by a Bentley–Ottmann sweep: an
/// event queue of ends and crossings, the segments meeting the sweep line in order (an array:
/// each crossing is a swap of neighbours), each new neighbour pair tested once. Segments must not
/// be vertical and no three may meet in one point (true of the stars here).
long sweep_crossings(const std::vector<Point3>& pts) {
  struct Seg {
    double x0, y0, x1, y1;
    double y_at(double x) const { return y0 + (y1 - y0) * (x - x0) / (x1 - x0); }
  };
  const int n = static_cast<int>(pts.size());
  std::vector<Seg> segs;
  for (int i = 0; i < n; ++i) {
    Point3 a = pts[i], b = pts[(i + 1) % n];
    if (b.x < a.x) std::swap(a, b);
    segs.push_back(Seg{a.x, a.y, b.x, b.y});
  }
  struct Event {
    double x;
    int kind;  // 0 end, 1 crossing, 2 start: ends leave before starts at a shared point
    int a, b;
    bool operator>(const Event& o) const { return x != o.x ? x > o.x : kind > o.kind; }
  };
  std::priority_queue<Event, std::vector<Event>, std::greater<>> queue;
  for (int i = 0; i < n; ++i) {
    queue.push(Event{segs[i].x0, 2, i, -1});
    queue.push(Event{segs[i].x1, 0, i, -1});
  }
  auto orient = [](double ax, double ay, double bx, double by, double cx, double cy) {
    return (bx - ax) * (cy - ay) - (by - ay) * (cx - ax);
  };
  std::vector<int> order;  // bottom to top along the sweep line
  std::vector<int> pos(n, -1);
  double sweep_x = 0.0;
  auto check = [&](int lo) {  // the pair order[lo], order[lo + 1]
    if (lo < 0 || lo + 1 >= static_cast<int>(order.size())) return;
    const Seg &p = segs[order[lo]], &q = segs[order[lo + 1]];
    const double o1 = orient(p.x0, p.y0, p.x1, p.y1, q.x0, q.y0), o2 = orient(p.x0, p.y0, p.x1, p.y1, q.x1, q.y1);
    const double o3 = orient(q.x0, q.y0, q.x1, q.y1, p.x0, p.y0), o4 = orient(q.x0, q.y0, q.x1, q.y1, p.x1, p.y1);
    if (!((o1 > 1e-12 && o2 < -1e-12) || (o1 < -1e-12 && o2 > 1e-12))) return;
    if (!((o3 > 1e-12 && o4 < -1e-12) || (o3 < -1e-12 && o4 > 1e-12))) return;
    const double t = o3 / (o3 - o4);
    const double x = p.x0 + t * (p.x1 - p.x0);
    if (x >= sweep_x) queue.push(Event{x, 1, order[lo], order[lo + 1]});
  };
  auto renumber = [&](std::size_t from) {
    for (std::size_t k = from; k < order.size(); ++k) pos[order[k]] = static_cast<int>(k);
  };
  long crossings = 0;
  while (!queue.empty()) {
    const Event e = queue.top();
    queue.pop();
    sweep_x = e.x;
    if (e.kind == 2) {
      const Seg& s = segs[e.a];
      const double slope = (s.y1 - s.y0) / (s.x1 - s.x0);
      auto below = [&](int k) {
        const Seg& o = segs[k];
        const double y = o.y_at(s.x0);
        return y != s.y0 ? y < s.y0 : (o.y1 - o.y0) / (o.x1 - o.x0) < slope;
      };
      std::size_t at = 0;
      std::size_t hi = order.size();
      while (at < hi) {  // first segment not below the new one
        const std::size_t mid = (at + hi) / 2;
        if (below(order[mid])) {
          at = mid + 1;
        } else {
          hi = mid;
        }
      }
      order.insert(order.begin() + static_cast<std::ptrdiff_t>(at), e.a);
      renumber(at);
      check(static_cast<int>(at) - 1);
      check(static_cast<int>(at));
    } else if (e.kind == 0) {
      const int at = pos[e.a];
      order.erase(order.begin() + at);
      pos[e.a] = -1;
      renumber(static_cast<std::size_t>(at));
      check(at - 1);
    } else if (pos[e.a] >= 0 && pos[e.a] + 1 == pos[e.b]) {  // stale pairs are no longer neighbours
      ++crossings;
      const int lo = pos[e.a];
      std::swap(order[lo], order[lo + 1]);
      pos[order[lo]] = lo;
      pos[order[lo + 1]] = lo + 1;
      check(lo - 1);
      check(lo + 1);
    }
  }
  return crossings;
}

/// The whole star drawn chord by chord into one sketch; about n·(k−1) crossings. `vs_sweep` is
/// its CPU time over that of counting the same crossings with the sweep, in the same run.
void BM_StarPolygon(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const auto pts = star_points(n, star_step(n));
  double sweep = 0.0;
  constexpr int kSweepRuns = 5;
  for (int r = 0; r < kSweepRuns; ++r) {
    const double t0 = thread_seconds();
    benchmark::DoNotOptimize(sweep_crossings(pts));
    sweep += (thread_seconds() - t0) / kSweepRuns;
  }
  std::size_t regions = 0;
  double drawing = 0.0;
  for (auto _ : state) {
    const double t0 = thread_seconds();
    Sketch s = Sketch::on_plane(Plane{Vec3{0, 0, 1}, 0.0});
    for (int i = 0; i < n; ++i) {
      if (!s.add_segment(pts[i], pts[(i + 1) % n])) std::abort();
    }
    regions = s.regions.size();
    drawing += thread_seconds() - t0;
  }
  state.counters["regions"] = static_cast<double>(regions);
  state.counters["sweep_ms"] = sweep * 1e3;
  state.counters["vs_sweep"] = drawing / static_cast<double>(state.iterations()) / sweep;
}
BENCHMARK(BM_StarPolygon)->Arg(100)->Arg(200)->Arg(400)->Unit(benchmark::kMillisecond);

/// The crossings counted by the sweep; the count must equal the brute count below.
void BM_StarCrossingsSweep(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const auto pts = star_points(n, star_step(n));
  long crossings = 0;
  for (auto _ : state) {
    crossings = sweep_crossings(pts);
    benchmark::DoNotOptimize(crossings);
  }
  state.counters["crossings"] = static_cast<double>(crossings);
}
BENCHMARK(BM_StarCrossingsSweep)->Arg(100)->Arg(200)->Arg(400)->Unit(benchmark::kMillisecond);

/// The reference: every pair of the star's chords tested once for a proper crossing.
void BM_StarCrossingsBrute(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const auto pts = star_points(n, star_step(n));
  auto orient = [](const Point3& a, const Point3& b, const Point3& c) {
    return (b.x - a.x) * (c.y - a.y) - (b.y - a.y) * (c.x - a.x);
  };
  long crossings = 0;
  for (auto _ : state) {
    crossings = 0;
    for (int i = 0; i < n; ++i) {
      const Point3 &a = pts[i], &b = pts[(i + 1) % n];
      for (int j = i + 1; j < n; ++j) {
        const Point3 &c = pts[j], &d = pts[(j + 1) % n];
        const double o1 = orient(a, b, c), o2 = orient(a, b, d), o3 = orient(c, d, a), o4 = orient(c, d, b);
        if (((o1 > 1e-12 && o2 < -1e-12) || (o1 < -1e-12 && o2 > 1e-12)) &&
            ((o3 > 1e-12 && o4 < -1e-12) || (o3 < -1e-12 && o4 > 1e-12))) {
          ++crossings;
        }
      }
    }
    benchmark::DoNotOptimize(crossings);
  }
  state.counters["crossings"] = static_cast<double>(crossings);
}
BENCHMARK(BM_StarCrossingsBrute)->Arg(100)->Arg(200)->Arg(400)->Unit(benchmark::kMillisecond);

}  // namespace sketch_bench
