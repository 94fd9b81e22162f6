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

// The rasterizer's own pieces; a named namespace, as the tile renderer's plan holds them.

namespace raster {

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

/// The buffers one pass draws into. They hold the pixels of columns ox … ox + stride − 1 from row oy
/// on (the whole image, or one block of it); width and height are the whole image's.
struct Target {
  std::uint32_t width = 0, height = 0;
  bool perspective = true;
  float* depth = nullptr;
  std::uint8_t* rgba = nullptr;
  std::uint16_t* ids = nullptr;  ///< none when the caller keeps no id buffer
  int ox = 0, oy = 0;
  std::size_t stride = 0;

  [[nodiscard]] std::size_t at(int i, int j) const {
    return static_cast<std::size_t>(j - oy) * stride + static_cast<std::size_t>(i - ox);
  }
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

/// The signed doubled area of a triangle as the pixel test weighs it.
float doubled_area(const Vert& a, const Vert& b, const Vert& c) {
  return (b.x - a.x) * (c.y - a.y) - (b.y - a.y) * (c.x - a.x);
}

/// The pixels of rows j0 … j1 and columns i0 … i1 whose centres the triangle covers, each drawn
/// when nearer than what the pixel holds.
void shade_triangle(const Vert& a, const Vert& b, const Vert& c, float area, const std::array<std::uint8_t, 4>& colour,
                    std::uint16_t number, int j0, int j1, int i0, int i1, const Target& t) {
  const float sign = area > 0.0f ? 1.0f : -1.0f;
  for (int j = j0; j <= j1; ++j) {
    const float py = static_cast<float>(j) + 0.5f;
    for (int i = i0; i <= i1; ++i) {
      const float px = static_cast<float>(i) + 0.5f;
      const float e0 = (b.x - px) * (c.y - py) - (b.y - py) * (c.x - px);
      const float e1 = (c.x - px) * (a.y - py) - (c.y - py) * (a.x - px);
      const float e2 = (a.x - px) * (b.y - py) - (a.y - py) * (b.x - px);
      // The weights are e / area; all three are ≥ 0 exactly when every e has the area's sign.
      if (e0 * sign < 0.0f || e1 * sign < 0.0f || e2 * sign < 0.0f) continue;
      const float w0 = e0 / area, w1 = e1 / area, w2 = e2 / area;
      const float depth = t.perspective ? 1.0f / (w0 / a.z + w1 / b.z + w2 / c.z) : w0 * a.z + w1 * b.z + w2 * c.z;
      const std::size_t px_index = t.at(i, j);
      if (!(depth < t.depth[px_index])) continue;
      t.depth[px_index] = depth;
      if (t.ids) t.ids[px_index] = number;
      std::copy(colour.begin(), colour.end(), t.rgba + 4 * px_index);
    }
  }
}

/// A triangle of a prepared item that can touch a pixel: its corners, its area and the pixel
/// rows and columns of its screen rectangle within rows0 … rows1 and the image's columns.
struct Drawable {
  const Vert *a = nullptr, *b = nullptr, *c = nullptr;
  float area = 0;
  std::pair<int, int> rows, cols;
};

std::optional<Drawable> drawable(const std::uint32_t* idx, std::size_t tri, const Prepared& p, int rows0, int rows1,
                                 std::uint32_t width) {
  const std::size_t n = p.verts.size();
  const std::uint32_t ia = idx[tri], ib = idx[tri + 1], ic = idx[tri + 2];
  if (ia >= n || ib >= n || ic >= n) return std::nullopt;
  const Vert& a = p.verts[ia];
  const Vert& b = p.verts[ib];
  const Vert& c = p.verts[ic];
  if (!a.ok || !b.ok || !c.ok) return std::nullopt;
  const auto rows = pixel_span(std::min({a.y, b.y, c.y}), std::max({a.y, b.y, c.y}), rows0, rows1);
  if (!rows) return std::nullopt;
  const auto cols = pixel_span(std::min({a.x, b.x, c.x}), std::max({a.x, b.x, c.x}), 0, static_cast<int>(width) - 1);
  if (!cols) return std::nullopt;
  const float area = doubled_area(a, b, c);
  if (!(std::fabs(area) >= 1e-12f)) return std::nullopt;
  return Drawable{&a, &b, &c, area, *rows, *cols};
}

void draw_triangles(const tessellate::RenderMesh& mesh, const Prepared& p, std::uint16_t number, int band0, int band1,
                    const Target& t) {
  const std::uint32_t* idx = mesh.indices.data();
  for (std::size_t tri = 0; tri + 3 <= mesh.indices.size(); tri += 3) {
    const auto d = drawable(idx, tri, p, band0, band1, t.width);
    if (!d) continue;
    shade_triangle(*d->a, *d->b, *d->c, d->area, p.colours[idx[tri]], number, d->rows.first, d->rows.second,
                   d->cols.first, d->cols.second, t);
  }
}

/// Rows band0 … band1 and columns col0 … col1 are the pixels this pass draws.
struct Clip {
  int band0 = 0, band1 = 0, col0 = 0, col1 = 0;
};

void plot_edge_point(double x, double y, float d, const Clip& clip, const Target& t) {
  if (!(x >= 0.0 && x < t.width && y >= 0.0 && y < t.height)) return;
  const int j = static_cast<int>(y);
  const int i = static_cast<int>(x);
  if (j < clip.band0 || j > clip.band1 || i < clip.col0 || i > clip.col1) return;
  const std::size_t px_index = t.at(i, j);
  // The bias lets a face's own edges win over the face.
  const float biased = d - 0.002f * (1.0f + std::fabs(d));
  if (!(biased <= t.depth[px_index])) return;
  t.depth[px_index] = biased;
  std::copy(kEdgeColour.begin(), kEdgeColour.end(), t.rgba + 4 * px_index);
}

void draw_edge(const EdgeRun& e, const Clip& clip, const Target& t) {
  if (e.row1 < clip.band0 || e.row0 > clip.band1) return;
  for (std::uint32_t o = 0; o <= e.steps; ++o) {
    if (!e.clipped) {
      const float s = static_cast<float>(o) / static_cast<float>(e.steps);
      const float x = e.x0 + s * (e.x1 - e.x0);
      const float y = e.y0 + s * (e.y1 - e.y0);
      const float d = t.perspective ? 1.0f / (s / e.z1 + (1.0f - s) / e.z0) : e.z0 + s * (e.z1 - e.z0);
      plot_edge_point(x, y, d, clip, t);
    } else {
      const double s = e.ta + (e.tb - e.ta) * static_cast<double>(o) / static_cast<double>(e.steps);
      const double x = e.x0 + s * (static_cast<double>(e.x1) - e.x0);
      const double y = e.y0 + s * (static_cast<double>(e.y1) - e.y0);
      const double d =
          t.perspective ? 1.0 / (s / e.z1 + (1.0 - s) / e.z0) : e.z0 + s * (static_cast<double>(e.z1) - e.z0);
      plot_edge_point(x, y, static_cast<float>(d), clip, t);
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

}  // namespace raster

using namespace raster;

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
  const Target target{width, height, frame.perspective, depth.data(), out.rgba.data(), out.id_buffer.data(), 0,
                      0,     width};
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
        const Clip clip{band0, band1, 0, static_cast<int>(width) - 1};
        for (const EdgeRun& e : p.edges) draw_edge(e, clip, target);
      }
    });
    start = end;
  }
  return out;
}

namespace raster {

// Pixels on a side of a tile block: small enough that the blocks an outline crosses are a thin
// share of a picture, large enough that sorting triangles into blocks stays cheap.
constexpr std::uint32_t kBlock = 64;
// Bound on the rounding of a float edge test or weight, relative to the size of its terms
// (four roundings of 2^-24, doubled).
constexpr double kFloatSlack = 8.0 / 16777216.0;
// What sorting one triangle or line into one block costs beside a pixel test: deciding how it
// covers the block (a dozen weights) when the work is counted and again when the tile is drawn.
constexpr std::uint64_t kEntrySteps = 32;

/// A triangle (`index` its first index) or an edge line (`index` its place in the item's lines)
/// of the `item`-th shown item that reaches a block.
struct BinEntry {
  std::uint32_t item = 0;
  std::uint32_t index = 0;
  bool edge = false;
};

enum class BlockKind : std::uint8_t { Fill, Pixels };

struct Block {
  BlockKind kind = BlockKind::Fill;
  std::array<std::uint8_t, 4> colour = kBackground;  ///< Fill: every pixel's colour
};

enum class Cover : std::uint8_t { Out, Full, Partial };

/// The centres of a block's corner pixels.
struct Corners {
  std::array<double, 4> x, y;
};

/// How a triangle covers the pixel centres of a block, decided so that the float pixel test agrees
/// for every pixel: Out when one edge has them all outside by more than the test can round, Full
/// when all three have them inside by that much. For a Full triangle under a parallel camera,
/// `depth` holds the exact depths at the corners and `slack` bounds how far a drawn depth strays
/// from the plane through them (infinite when that cannot be bounded).
struct Coverage {
  Cover cover = Cover::Partial;
  std::array<double, 4> depth{};
  double slack = INFINITY;
};

/// The columns (a superset) whose pixel centres in rows j0 … j1 the triangle's pixel test may pass:
/// the triangle's part between those rows, widened by how far the float test can stray past an
/// edge (the rounding bound of its weight over the edge's length), within the triangle's columns.
std::optional<std::pair<int, int>> band_columns(const Drawable& d, int j0, int j1, std::uint32_t width) {
  const std::array<const Vert*, 3> v{d.a, d.b, d.c};
  const double y_lo = j0 + 0.5, y_hi = j1 + 0.5;
  double reach = 0;
  for (const Vert* q : v) reach = std::max({reach, std::fabs(double{q->x}), std::fabs(double{q->y})});
  reach += std::max(static_cast<double>(width), y_hi) + 1;
  double lo = INFINITY, hi = -INFINITY, margin = 1;
  for (std::size_t k = 0; k < 3; ++k) {
    const Vert& p = *v[k];
    const Vert& q = *v[(k + 1) % 3];
    const double len = std::hypot(double{q.x} - p.x, double{q.y} - p.y);
    margin = std::max(margin, 1 + kFloatSlack * 2 * reach * reach / std::max(len, 1e-300));
    double ya = p.y, yb = q.y, xa = p.x, xb = q.x;
    if (ya > yb) {
      std::swap(ya, yb);
      std::swap(xa, xb);
    }
    if (yb < y_lo - margin || ya > y_hi + margin) continue;
    const auto x_at = [&](double y) { return yb - ya > 0 ? xa + (xb - xa) * ((y - ya) / (yb - ya)) : xa; };
    const double x0 = x_at(std::clamp(y_lo - margin, ya, yb)), x1 = x_at(std::clamp(y_hi + margin, ya, yb));
    lo = std::min({lo, x0, x1});
    hi = std::max({hi, x0, x1});
  }
  if (!(lo <= hi)) return std::nullopt;
  const double c0 = std::max(std::floor(lo - margin), static_cast<double>(d.cols.first));
  const double c1 = std::min(std::ceil(hi + margin), static_cast<double>(d.cols.second));
  if (!(c0 <= c1)) return std::nullopt;
  return std::pair{static_cast<int>(c0), static_cast<int>(c1)};
}

Coverage coverage(const Drawable& d, const Corners& at, bool with_depth) {
  const std::array<const Vert*, 3> v{d.a, d.b, d.c};
  const double sign = d.area > 0.0f ? 1.0 : -1.0;
  std::array<std::array<double, 4>, 3> e{};
  double worst = 0;
  bool full = true;
  for (int k = 0; k < 3; ++k) {
    // The pixel test's k-th weight: (P − p) × (Q − p) with P, Q the corners after corner k.
    const Vert& p = *v[static_cast<std::size_t>((k + 1) % 3)];
    const Vert& q = *v[static_cast<std::size_t>((k + 2) % 3)];
    double lo = INFINITY, hi = -INFINITY, big_a = 0, big_b = 0;
    for (std::size_t c = 0; c < 4; ++c) {
      const double a = (double{p.x} - at.x[c]) * (double{q.y} - at.y[c]);
      const double b = (double{p.y} - at.y[c]) * (double{q.x} - at.x[c]);
      e[static_cast<std::size_t>(k)][c] = a - b;
      lo = std::min(lo, sign * (a - b));
      hi = std::max(hi, sign * (a - b));
      big_a = std::max(big_a, std::fabs(a));
      big_b = std::max(big_b, std::fabs(b));
    }
    // The weight is affine in the pixel centre and its rounding is bounded by the terms' size,
    // largest at a corner too, so the corners decide every pixel of the block.
    const double bound = kFloatSlack * (big_a + big_b);
    worst = std::max(worst, bound);
    if (hi < -bound) return {Cover::Out};
    if (!(lo > bound)) full = false;
  }
  if (!full) return {Cover::Partial};
  Coverage out{Cover::Full};
  if (!with_depth) return out;
  const Vert &a = *d.a, &b = *d.b, &c = *d.c;
  const double t1 = (double{b.x} - a.x) * (double{c.y} - a.y), t2 = (double{b.y} - a.y) * (double{c.x} - a.x);
  const double area = t1 - t2, area_bound = kFloatSlack * (std::fabs(t1) + std::fabs(t2));
  if (!(std::fabs(area) > 2 * area_bound)) return out;
  for (std::size_t k = 0; k < 4; ++k) out.depth[k] = (e[0][k] * a.z + e[1][k] * b.z + e[2][k] * c.z) / area;
  // Inside the triangle every weight lies in [0, 1]; a drawn weight strays by the rounding of its
  // test and of the area, a drawn depth by that times the corner depths and its own sums.
  const double weight = (worst + area_bound) / (std::fabs(area) - area_bound) + kFloatSlack;
  const double slack = 2 * (std::fabs(a.z) + std::fabs(b.z) + std::fabs(c.z)) * (weight + kFloatSlack);
  if (std::isfinite(slack) &&
      std::all_of(out.depth.begin(), out.depth.end(), [](double z) { return std::isfinite(z); }))
    out.slack = slack;
  return out;
}

}  // namespace raster

struct TileRenderer::Plan {
  Frame frame;
  std::vector<std::size_t> shown;
  std::vector<Prepared> prepared;  ///< per shown item
  std::uint32_t blocks_x = 0, blocks_y = 0;
  std::vector<std::vector<BinEntry>> bins;  ///< per block, in drawing order
  std::vector<Block> blocks;
  std::uint64_t work = 0;
  std::optional<std::array<std::uint8_t, 4>> single;  ///< the colour of every pixel, when known

  [[nodiscard]] Corners corners(std::uint32_t bx, std::uint32_t by) const {
    const double x0 = bx * kBlock + 0.5, y0 = by * kBlock + 0.5;
    const double x1 = std::min((bx + 1) * kBlock, frame.width) - 0.5;
    const double y1 = std::min((by + 1) * kBlock, frame.height) - 0.5;
    return {{x0, x1, x0, x1}, {y0, y0, y1, y1}};
  }
  [[nodiscard]] std::optional<Drawable> triangle(const BinEntry& entry, const RenderItem& item) const {
    return drawable(item.mesh->indices.data(), entry.index, prepared[entry.item], 0, static_cast<int>(frame.height) - 1,
                    frame.width);
  }
};

TileRenderer::TileRenderer(std::span<const RenderItem> items, std::span<const kernel::Aabb3> boxes)
    : items_(items), boxes_(boxes), plan_(std::make_unique<Plan>()) {
  ZUV_INVARIANT(boxes.empty() || boxes.size() == items.size(), "one world box per render item");
}

TileRenderer::~TileRenderer() = default;

void TileRenderer::plan(const Camera& camera, std::uint32_t width, std::uint32_t height, std::uint64_t limit) {
  Plan& p = *plan_;
  p.frame = Frame::of(camera, width, height);
  const Frame& frame = p.frame;
  p.work = 0;
  p.shown.clear();
  for (std::size_t i = 0; i < items_.size(); ++i)
    if (boxes_.empty() || may_see(frame, boxes_[i])) p.shown.push_back(i);
  if (p.prepared.size() < p.shown.size()) p.prepared.resize(p.shown.size());
  for (std::size_t k = 0; k < p.shown.size(); ++k) {
    const tessellate::RenderMesh& mesh = *items_[p.shown[k]].mesh;
    Prepared& prep = p.prepared[k];
    prep.verts.resize(mesh.vertex_count());
    prep.colours.resize(mesh.vertex_count());
    prepare(items_[p.shown[k]], frame, prep);
    p.work += mesh.vertex_count() + mesh.edges.size() / 6;
    if (p.work > limit) return;
  }

  // Each triangle and line goes to the blocks its pixel rectangle reaches, item by item and, per
  // item, triangles before lines: the order every pixel sees them in `render`.
  p.blocks_x = (width + kBlock - 1) / kBlock;
  p.blocks_y = (height + kBlock - 1) / kBlock;
  const std::size_t count = std::size_t{p.blocks_x} * p.blocks_y;
  if (p.bins.size() < count) p.bins.resize(count);
  for (std::size_t b = 0; b < count; ++b) p.bins[b].clear();
  const auto add_row = [&](int by, std::pair<int, int> cols, const BinEntry& entry) {
    for (int bx = cols.first / static_cast<int>(kBlock); bx <= cols.second / static_cast<int>(kBlock); ++bx) {
      p.bins[static_cast<std::size_t>(by) * p.blocks_x + static_cast<std::size_t>(bx)].push_back(entry);
      p.work += kEntrySteps;
    }
  };
  const auto add = [&](std::pair<int, int> rows, std::pair<int, int> cols, const BinEntry& entry) {
    for (int by = rows.first / static_cast<int>(kBlock); by <= rows.second / static_cast<int>(kBlock); ++by)
      add_row(by, cols, entry);
  };
  // A triangle goes, per row of blocks, only to the blocks its part in those rows may reach.
  const auto add_triangle = [&](const Drawable& d, const BinEntry& entry) {
    for (int by = d.rows.first / static_cast<int>(kBlock); by <= d.rows.second / static_cast<int>(kBlock); ++by) {
      const int j0 = std::max(by * static_cast<int>(kBlock), d.rows.first);
      const int j1 = std::min((by + 1) * static_cast<int>(kBlock) - 1, d.rows.second);
      const auto cols = band_columns(d, j0, j1, width);
      if (cols) add_row(by, *cols, entry);
    }
  };
  const int last_row = static_cast<int>(height) - 1, last_col = static_cast<int>(width) - 1;
  for (std::size_t k = 0; k < p.shown.size(); ++k) {
    const RenderItem& item = items_[p.shown[k]];
    for (std::size_t tri = 0; tri + 3 <= item.mesh->indices.size(); tri += 3) {
      const BinEntry entry{static_cast<std::uint32_t>(k), static_cast<std::uint32_t>(tri), false};
      if (const auto d = p.triangle(entry, item)) add_triangle(*d, entry);
      if (p.work > limit) return;
    }
    const std::vector<EdgeRun>& edges = p.prepared[k].edges;
    for (std::size_t e = 0; e < edges.size(); ++e) {
      const EdgeRun& run = edges[e];
      const double dx = static_cast<double>(run.x1) - run.x0;
      const double xa = run.clipped ? run.x0 + run.ta * dx : run.x0;
      const double xb = run.clipped ? run.x0 + run.tb * dx : run.x1;
      // Stepped points stay within the line's rows (which carry a row of margin) and, but for
      // rounding, between its ends' columns.
      const int r0 = std::max(run.row0, 0), r1 = std::min(run.row1, last_row);
      const double c0 = std::max(std::floor(std::min(xa, xb)) - 2, 0.0);
      const double c1 = std::min(std::ceil(std::max(xa, xb)) + 2, static_cast<double>(last_col));
      if (r0 > r1 || !(c0 <= c1)) continue;
      add({r0, r1}, {static_cast<int>(c0), static_cast<int>(c1)},
          BinEntry{static_cast<std::uint32_t>(k), static_cast<std::uint32_t>(e), true});
    }
    if (p.work > limit) return;
  }

  // A block is one colour when no line reaches it and every triangle that does either misses all
  // its pixels or covers them all, one of those in front of the others at every pixel. Under a
  // perspective camera depths are not planes and such blocks are drawn pixel by pixel.
  p.blocks.assign(count, Block{});
  std::vector<std::pair<Coverage, std::array<std::uint8_t, 4>>> full;
  for (std::uint32_t by = 0; by < p.blocks_y; ++by)
    for (std::uint32_t bx = 0; bx < p.blocks_x; ++bx) {
      const std::size_t b = std::size_t{by} * p.blocks_x + bx;
      const Corners at = p.corners(bx, by);
      Block& block = p.blocks[b];
      full.clear();
      for (const BinEntry& entry : p.bins[b]) {
        if (entry.edge) {
          block.kind = BlockKind::Pixels;
          break;
        }
        const RenderItem& item = items_[p.shown[entry.item]];
        const Coverage c = coverage(*p.triangle(entry, item), at, !frame.perspective);
        if (c.cover == Cover::Out) continue;
        if (c.cover == Cover::Partial || !std::isfinite(c.slack)) {
          block.kind = BlockKind::Pixels;
          break;
        }
        full.emplace_back(c, p.prepared[entry.item].colours[item.mesh->indices[entry.index]]);
      }
      if (block.kind == BlockKind::Fill && !full.empty()) {
        const auto front = std::find_if(full.begin(), full.end(), [&](const auto& f) {
          return std::all_of(full.begin(), full.end(), [&](const auto& g) {
            if (&f == &g) return true;
            for (std::size_t k = 0; k < 4; ++k)
              if (!(g.first.depth[k] - f.first.depth[k] > f.first.slack + g.first.slack)) return false;
            return true;
          });
        });
        if (front == full.end())
          block.kind = BlockKind::Pixels;
        else
          block.colour = front->second;
      }
      if (block.kind == BlockKind::Pixels) {
        const int i0 = static_cast<int>(bx * kBlock), j0 = static_cast<int>(by * kBlock);
        const int i1 = std::min(i0 + static_cast<int>(kBlock) - 1, last_col);
        const int j1 = std::min(j0 + static_cast<int>(kBlock) - 1, last_row);
        for (const BinEntry& entry : p.bins[b]) {
          const RenderItem& item = items_[p.shown[entry.item]];
          if (entry.edge) {
            p.work += p.prepared[entry.item].edges[entry.index].steps + 1;
            continue;
          }
          const Drawable d = *p.triangle(entry, item);
          if (coverage(d, at, false).cover == Cover::Out) continue;
          const auto rows = std::min(d.rows.second, j1) - std::max(d.rows.first, j0) + 1;
          const auto cols = std::min(d.cols.second, i1) - std::max(d.cols.first, i0) + 1;
          p.work += static_cast<std::uint64_t>(rows) * static_cast<std::uint64_t>(cols);
        }
        if (p.work > limit) return;
      }
    }
  p.single.reset();
  if (std::all_of(p.blocks.begin(), p.blocks.begin() + static_cast<std::ptrdiff_t>(count),
                  [&](const Block& b) { return b.kind == BlockKind::Fill && b.colour == p.blocks.front().colour; }))
    p.single = p.blocks.front().colour;
  else
    p.work += std::uint64_t{width} * height;
}

std::uint64_t TileRenderer::work(const Camera& camera, std::uint32_t width, std::uint32_t height, std::uint64_t limit) {
  plan(camera, width, height, limit);
  return plan_->work;
}

TilePicture TileRenderer::draw(const Camera& camera, std::uint32_t width, std::uint32_t height,
                               std::vector<std::uint8_t>& rgba, unsigned threads) {
  plan(camera, width, height, std::numeric_limits<std::uint64_t>::max());
  const Plan& p = *plan_;
  const auto picture = [](const std::array<std::uint8_t, 4>& colour) {
    return TilePicture{colour == kBackground ? TilePicture::Kind::Empty : TilePicture::Kind::Uniform, colour};
  };
  if (p.single) return picture(*p.single);

  rgba.resize(std::size_t{width} * height * 4);
  const auto fill = [&](int i0, int i1, int j, const std::uint8_t* colour, std::size_t step) {
    std::uint8_t* out = rgba.data() + (static_cast<std::size_t>(j) * width + static_cast<std::size_t>(i0)) * 4;
    for (int i = i0; i <= i1; ++i, out += 4, colour += step) std::copy(colour, colour + 4, out);
  };
  kernel::parallel_for(p.blocks_y, pick_threads(threads), [&](std::size_t by) {
    std::vector<float> depth(std::size_t{kBlock} * kBlock);
    std::vector<std::uint8_t> local(std::size_t{kBlock} * kBlock * 4);
    for (std::uint32_t bx = 0; bx < p.blocks_x; ++bx) {
      const std::size_t b = by * p.blocks_x + bx;
      const int i0 = static_cast<int>(bx * kBlock), j0 = static_cast<int>(by * kBlock);
      const int i1 = std::min(i0 + static_cast<int>(kBlock), static_cast<int>(width)) - 1;
      const int j1 = std::min(j0 + static_cast<int>(kBlock), static_cast<int>(height)) - 1;
      const Block& block = p.blocks[b];
      if (block.kind == BlockKind::Fill) {
        for (int j = j0; j <= j1; ++j) fill(i0, i1, j, block.colour.data(), 0);
        continue;
      }
      std::fill(depth.begin(), depth.end(), INFINITY);
      for (std::size_t i = 0; i < local.size(); i += 4) std::copy(kBackground.begin(), kBackground.end(), &local[i]);
      const Target target{width, height, p.frame.perspective, depth.data(), local.data(), nullptr, i0, j0, kBlock};
      const Clip clip{j0, j1, i0, i1};
      const Corners at = p.corners(bx, static_cast<std::uint32_t>(by));
      for (const BinEntry& entry : p.bins[b]) {
        if (entry.edge) {
          draw_edge(p.prepared[entry.item].edges[entry.index], clip, target);
          continue;
        }
        const RenderItem& item = items_[p.shown[entry.item]];
        const Drawable d = *p.triangle(entry, item);
        // A triangle that misses every pixel of the block would draw nothing.
        if (coverage(d, at, false).cover == Cover::Out) continue;
        shade_triangle(*d.a, *d.b, *d.c, d.area, p.prepared[entry.item].colours[item.mesh->indices[entry.index]], 0,
                       std::max(d.rows.first, j0), std::min(d.rows.second, j1), std::max(d.cols.first, i0),
                       std::min(d.cols.second, i1), target);
      }
      for (int j = j0; j <= j1; ++j) fill(i0, i1, j, &local[target.at(i0, j) * 4], 4);
    }
  });
  // A picture drawn pixel by pixel may still come out one colour (two triangles of one face).
  const std::uint8_t* first = rgba.data();
  for (std::size_t i = 4; i < rgba.size(); i += 4)
    if (!std::equal(first, first + 4, rgba.data() + i)) return {TilePicture::Kind::Raster, kBackground};
  return picture({first[0], first[1], first[2], first[3]});
}

}  // namespace zuv::softrender
