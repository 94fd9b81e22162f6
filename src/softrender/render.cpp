// The software rasterizer. Each batch of items is prepared (vertices projected, corner colours
// shaded, edge lines clipped) in parallel over items, then drawn in parallel over bands of rows.
#include "softrender/render.hpp"

#include <algorithm>
#include <climits>
#include <cmath>
#include <limits>
#include <thread>

#include "kernel/base/parallel_for.hpp"
#include "kernel/base/error.hpp"

namespace zuv::softrender {

namespace {

// Edge ends nearer the eye plane than this are moved onto it: a line through the eye's own
// plane projects to coordinates without meaning.
constexpr double kEdgeNear = 1e-6;
// Rows per band: small enough to balance threads over a model that fills part of the image.
constexpr std::uint32_t kBandRows = 16;
// Vertices and edge lines prepared at once; bounds the memory of one batch.
constexpr std::size_t kBatchBudget = std::size_t{1} << 20;

struct Vert {
  float x = 0, y = 0, z = 0;
  bool ok = false;
};

/// One edge line ready to step: the projected ends and, when the line leaves the image, the
/// parameter range that lies inside it.
struct EdgeRun {
  float x0 = 0, y0 = 0, z0 = 0, x1 = 0, y1 = 0, z1 = 0;
  bool clipped = false;
  double ta = 0, tb = 1;
  std::uint32_t steps = 1;
  int row0 = 0, row1 = -1;
};

struct Prepared {
  std::vector<Vert> verts;
  std::vector<std::array<std::uint8_t, 4>> colours;  ///< shaded colour of each corner
  std::vector<EdgeRun> edges;
  int row0 = INT_MAX, row1 = INT_MIN;  ///< rows the item may touch
};

struct Target {
  std::uint32_t width = 0, height = 0;
  bool perspective = true;
  float* depth = nullptr;
  std::uint8_t* rgba = nullptr;
  std::uint16_t* ids = nullptr;
};

int floor_row(double y, std::uint32_t height) {
  return static_cast<int>(std::clamp(std::floor(y), -1.0, static_cast<double>(height)));
}

void widen_rows(Prepared& p, double y_lo, double y_hi, std::uint32_t height) {
  p.row0 = std::min(p.row0, floor_row(y_lo, height));
  p.row1 = std::max(p.row1, floor_row(std::ceil(y_hi), height));
}

bool finite(const Projected& p) { return std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.depth); }

std::uint8_t channel(float v) {
  if (!(v > 0.0f)) return 0;
  if (v >= 255.0f) return 255;
  return static_cast<std::uint8_t>(v);
}

/// The parameter range [ta, tb] ⊂ [0, 1] of the segment inside the box, or none (Liang–Barsky).
std::optional<std::pair<double, double>> clip_to_box(double x0, double y0, double x1, double y1, double lo_x,
                                                     double lo_y, double hi_x, double hi_y) {
  double ta = 0.0, tb = 1.0;
  const double dx = x1 - x0, dy = y1 - y0;
  const double p[4] = {-dx, dx, -dy, dy};
  const double q[4] = {x0 - lo_x, hi_x - x0, y0 - lo_y, hi_y - y0};
  for (int i = 0; i < 4; ++i) {
    if (p[i] == 0.0) {
      if (q[i] < 0.0) return std::nullopt;
      continue;
    }
    const double r = q[i] / p[i];
    if (p[i] < 0.0)
      ta = std::max(ta, r);
    else
      tb = std::min(tb, r);
  }
  if (!(ta <= tb)) return std::nullopt;
  return std::pair{ta, tb};
}

/// The rows a line may touch, with a row of margin for the rounding of the stepped points.
void set_rows(EdgeRun& run, double y_lo, double y_hi, std::uint32_t height) {
  run.row0 = floor_row(y_lo, height) - 1;
  run.row1 = floor_row(y_hi, height) + 1;
}

std::optional<EdgeRun> prepare_edge(kernel::Point3 a, kernel::Point3 b, const Frame& frame) {
  if (frame.perspective) {
    const double za = frame.f.dot(a.to_vec()) + frame.f0;
    const double zb = frame.f.dot(b.to_vec()) + frame.f0;
    if (!(za > 1e-9) || !(zb > 1e-9)) return std::nullopt;
    if (za < kEdgeNear && zb < kEdgeNear) return std::nullopt;
    if (za < kEdgeNear) a = a + (b - a) * ((kEdgeNear - za) / (zb - za));
    if (zb < kEdgeNear) b = b + (a - b) * ((kEdgeNear - zb) / (za - zb));
  }
  const auto pa = frame.project(a);
  const auto pb = frame.project(b);
  if (!pa || !pb || !finite(*pa) || !finite(*pb)) return std::nullopt;
  EdgeRun run{pa->x, pa->y, pa->depth, pb->x, pb->y, pb->depth};
  const float w = static_cast<float>(frame.width), h = static_cast<float>(frame.height);
  const auto inside = [&](float x, float y) { return x >= 0.0f && x <= w && y >= 0.0f && y <= h; };
  if (inside(run.x0, run.y0) && inside(run.x1, run.y1)) {
    const float len = std::max(std::fabs(run.x1 - run.x0), std::fabs(run.y1 - run.y0));
    run.steps = std::max(static_cast<std::uint32_t>(std::ceil(len)), 1u);
    set_rows(run, std::min(run.y0, run.y1), std::max(run.y0, run.y1), frame.height);
    return run;
  }
  // A line that leaves the image is stepped only over the part inside it (with a pixel of margin),
  // so its cost is bounded by the image size however far its ends project.
  const auto range = clip_to_box(run.x0, run.y0, run.x1, run.y1, -1.0, -1.0, w + 1.0, h + 1.0);
  if (!range) return std::nullopt;
  run.clipped = true;
  run.ta = range->first;
  run.tb = range->second;
  const double dx = static_cast<double>(run.x1) - run.x0, dy = static_cast<double>(run.y1) - run.y0;
  const double len = (run.tb - run.ta) * std::max(std::fabs(dx), std::fabs(dy));
  run.steps = static_cast<std::uint32_t>(std::max(std::ceil(len), 1.0));
  const double ya = run.y0 + run.ta * dy, yb = run.y0 + run.tb * dy;
  set_rows(run, std::min(ya, yb), std::max(ya, yb), frame.height);
  return run;
}

void prepare(const RenderItem& item, const Frame& frame, Prepared& out) {
  const tessellate::RenderMesh& mesh = *item.mesh;
  const kernel::Transform& tf = item.transform;
  const std::size_t n = mesh.vertex_count();
  const bool has_normals = mesh.normals.size() >= 3 * n;
  const bool has_colours = mesh.colors.size() >= 3 * n;
  const float fx = static_cast<float>(frame.f.x), fy = static_cast<float>(frame.f.y),
              fz = static_cast<float>(frame.f.z);
  out.row0 = INT_MAX;
  out.row1 = INT_MIN;
  for (std::size_t v = 0; v < n; ++v) {
    const float* p = &mesh.positions[3 * v];
    const auto pr = frame.project(tf.apply_point({p[0], p[1], p[2]}));
    Vert& vert = out.verts[v];
    vert.ok = pr && finite(*pr);
    if (vert.ok) {
      vert.x = pr->x;
      vert.y = pr->y;
      vert.z = pr->depth;
      widen_rows(out, vert.y, vert.y, frame.height);
    }
    kernel::Vec3 normal{0, 0, 1};
    if (has_normals) {
      const kernel::Vec3 nv = tf.apply_vector({mesh.normals[3 * v], mesh.normals[3 * v + 1], mesh.normals[3 * v + 2]});
      const double len = nv.length();
      if (len >= 1e-12) normal = nv / len;
    }
    const float cosine =
        static_cast<float>(normal.x) * fx + static_cast<float>(normal.y) * fy + static_cast<float>(normal.z) * fz;
    const float shade = 0.35f + 0.65f * std::min(1.0f, std::fabs(cosine));
    auto& c = out.colours[v];
    for (int ch = 0; ch < 3; ++ch) {
      const float base = has_colours
                             ? mesh.colors[3 * v + static_cast<std::size_t>(ch)]
                             : static_cast<float>(tessellate::kDefaultRgba[static_cast<std::size_t>(ch)]) / 255.0f;
      c[static_cast<std::size_t>(ch)] = channel(base * shade * 255.0f);
    }
    c[3] = 255;
  }
  out.edges.clear();
  for (std::size_t e = 0; e + 6 <= mesh.edges.size(); e += 6) {
    const float* q = &mesh.edges[e];
    auto run = prepare_edge(tf.apply_point({q[0], q[1], q[2]}), tf.apply_point({q[3], q[4], q[5]}), frame);
    if (!run) continue;
    out.row0 = std::min(out.row0, run->row0);
    out.row1 = std::max(out.row1, run->row1);
    out.edges.push_back(*run);
  }
}

/// Clamped inclusive pixel span of [lo, hi]: ⌊lo⌋ … ⌈hi⌉ within [first, last]; none when empty.
std::optional<std::pair<int, int>> pixel_span(float lo, float hi, int first, int last) {
  const double a = std::max(std::floor(static_cast<double>(lo)), static_cast<double>(first));
  const double b = std::min(std::ceil(static_cast<double>(hi)), static_cast<double>(last));
  if (!(a <= b)) return std::nullopt;
  return std::pair{static_cast<int>(a), static_cast<int>(b)};
}

void draw_triangles(const tessellate::RenderMesh& mesh, const Prepared& p, std::uint16_t number, int band0, int band1,
                    const Target& t) {
  const std::size_t n = p.verts.size();
  const std::uint32_t* idx = mesh.indices.data();
  for (std::size_t tri = 0; tri + 3 <= mesh.indices.size(); tri += 3) {
    const std::uint32_t ia = idx[tri], ib = idx[tri + 1], ic = idx[tri + 2];
    if (ia >= n || ib >= n || ic >= n) continue;
    const Vert& a = p.verts[ia];
    const Vert& b = p.verts[ib];
    const Vert& c = p.verts[ic];
    if (!a.ok || !b.ok || !c.ok) continue;
    const auto rows = pixel_span(std::min({a.y, b.y, c.y}), std::max({a.y, b.y, c.y}), band0, band1);
    if (!rows) continue;
    const auto cols =
        pixel_span(std::min({a.x, b.x, c.x}), std::max({a.x, b.x, c.x}), 0, static_cast<int>(t.width) - 1);
    if (!cols) continue;
    const float area = (b.x - a.x) * (c.y - a.y) - (b.y - a.y) * (c.x - a.x);
    if (!(std::fabs(area) >= 1e-12f)) continue;
    const float sign = area > 0.0f ? 1.0f : -1.0f;
    const auto colour = p.colours[ia];
    for (int j = rows->first; j <= rows->second; ++j) {
      const float py = static_cast<float>(j) + 0.5f;
      const std::size_t row = static_cast<std::size_t>(j) * t.width;
      for (int i = cols->first; i <= cols->second; ++i) {
        const float px = static_cast<float>(i) + 0.5f;
        const float e0 = (b.x - px) * (c.y - py) - (b.y - py) * (c.x - px);
        const float e1 = (c.x - px) * (a.y - py) - (c.y - py) * (a.x - px);
        const float e2 = (a.x - px) * (b.y - py) - (a.y - py) * (b.x - px);
        // The weights are e / area; all three are ≥ 0 exactly when every e has the area's sign.
        if (e0 * sign < 0.0f || e1 * sign < 0.0f || e2 * sign < 0.0f) continue;
        const float w0 = e0 / area, w1 = e1 / area, w2 = e2 / area;
        const float depth = t.perspective ? 1.0f / (w0 / a.z + w1 / b.z + w2 / c.z) : w0 * a.z + w1 * b.z + w2 * c.z;
        const std::size_t px_index = row + static_cast<std::size_t>(i);
        if (!(depth < t.depth[px_index])) continue;
        t.depth[px_index] = depth;
        t.ids[px_index] = number;
        std::copy(colour.begin(), colour.end(), t.rgba + 4 * px_index);
      }
    }
  }
}

void plot_edge_point(double x, double y, float d, int band0, int band1, const Target& t) {
  if (!(x >= 0.0 && x < t.width && y >= 0.0 && y < t.height)) return;
  const int j = static_cast<int>(y);
  if (j < band0 || j > band1) return;
  const std::size_t px_index = static_cast<std::size_t>(j) * t.width + static_cast<std::size_t>(x);
  // The bias lets a face's own edges win over the face.
  const float biased = d - 0.002f * (1.0f + std::fabs(d));
  if (!(biased <= t.depth[px_index])) return;
  t.depth[px_index] = biased;
  std::copy(kEdgeColour.begin(), kEdgeColour.end(), t.rgba + 4 * px_index);
}

void draw_edge(const EdgeRun& e, int band0, int band1, const Target& t) {
  if (e.row1 < band0 || e.row0 > band1) return;
  for (std::uint32_t o = 0; o <= e.steps; ++o) {
    if (!e.clipped) {
      const float s = static_cast<float>(o) / static_cast<float>(e.steps);
      const float x = e.x0 + s * (e.x1 - e.x0);
      const float y = e.y0 + s * (e.y1 - e.y0);
      const float d = t.perspective ? 1.0f / (s / e.z1 + (1.0f - s) / e.z0) : e.z0 + s * (e.z1 - e.z0);
      plot_edge_point(x, y, d, band0, band1, t);
    } else {
      const double s = e.ta + (e.tb - e.ta) * static_cast<double>(o) / static_cast<double>(e.steps);
      const double x = e.x0 + s * (static_cast<double>(e.x1) - e.x0);
      const double y = e.y0 + s * (static_cast<double>(e.y1) - e.y0);
      const double d =
          t.perspective ? 1.0 / (s / e.z1 + (1.0 - s) / e.z0) : e.z0 + s * (static_cast<double>(e.z1) - e.z0);
      plot_edge_point(x, y, static_cast<float>(d), band0, band1, t);
    }
  }
}

unsigned pick_threads(unsigned requested) {
  if (requested != 0) return requested;
  return std::min(kernel::usable_cores(), 16u);
}

// Pixels of margin around the image when culling by a box: covers the float rounding of the
// projected points and the pixel of margin edge lines are clipped with.
constexpr double kCullMargin = 4.0;

}  // namespace

kernel::Aabb3 placed_box(const tessellate::RenderMesh& mesh, const kernel::Transform& transform) {
  kernel::Aabb3 local;
  const auto widen = [&](const float* p) { local.add(kernel::Point3{double{p[0]}, double{p[1]}, double{p[2]}}); };
  for (std::size_t i = 0; i + 3 <= mesh.positions.size(); i += 3) widen(&mesh.positions[i]);
  for (std::size_t i = 0; i + 3 <= mesh.edges.size(); i += 3) widen(&mesh.edges[i]);
  if (!(local.lo.x <= local.hi.x)) return {{0, 0, 0}, {0, 0, 0}};
  kernel::Aabb3 world;
  for (int c = 0; c < 8; ++c)
    world.add(transform.apply_point(
        {(c & 1) ? local.hi.x : local.lo.x, (c & 2) ? local.hi.y : local.lo.y, (c & 4) ? local.hi.z : local.lo.z}));
  return world;
}

bool may_see(const Frame& frame, const kernel::Aabb3& box) {
  double x0 = std::numeric_limits<double>::infinity(), y0 = x0, x1 = -x0, y1 = -x0;
  for (int c = 0; c < 8; ++c) {
    const kernel::Point3 corner{(c & 1) ? box.hi.x : box.lo.x, (c & 2) ? box.hi.y : box.lo.y,
                                (c & 4) ? box.hi.z : box.lo.z};
    const auto p = frame.project(corner);
    if (!p || !finite(*p)) return true;
    x0 = std::min(x0, double{p->x});
    x1 = std::max(x1, double{p->x});
    y0 = std::min(y0, double{p->y});
    y1 = std::max(y1, double{p->y});
  }
  const double w = frame.width, h = frame.height;
  return !(x1 < -kCullMargin || y1 < -kCullMargin || x0 > w + kCullMargin || y0 > h + kCullMargin);
}

std::optional<Rendered> render(std::span<const RenderItem> items, const Camera& camera, std::uint32_t width,
                               std::uint32_t height, unsigned threads) {
  return render_culled(items, {}, camera, width, height, threads);
}

std::optional<Rendered> render_culled(std::span<const RenderItem> items, std::span<const kernel::Aabb3> boxes,
                                      const Camera& camera, std::uint32_t width, std::uint32_t height,
                                      unsigned threads) {
  ZUV_INVARIANT(boxes.empty() || boxes.size() == items.size(), "one world box per render item");
  if (items.size() > kMaxRenderItems) return std::nullopt;
  Rendered out;
  out.width = width;
  out.height = height;
  const std::size_t pixels = static_cast<std::size_t>(width) * height;
  out.rgba.resize(pixels * 4);
  for (std::size_t i = 0; i < pixels; ++i) std::copy(kBackground.begin(), kBackground.end(), &out.rgba[4 * i]);
  out.id_buffer.assign(pixels, 0);
  out.item_ids.reserve(items.size());
  for (const RenderItem& item : items) out.item_ids.push_back(item.id);
  std::vector<float> depth(pixels, INFINITY);

  const Frame frame = Frame::of(camera, width, height);
  const Target target{width, height, frame.perspective, depth.data(), out.rgba.data(), out.id_buffer.data()};
  const unsigned workers = pick_threads(threads);
  const std::size_t bands = (height + kBandRows - 1) / kBandRows;
  std::vector<Prepared> prepared;
  std::vector<std::size_t> shown;
  shown.reserve(items.size());
  for (std::size_t i = 0; i < items.size(); ++i)
    if (boxes.empty() || may_see(frame, boxes[i])) shown.push_back(i);

  for (std::size_t start = 0; start < shown.size();) {
    std::size_t end = start, budget = 0;
    while (end < shown.size() && (end == start || budget < kBatchBudget)) {
      const tessellate::RenderMesh& mesh = *items[shown[end]].mesh;
      budget += mesh.vertex_count() + mesh.edges.size() / 6;
      ++end;
    }
    // Buffers are sized here, on the calling thread, so the workers never allocate vertices.
    if (prepared.size() < end - start) prepared.resize(end - start);
    for (std::size_t k = start; k < end; ++k) {
      const tessellate::RenderMesh& mesh = *items[shown[k]].mesh;
      prepared[k - start].verts.resize(mesh.vertex_count());
      prepared[k - start].colours.resize(mesh.vertex_count());
      prepared[k - start].edges.reserve(mesh.edges.size() / 6);
    }
    kernel::parallel_for(end - start, workers,
                         [&](std::size_t k) { prepare(items[shown[start + k]], frame, prepared[k]); });
    kernel::parallel_for(bands, workers, [&](std::size_t band) {
      const int band0 = static_cast<int>(band * kBandRows);
      const int band1 = static_cast<int>(std::min<std::size_t>((band + 1) * kBandRows, height)) - 1;
      for (std::size_t k = start; k < end; ++k) {
        const Prepared& p = prepared[k - start];
        if (p.row1 < band0 || p.row0 > band1) continue;
        const std::size_t i = shown[k];
        const auto number = static_cast<std::uint16_t>(i + 1);
        draw_triangles(*items[i].mesh, p, number, band0, band1, target);
        for (const EdgeRun& e : p.edges) draw_edge(e, band0, band1, target);
      }
    });
    start = end;
  }
  return out;
}

}  // namespace zuv::softrender
