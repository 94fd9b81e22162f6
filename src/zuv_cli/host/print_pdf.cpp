// PDF prints of the headless host.
#include "zuv_cli/host/print_pdf.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <span>

#include <fmt/format.h>

#include "api/print_layout.hpp"
#include "hlr/line_drawing.hpp"
#include "pdfwrite/pdf.hpp"
#include "softrender/camera.hpp"
#include "softrender/render.hpp"
#include "softrender/visible.hpp"
#include "kernel/base/parallel_for.hpp"
#include "zuv_cli/host/print.hpp"
#include "zuv_cli/host/print_sheet.hpp"

namespace zuv::zuv_cli::print {

namespace ah = api::host;
namespace pl = api::print_layout;
namespace sr = softrender;
using kernel::Point3;
using kernel::Vec3;

namespace {

constexpr std::uint32_t kPrintDpi = 300;
constexpr double kTitleBlockHeight = 10;
/// Most pages one print makes: the tile grid may reach 500 × 500, and that many shaded renders
/// (or line-art pages) would run for hours and fill memory with no use to anyone.
constexpr std::size_t kMaxPages = 1000;
/// Most rasterizer work one shaded print does (`shaded_work`: the steps the tile renderer takes
/// over all tiles, pixels tested and pictures written): one to two minutes of rendering on one
/// core. Past it the print is refused up front rather than run for hours, as line art's pair budget
/// does for hidden lines.
constexpr std::uint64_t kShadedWorkBudget = 20'000'000'000;

/// The print view: axes, the centre of the visible box in the view plane, its extents along the
/// axes, and how far in front of the centre the cameras stand.
struct PrintFrame {
  Vec3 f, r, u;
  Point3 centre;
  double extent_x = 0, extent_y = 0;
  double near = 0;  ///< negative: along f from the centre towards the viewer
};

PrintFrame frame_of(const View& view, const kernel::Aabb3& box) {
  PrintFrame pf;
  pf.f = view.forward;
  Vec3 r = pf.f.cross(view.up);
  if (!(r.length() >= 1e-9)) {
    const Vec3 a = std::abs(pf.f.x) >= 0.9 ? Vec3{0, 1, 0} : Vec3{1, 0, 0};
    r = a - pf.f * a.dot(pf.f);
  }
  pf.r = r / r.length();
  pf.u = pf.r.cross(pf.f);

  const Point3 m = box.center();
  std::array<double, 3> lo{1e300, 1e300, 1e300}, hi{-1e300, -1e300, -1e300};
  for (int i = 0; i < 8; ++i) {
    const Point3 corner{i & 1 ? box.hi.x : box.lo.x, i & 2 ? box.hi.y : box.lo.y, i & 4 ? box.hi.z : box.lo.z};
    const Vec3 d = corner - m;
    const std::array<double, 3> p{d.dot(pf.r), d.dot(pf.u), d.dot(pf.f)};
    for (int k = 0; k < 3; ++k) {
      lo[k] = std::min(lo[k], p[k]);
      hi[k] = std::max(hi[k], p[k]);
    }
  }
  pf.extent_x = hi[0] - lo[0] > 1e-6 ? hi[0] - lo[0] : 1e-6;
  pf.extent_y = hi[1] - lo[1] > 1e-6 ? hi[1] - lo[1] : 1e-6;
  const double f_mid = (lo[2] + hi[2]) / 2;
  pf.centre = m + pf.r * (lo[0] + pf.extent_x / 2) + pf.u * (lo[1] + pf.extent_y / 2) + pf.f * f_mid;
  const double depth = hi[2] - lo[2] > 0.001 ? hi[2] - lo[2] : 0.001;
  const double pad = 0.1 * depth > 0.05 ? 0.1 * depth : 0.05;
  pf.near = (lo[2] - f_mid) - pad;
  return pf;
}

pl::Layout choose_layout(const pl::LayoutSpec& spec, ah::Orientation orientation) {
  if (orientation == ah::Orientation::Portrait) return pl::layout_for(spec, false);
  if (orientation == ah::Orientation::Landscape) return pl::layout_for(spec, true);
  if (!spec.scaled) return pl::layout_for(spec, spec.aspect > 1);
  pl::Layout portrait = pl::layout_for(spec, false);
  pl::Layout landscape = pl::layout_for(spec, true);
  return landscape.tiles.size() < portrait.tiles.size() ? std::move(landscape) : std::move(portrait);
}

std::string view_name(const ah::PrintPdfParams& params) {
  if (params.view) return fmt::format("{} view", ah::debug_name(*params.view));
  return "Current view";
}

ah::HostError too_many_objects() { return ah::HostError::too_many_objects(sr::kMaxRenderItems); }

/// The RGB samples of a picture, the renderer's background turned into white paper, compressed
/// row by row as they are converted.
pdfwrite::Blob paper_rgb(std::span<const std::uint8_t> rgba, std::uint32_t width, std::uint32_t height) {
  pdfwrite::BlobDeflater deflater;
  std::vector<std::uint8_t> row(std::size_t{width} * 3);
  const std::uint8_t* px = rgba.data();
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x, px += 4) {
      const bool background = std::equal(px, px + 4, sr::kBackground.begin());
      std::uint8_t* out = row.data() + std::size_t{x} * 3;
      out[0] = background ? 255 : px[0];
      out[1] = background ? 255 : px[1];
      out[2] = background ? 255 : px[2];
    }
    deflater.append(row);
  }
  return deflater.finish();
}

/// Everything the tiles of one print share.
struct Print {
  const ah::PrintPdfParams& params;
  const View& view;
  const PrintFrame& frame;
  const pl::Layout& layout;
};

sr::Camera shaded_camera(const Print& p, const pl::Tile& tile) {
  const PrintFrame& pf = p.frame;
  if (p.layout.scaled) {
    const pl::Window& w = *tile.window;
    const Point3 target = pf.centre + pf.r * (w.x0 + w.w / 2) + pf.u * (w.y0 + w.h / 2);
    return sr::Camera{sr::Parallel{w.h / 2}, target + pf.f * pf.near, target, pf.u};
  }
  if (p.view.perspective) return sr::Camera{sr::Perspective{p.view.fov_deg}, p.view.eye, p.view.target, p.view.up};
  return sr::Camera{sr::Parallel{pf.extent_y * 0.5 * 1.05}, pf.centre + pf.f * pf.near, pf.centre, pf.u};
}

/// The pixel size of a shaded tile's image.
std::pair<std::uint32_t, std::uint32_t> tile_pixels(const pl::Tile& tile) {
  return {std::max<std::uint32_t>(tile.px_w, 1), std::max<std::uint32_t>(tile.px_h, 1)};
}

/// Most bytes of raw tile pictures held at once while tiles are drawn side by side.
constexpr std::size_t kTileBytesInFlight = std::size_t{512} << 20;

/// The threads that draw tiles side by side, and the threads each of them draws its blocks on:
/// one tile's picture at a time when one picture is all memory may hold.
std::pair<unsigned, unsigned> tile_threads(const pl::Layout& layout) {
  const unsigned cores = kernel::usable_cores();
  const auto [w, h] = tile_pixels(layout.tiles.front());
  const std::size_t bytes = std::size_t{w} * h * 4;
  const std::size_t by_memory = std::max<std::size_t>(kTileBytesInFlight / std::max<std::size_t>(bytes, 1), 1);
  const auto outer = static_cast<unsigned>(std::min<std::size_t>({cores, layout.tiles.size(), by_memory}));
  return {outer, std::max(cores / outer, 1u)};
}

/// The work of the shaded tiles between them, what the tile renderer does for each (a tile that
/// shows nothing, or one colour, costs little more than sorting what reaches it), summed in page
/// order up to the page where it passes `budget`. Tiles are counted side by side in page order and
/// none is begun once the count has passed the budget, nor is a tile counted on past it: a print
/// over the budget is refused at the cost of the budget, not of the print, and the figure it is
/// refused with does not depend on the threads.
std::uint64_t shaded_work(const Print& p, std::span<const sr::RenderItem> items, std::span<const kernel::Aabb3> boxes,
                          std::uint64_t budget) {
  const unsigned threads = kernel::usable_cores();
  const std::size_t n = p.layout.tiles.size();
  std::vector<std::uint64_t> work(n, 0);
  std::atomic<std::size_t> next{0};
  std::atomic<std::uint64_t> counted{0};
  kernel::parallel_for(threads, threads, [&](std::size_t) {
    sr::TileRenderer renderer(items, boxes);
    while (counted.load() <= budget) {
      const std::size_t i = next++;
      if (i >= n) return;
      const auto [w, h] = tile_pixels(p.layout.tiles[i]);
      work[i] = renderer.work(shaded_camera(p, p.layout.tiles[i]), w, h, budget);
      counted += work[i];
    }
  });
  // Every tile below the last one begun was counted; the sum passes the budget, if it does, at
  // the same page whichever thread counted what.
  std::uint64_t total = 0;
  for (const std::uint64_t w : work) {
    total += w;
    if (total > budget) break;
  }
  return total;
}

/// The samples of a tile's image and their pixel size.
struct TileImage {
  pdfwrite::Blob blob;
  std::uint32_t width = 0, height = 0;
};

/// The image of a shaded tile: for one that shows a single colour (nothing at all included), one
/// sample stretched over the tile, which shows the same pixels as the full picture; else the picture.
TileImage shaded_tile(sr::TileRenderer& renderer, const Print& p, const pl::Tile& tile, std::vector<std::uint8_t>& rgba,
                      unsigned threads) {
  const auto [w, h] = tile_pixels(tile);
  const sr::TilePicture picture = renderer.draw(shaded_camera(p, tile), w, h, rgba, threads);
  if (picture.kind != sr::TilePicture::Kind::Raster) return TileImage{paper_rgb(picture.colour, 1, 1), 1, 1};
  return TileImage{paper_rgb(rgba, w, h), w, h};
}

/// The images of the shaded tiles in page order, drawn side by side by `tile_threads`: each
/// thread takes the next tile not yet taken, so a few tiles that show much do not hold up the
/// many that show little, and at most one raw picture a thread exists at once.
std::vector<TileImage> shaded_tiles(const Print& p, std::span<const sr::RenderItem> items,
                                    std::span<const kernel::Aabb3> boxes) {
  const auto [outer, inner] = tile_threads(p.layout);
  const std::size_t n = p.layout.tiles.size();
  std::vector<TileImage> images(n);
  std::atomic<std::size_t> next{0};
  kernel::parallel_for(outer, outer, [&](std::size_t) {
    sr::TileRenderer renderer(items, boxes);
    std::vector<std::uint8_t> picture;
    for (std::size_t i = next++; i < n; i = next++)
      images[i] = shaded_tile(renderer, p, p.layout.tiles[i], picture, inner);
  });
  return images;
}

struct StrokeStyle {
  hlr::LineClass cls;
  double width;
  bool dashed;
};
/// Line-art strokes in drawing order: hidden lines first, under everything else.
constexpr std::array<StrokeStyle, 5> kStrokes{{
    {hlr::LineClass::Hidden, 0.25, true},
    {hlr::LineClass::Soft, 0.18, false},
    {hlr::LineClass::Hard, 0.35, false},
    {hlr::LineClass::Silhouette, 0.35, false},
    {hlr::LineClass::Section, 0.5, false},
}};

/// The line-art items of one tile: the drawing's segments mapped onto the sheet, those that come
/// near the picture kept, one clipped `Lines` item per class.
void line_art_items(const Print& p, const hlr::LineDrawing& drawing, const pl::Tile& tile,
                    std::vector<pdfwrite::Item>& items) {
  double k = 0, ox = 0, oy = 0, min_x = 0, max_y = 0;
  if (p.layout.scaled) {
    k = p.params.scale * 1000;
    ox = tile.x;
    oy = tile.y;
    min_x = tile.window->x0;
    max_y = tile.window->y0 + tile.window->h;
  } else {
    if (!drawing.bounds) return;
    const kernel::Aabb2& b = *drawing.bounds;
    const double dw = b.hi_x - b.lo_x > 1e-9 ? b.hi_x - b.lo_x : 1e-9;
    const double dh = b.hi_y - b.lo_y > 1e-9 ? b.hi_y - b.lo_y : 1e-9;
    k = std::min(tile.w / dw, tile.h / dh);
    ox = tile.x + (tile.w - dw * k) / 2;
    oy = tile.y + (tile.h - dh * k) / 2;
    min_x = b.lo_x;
    max_y = b.hi_y;
  }
  // Sheet point of a drawing point: x' = ox + k (px − min_x), y' = oy + k (max_y − py).
  const auto sheet_x = [&](double px) { return ox + k * (px - min_x); };
  const auto sheet_y = [&](double py) { return oy + k * (max_y - py); };

  std::array<std::vector<pdfwrite::Segment>, 5> by_class;
  for (const hlr::Segment& s : drawing.segments) {
    if (s.cls == hlr::LineClass::Hidden && !p.params.include_hidden) continue;
    const pdfwrite::Segment t{sheet_x(s.ax), sheet_y(s.ay), sheet_x(s.bx), sheet_y(s.by)};
    if (std::max(t.x0, t.x1) < tile.x - 1 || std::min(t.x0, t.x1) > tile.x + tile.w + 1 ||
        std::max(t.y0, t.y1) < tile.y - 1 || std::min(t.y0, t.y1) > tile.y + tile.h + 1)
      continue;
    for (std::size_t c = 0; c < kStrokes.size(); ++c)
      if (kStrokes[c].cls == s.cls) by_class[c].push_back(t);
  }
  for (std::size_t c = 0; c < kStrokes.size(); ++c) {
    if (by_class[c].empty()) continue;
    std::optional<std::vector<double>> dash;
    if (kStrokes[c].dashed) dash = std::vector<double>{1.5, 1};
    items.push_back(pdfwrite::Lines{pdfwrite::Box{tile.x, tile.y, tile.w, tile.h}, std::move(by_class[c]),
                                    std::move(dash), kStrokes[c].width, 0});
  }
}

ah::HostResult<hlr::LineDrawing> draw_lines(const kernel::Document& doc, const Print& p,
                                            const std::vector<sr::DocumentItem>& items,
                                            const std::optional<kernel::ResolvedScene>& scene) {
  std::vector<hlr::RenderItem> draw_items;
  draw_items.reserve(items.size());
  for (const sr::DocumentItem& item : items) draw_items.push_back({item.mesh.get(), item.transform, item.sid});
  hlr::Options options;
  options.section = section_of(doc, scene);
  options.pair_budget = kPairBudget;
  options.include_hidden = p.params.include_hidden;
  options.include_soft = false;
  hlr::ViewCamera camera{p.view.eye, p.view.target, p.view.up, p.view.perspective};
  if (p.layout.scaled) camera = {p.frame.centre + p.frame.f * p.frame.near, p.frame.centre, p.frame.u, false};
  auto drawing = hlr::line_drawing(draw_items, camera, options);
  if (!drawing) return std::unexpected(hlr_error(drawing.error()));
  return std::move(*drawing);
}

}  // namespace

ah::HostResult<ah::PrintPdfResult> print_pdf(const kernel::Document& doc, const ah::PrintPdfParams& params,
                                             const std::string& title) {
  auto scene = scene_and_hidden(doc, params.scene);
  if (!scene) return std::unexpected(scene.error());
  const auto& [resolved, hidden] = *scene;
  const std::vector<sr::DocumentItem> items = sr::document_items_hiding(doc, hidden);
  if (items.empty()) return std::unexpected(ah::HostErrorKind::NothingToPrint);
  const kernel::Aabb3 box = sr::document_bbox_hiding(doc, hidden);
  auto view = resolve_view(doc, params.camera, params.view, resolved, box);
  if (!view) return std::unexpected(view.error());
  const PrintFrame frame = frame_of(*view, box);

  pl::LayoutSpec spec;
  spec.origin_x = -frame.extent_x / 2;
  spec.origin_y = -frame.extent_y / 2;
  spec.extent_x = frame.extent_x;
  spec.extent_y = frame.extent_y;
  spec.paper_w = params.paper_w;
  spec.paper_h = params.paper_h;
  spec.margin = params.margin_mm;
  spec.title_block_h = params.title_block ? kTitleBlockHeight : 0;
  spec.overlap = params.overlap_mm;
  spec.aspect = frame.extent_x / frame.extent_y;
  spec.scale = params.scale;
  spec.dpi = kPrintDpi;
  spec.orientation = static_cast<std::uint8_t>(params.orientation == ah::Orientation::Auto       ? 0
                                               : params.orientation == ah::Orientation::Portrait ? 1
                                                                                                 : 2);
  spec.units = params.scale_bar ? (params.metric ? 1 : 0) : 2;
  spec.scaled = params.scaled;
  const pl::Layout layout = choose_layout(spec, params.orientation);
  if (layout.tiles.size() > kMaxPages)
    return std::unexpected(ah::HostError::too_many_pages({layout.tiles.size(), layout.cols, layout.rows, kMaxPages}));

  pl::FurnitureContext furniture;
  furniture.title = params.title.value_or(title);
  furniture.view_line = params.scaled ? fmt::format("{} \u00b7 Model", view_name(params))
                                      : (view->perspective ? "Perspective view" : "Parallel view");
  if (params.scaled) furniture.scale_text = params.scale_label;
  furniture.marks = params.marks;
  furniture.title_block = params.title_block;
  furniture.scale_bar = params.scale_bar;

  const Print print{params, *view, frame, layout};
  std::optional<hlr::LineDrawing> drawing;
  std::vector<sr::RenderItem> render_items;
  std::vector<kernel::Aabb3> world_boxes;
  if (params.line_art) {
    auto drawn = draw_lines(doc, print, items, resolved);
    if (!drawn) return std::unexpected(drawn.error());
    drawing = std::move(*drawn);
  } else {
    if (items.size() > sr::kMaxRenderItems) return std::unexpected(too_many_objects());
    render_items.reserve(items.size());
    world_boxes.reserve(items.size());
    for (const sr::DocumentItem& item : items) {
      render_items.push_back({item.mesh.get(), item.transform, item.sid});
      world_boxes.push_back(sr::placed_box(*item.mesh, item.transform));
    }
    const std::uint64_t work = shaded_work(print, render_items, world_boxes, kShadedWorkBudget);
    if (work > kShadedWorkBudget)
      return std::unexpected(ah::HostError::shaded_print_too_complex(work, layout.tiles.size(), kShadedWorkBudget));
  }

  std::vector<TileImage> images;
  if (!drawing) images = shaded_tiles(print, render_items, world_boxes);

  pdfwrite::PdfSpec pdf{furniture.title, {}};
  pdf.pages.reserve(layout.tiles.size());
  std::vector<pdfwrite::Blob> blobs;
  for (std::size_t i = 0; i < layout.tiles.size(); ++i) {
    const pl::Tile& tile = layout.tiles[i];
    pdfwrite::PageSpec page{{}, layout.page_w, layout.page_h};
    if (drawing) {
      line_art_items(print, *drawing, tile, page.items);
    } else {
      blobs.push_back(std::move(images[i].blob));
      page.items.push_back(
          pdfwrite::Rgb{tile.x, tile.y, tile.w, tile.h, blobs.size() - 1, images[i].width, images[i].height});
    }
    if (layout.scaled && params.marks)
      for (const pl::Furniture& f : marks(layout, tile)) page.items.push_back(to_item(f));
    for (const pl::Furniture& f : title_block(layout, tile, furniture)) page.items.push_back(to_item(f));
    pdf.pages.push_back(std::move(page));
  }

  auto bytes = pdfwrite::build(pdf, blobs);
  if (!bytes) return std::unexpected(ah::HostError::pdf_write_failed(bytes.error().message()));
  ah::PrintPdfResult result;
  result.pdf = std::move(*bytes);
  result.pages = static_cast<std::uint32_t>(layout.tiles.size());
  result.cols = static_cast<std::uint32_t>(layout.cols);
  result.rows = static_cast<std::uint32_t>(layout.rows);
  return result;
}

}  // namespace zuv::zuv_cli::print
