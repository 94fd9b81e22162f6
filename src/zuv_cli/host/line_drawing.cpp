// Line drawings of the headless host.
#include "zuv_cli/host/line_drawing.hpp"

#include <unordered_map>

#include "hlr/svg.hpp"
#include "zuv_cli/host/print.hpp"
#include "zuv_cli/host/snapshot.hpp"

namespace zuv::zuv_cli::host {

namespace ah = api::host;

ah::HostResult<ah::LineDrawingResult> draw_lines(const kernel::Document& doc, const ah::LineDrawingRequest& request) {
  auto scene = print::scene_and_hidden(doc, request.scene);
  if (!scene) return std::unexpected(scene.error());
  const auto& [resolved, hidden] = *scene;
  const std::vector<softrender::DocumentItem> items = softrender::document_items_hiding(doc, hidden);
  if (items.empty()) return std::unexpected(ah::HostErrorKind::NothingToDraw);
  // The box leaves out hidden items, so a standard view is fitted to what is drawn and not to the
  // whole document.
  auto view =
      print::resolve_view(doc, request.camera, request.view, resolved, softrender::document_bbox_hiding(doc, hidden));
  if (!view) return std::unexpected(view.error());

  // The solver's items hold bare mesh pointers taken from `items`, which therefore has to outlive
  // the solver call.
  std::vector<hlr::RenderItem> draw_items;
  draw_items.reserve(items.size());
  for (const softrender::DocumentItem& item : items) draw_items.push_back({item.mesh.get(), item.transform, item.sid});
  hlr::Options options;
  options.section = print::section_of(doc, resolved);
  options.pair_budget = print::kPairBudget;
  options.include_hidden = request.include_hidden;
  options.include_soft = request.include_soft;
  auto drawing = hlr::line_drawing(draw_items, {view->eye, view->target, view->up, view->perspective}, options);
  if (!drawing) return std::unexpected(print::hlr_error(drawing.error()));

  ah::LineDrawingResult result;
  // The extents are copied only when the solver gives bounds; `has_bounds` tells the caller
  // whether they were filled in.
  if (drawing->bounds) {
    result.has_bounds = true;
    result.min_x = drawing->bounds->lo_x;
    result.min_y = drawing->bounds->lo_y;
    result.max_x = drawing->bounds->hi_x;
    result.max_y = drawing->bounds->hi_y;
  }
  result.segment_count = drawing->segments.size();
  // An SVG answer ends here with the segment lists unfilled, while the bounds and `segment_count`
  // above are set for both forms.
  if (request.svg) {
    result.svg = hlr::svg::document(*drawing, request.scale);
    return result;
  }
  // Items are few next to segments: each item's public id is looked up once.
  std::unordered_map<std::uint64_t, std::string> names;
  // The three lists run in parallel: index i in each describes the same segment, so every pass of
  // the loop must append to all of them.
  result.segments.reserve(drawing->segments.size());
  result.kinds.reserve(drawing->segments.size());
  result.entity_ids.reserve(drawing->segments.size());
  for (const hlr::Segment& s : drawing->segments) {
    result.segments.push_back({s.ax, s.ay, s.bx, s.by});
    result.kinds.emplace_back(hlr::class_name(s.cls));
    // `fresh` is true only when the id was not yet in the map. Segments with ids 7, 7, 9 cause two
    // lookups, and the second 7 reuses the stored name.
    auto [it, fresh] = names.try_emplace(s.id);
    if (fresh) it->second = public_id_of_sid(doc, s.id);
    result.entity_ids.push_back(it->second);
  }
  return result;
}

}  // namespace zuv::zuv_cli::host
