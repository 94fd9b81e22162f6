// Hidden-line drawing of a 100,800-triangle model (400 cylinders of 64 sides in a 20 × 20 block)
// seen from the front: time, triangles a second, candidate pairs tested and the peak resident
// memory of the process (run one benchmark per process to read a variant's own peak). The
// drawing's occluder grid is compared with a bounding-volume hierarchy over the projected
// occluders that also culls by depth; both must give the same segments, bit for bit. Then an iso
// view of about a million triangles (500 cylinders of 512 sides, 3 m apart) with the budget
// lifted, on one thread and on all: the pairs the grid counts against those whose boxes meet and
// those that can also reach in front of the line. Last an iso view of 920,000 triangles in
// 10,000 cylinders of 24 sides, within the default budget, on one thread and on all.
#include <sys/resource.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>

#include <benchmark/benchmark.h>

#define ZUV_SOLIDS_WITHOUT_GTEST
#include "../tests/tessellate/solids.hpp"
#include "hlr/drawer.hpp"
#include "hlr/line_drawing.hpp"

namespace hlr_bench {

using namespace zuv;

/// `count` copies of one cylinder (`segments` sides, radius and height) in rows of `columns`,
/// `spacing` apart. The items point at the model's own mesh, so a model is never copied.
struct Model {
  Model(int segments, double radius, double height, int count, int columns, double spacing) {
    tessellate::testing::CylinderSpec shape;
    shape.segments = segments;
    shape.radius = radius;
    shape.height = height;
    mesh = tessellate::tessellate(tessellate::testing::make_cylinder(shape), tessellate::MaterialLookup{}).value();
    for (int i = 0; i < count; ++i)
      items.push_back({&mesh, kernel::Transform::translation({(i % columns) * spacing, (i / columns) * spacing, 0.0}),
                       static_cast<std::uint64_t>(i + 1)});
  }
  Model(const Model&) = delete;
  Model& operator=(const Model&) = delete;

  tessellate::RenderMesh mesh;
  std::vector<hlr::RenderItem> items;
};

const Model& cylinders() {
  static const Model model(64, 0.25, 1.0, 400, 20, 0.6);
  return model;
}

const hlr::ViewCamera kFront{{5.7, -40, 0.5}, {5.7, 5.7, 0.5}, {0, 0, 1}, false};

void report(benchmark::State& state, const Model& m, std::uint64_t pairs, std::size_t segments) {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  state.counters["triangles"] = static_cast<double>(m.mesh.triangle_count() * m.items.size());
  state.counters["pairs"] = static_cast<double>(pairs);
  state.counters["segments"] = static_cast<double>(segments);
  state.counters["peak_rss_MB"] = static_cast<double>(usage.ru_maxrss) / 1024.0;
  state.counters["tri_per_s"] = benchmark::Counter(static_cast<double>(m.mesh.triangle_count() * m.items.size()),
                                                   benchmark::Counter::kIsIterationInvariantRate);
}

/// Draws the model from the camera in every iteration and reports the last drawing; false when
/// it failed.
bool draw_timed(benchmark::State& state, const Model& m, const hlr::ViewCamera& camera, const hlr::Options& options) {
  std::uint64_t pairs = 0, segments = 0;
  for (auto _ : state) {
    auto drawing = hlr::line_drawing(m.items, camera, options);
    if (!drawing) {
      state.SkipWithError("the drawing failed");
      return false;
    }
    pairs = drawing->pairs;
    segments = drawing->segments.size();
    benchmark::DoNotOptimize(drawing->segments.data());
  }
  report(state, m, pairs, segments);
  return true;
}

void BM_FrontView100kTriangles(benchmark::State& state) {
  const Model& m = cylinders();
  hlr::Options options;
  options.include_hidden = state.range(0) != 0;
  draw_timed(state, m, kFront, options);
}
BENCHMARK(BM_FrontView100kTriangles)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

/// A bounding-volume hierarchy over projected occluders: each node bounds its triangles' boxes and
/// the nearest depth any of them can reach, so a query drops whole subtrees that lie off the line's
/// box or behind it.
class OccluderBvh {
 public:
  explicit OccluderBvh(std::span<const hlr::Occ> occs) : occs_(occs), order_(occs.size()) {
    std::iota(order_.begin(), order_.end(), 0u);
    if (occs.empty()) return;
    nodes_.resize(1);
    build(0, 0, static_cast<std::uint32_t>(occs.size()));
  }

  /// Appends every occluder whose box meets [lo, hi] (each side widened by `pad`) and that can reach
  /// in front of depth `far`.
  void query(const std::array<double, 2>& lo, const std::array<double, 2>& hi, double pad, double far,
             std::vector<std::uint32_t>& out) const {
    if (nodes_.empty()) return;
    std::uint32_t stack[64];
    int top = 0;
    stack[top++] = 0;
    while (top > 0) {
      const Node& n = nodes_[stack[--top]];
      if (n.min_x > hi[0] + pad || n.max_x < lo[0] - pad || n.min_y > hi[1] + pad || n.max_y < lo[1] - pad ||
          n.reach > far)
        continue;
      if (n.count > 0) {
        for (std::uint32_t i = n.first; i < n.first + n.count; ++i) {
          const hlr::Occ& o = occs_[order_[i]];
          if (o.min_x() > hi[0] + pad || o.max_x() < lo[0] - pad || o.min_y() > hi[1] + pad ||
              o.max_y() < lo[1] - pad || o.reach > far)
            continue;
          out.push_back(order_[i]);
        }
        continue;
      }
      stack[top++] = n.first;
      stack[top++] = n.first + 1;
    }
  }

  [[nodiscard]] std::size_t bytes() const { return nodes_.size() * sizeof(Node) + order_.size() * 4; }

 private:
  struct Node {
    double min_x, min_y, max_x, max_y, reach;
    std::uint32_t first;  ///< leaf: first entry of `order_`; inner: index of the left child (right follows)
    std::uint32_t count;  ///< 0 for an inner node
  };
  static constexpr std::uint32_t kLeaf = 4;

  /// Fills node `slot` over order_[begin, end); its children, when it has any, are made side by side.
  void build(std::uint32_t slot, std::uint32_t begin, std::uint32_t end) {
    Node n{1e300, 1e300, -1e300, -1e300, 1e300, begin, end - begin};
    for (std::uint32_t i = begin; i < end; ++i) {
      const hlr::Occ& o = occs_[order_[i]];
      n.min_x = std::min(n.min_x, o.min_x());
      n.min_y = std::min(n.min_y, o.min_y());
      n.max_x = std::max(n.max_x, o.max_x());
      n.max_y = std::max(n.max_y, o.max_y());
      n.reach = std::min(n.reach, o.reach);
    }
    if (end - begin > kLeaf) {
      // Split across the widest of x, y and depth: depth matters as much as the view plane, since
      // a subtree behind the line is dropped whole.
      double far_reach = -1e300;
      for (std::uint32_t i = begin; i < end; ++i) far_reach = std::max(far_reach, occs_[order_[i]].reach);
      const double spans[3] = {n.max_x - n.min_x, n.max_y - n.min_y, far_reach - n.reach};
      const int axis = static_cast<int>(std::max_element(spans, spans + 3) - spans);
      const auto centre = [&](std::uint32_t k) {
        const hlr::Occ& o = occs_[k];
        return axis == 0 ? o.min_x() + o.max_x() : axis == 1 ? o.min_y() + o.max_y() : o.reach;
      };
      const std::uint32_t mid = begin + (end - begin) / 2;
      std::nth_element(order_.begin() + begin, order_.begin() + mid, order_.begin() + end,
                       [&](std::uint32_t a, std::uint32_t b) { return centre(a) < centre(b); });
      n.first = static_cast<std::uint32_t>(nodes_.size());
      n.count = 0;
      nodes_.resize(nodes_.size() + 2);
      nodes_[slot] = n;
      build(n.first, begin, mid);
      build(n.first + 1, mid, end);
      return;
    }
    nodes_[slot] = n;
  }

  std::span<const hlr::Occ> occs_;
  std::vector<std::uint32_t> order_;
  std::vector<Node> nodes_;
};

/// The drawing's own stages with the hierarchy in place of the grid.
hlr::LineDrawing draw_with_bvh(const Model& m, const hlr::Options& options, std::size_t& structure_bytes) {
  const hlr::Frame frame = hlr::make_frame(kFront).value();
  hlr::Drawer drawer(frame, options);
  for (const hlr::RenderItem& item : m.items) drawer.add_item(item);
  drawer.prepare();
  const OccluderBvh bvh(drawer.occluders());
  structure_bytes = bvh.bytes();
  hlr::LineDrawing out;
  std::vector<std::uint32_t> near;
  const double tau2 = drawer.min_length();
  for (const hlr::Candidate& c : drawer.candidates()) {
    const hlr::Projected pa = drawer.project(c.a), pb = drawer.project(c.b);
    if (!pa.usable || !pb.usable) continue;
    if (!(std::hypot(pb.x - pa.x, pb.y - pa.y) >= tau2)) continue;
    near.clear();
    const double far = std::max(pa.w, pb.w) + 1e-9 * (std::abs(pa.w) + std::abs(pb.w));
    const double pad = 1e-9 * (1 + std::max({std::abs(pa.x), std::abs(pa.y), std::abs(pb.x), std::abs(pb.y)}));
    bvh.query({std::min(pa.x, pb.x), std::min(pa.y, pb.y)}, {std::max(pa.x, pb.x), std::max(pa.y, pb.y)}, pad, far,
              near);
    out.pairs += near.size();
    drawer.resolve(c, pa, pb, near, out.segments);
  }
  out.bounds = hlr::segment_bounds(out.segments);
  return out;
}

bool same_segments(const std::vector<hlr::Segment>& a, const std::vector<hlr::Segment>& b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const hlr::Segment& x, const hlr::Segment& y) {
    return x.ax == y.ax && x.ay == y.ay && x.bx == y.bx && x.by == y.by && x.id == y.id && x.cls == y.cls;
  });
}

void BM_FrontView100kTrianglesBvh(benchmark::State& state) {
  const Model& m = cylinders();
  hlr::Options options;
  options.include_hidden = state.range(0) != 0;
  std::uint64_t pairs = 0, segments = 0;
  std::size_t bytes = 0;
  for (auto _ : state) {
    const hlr::LineDrawing drawing = draw_with_bvh(m, options, bytes);
    pairs = drawing.pairs;
    segments = drawing.segments.size();
    benchmark::DoNotOptimize(drawing.segments.data());
  }
  const auto reference = hlr::line_drawing(m.items, kFront, options);
  std::size_t unused = 0;
  if (!reference || !same_segments(reference->segments, draw_with_bvh(m, options, unused).segments))
    state.SkipWithError("the hierarchy's segments differ from the grid's");
  report(state, m, pairs, segments);
  state.counters["bvh_MB"] = static_cast<double>(bytes) / (1024.0 * 1024.0);
}
BENCHMARK(BM_FrontView100kTrianglesBvh)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

const Model& round_caps() {
  static const Model model(512, 1.0, 2.0, 500, 23, 3.0);
  return model;
}

const hlr::ViewCamera kIso{{-47, -47, 81}, {33, 33, 1}, {0, 0, 1}, false};

/// Arg 0: threads (0: all). The default budget refuses this drawing; here it is lifted, and the
/// counters say how many of the pairs the grid counts could be dropped by an exact box test, and
/// by the box and depth test of the hierarchy above.
void BM_Iso500Cylinders512(benchmark::State& state) {
  const Model& m = round_caps();
  hlr::Options options;
  options.pair_budget = std::numeric_limits<std::uint64_t>::max();
  options.threads = static_cast<unsigned>(state.range(0));
  if (!draw_timed(state, m, kIso, options)) return;
  const hlr::Frame frame = hlr::make_frame(kIso).value();
  hlr::Drawer drawer(frame, options);
  for (const hlr::RenderItem& item : m.items) drawer.add_item(item);
  drawer.prepare();
  const OccluderBvh bvh(drawer.occluders());
  std::uint64_t box_pairs = 0, reach_pairs = 0;
  std::vector<std::uint32_t> near;
  for (const hlr::Candidate& c : drawer.candidates()) {
    const hlr::Projected pa = drawer.project(c.a), pb = drawer.project(c.b);
    if (!pa.usable || !pb.usable || !(std::hypot(pb.x - pa.x, pb.y - pa.y) >= drawer.min_length())) continue;
    const double far = std::max(pa.w, pb.w) + 1e-9 * (std::abs(pa.w) + std::abs(pb.w));
    const std::array<double, 2> lo{std::min(pa.x, pb.x), std::min(pa.y, pb.y)};
    const std::array<double, 2> hi{std::max(pa.x, pb.x), std::max(pa.y, pb.y)};
    near.clear();
    bvh.query(lo, hi, 0.0, std::numeric_limits<double>::infinity(), near);
    box_pairs += near.size();
    near.clear();
    bvh.query(lo, hi, 0.0, far, near);
    reach_pairs += near.size();
  }
  state.counters["box_pairs"] = static_cast<double>(box_pairs);
  state.counters["box_reach_pairs"] = static_cast<double>(reach_pairs);
}
BENCHMARK(BM_Iso500Cylinders512)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

const Model& small_cylinders() {
  static const Model model(24, 1.0, 2.0, 10000, 100, 3.0);
  return model;
}

/// Arg 0: threads (0: all). Many small items: each line meets the few occluders of its own and its
/// neighbours' caps and walls.
void BM_Iso10000Cylinders24(benchmark::State& state) {
  hlr::Options options;
  options.threads = static_cast<unsigned>(state.range(0));
  draw_timed(state, small_cylinders(), {{-250, -250, 330}, {148.5, 148.5, 1}, {0, 0, 1}, false}, options);
}
BENCHMARK(BM_Iso10000Cylinders24)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace hlr_bench
