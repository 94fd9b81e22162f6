// Sheet furniture of a print page: crop marks, trim lines and neighbour arrows of tiled prints,
// the title block with title, view line, scale, scale bar and page label, and the conversion of
// furniture into PDF items.
#pragma once

#include <vector>

#include "api/print_layout.hpp"
#include "pdfwrite/pdf.hpp"

namespace zuv::zuv_cli::print {

/// Crop marks at the drawing area's corners (each clipped to the sheet and left out when less
/// than 0.5 mm remains; outward marks left out where the tile overlaps its neighbour), dashed
/// trim lines with their "✂ trim" labels towards the right and lower neighbours, and arrows
/// naming every neighbour.
[[nodiscard]] std::vector<api::print_layout::Furniture> marks(const api::print_layout::Layout& layout,
                                                              const api::print_layout::Tile& tile);

/// The title block of a page, or nothing when the layout has none: rule, title, view line, in
/// scaled mode the scale text and (when asked) the scale bar, and the page label or tile id.
/// Texts are inset 1.8 mm from the block's ends when the page carries marks.
[[nodiscard]] std::vector<api::print_layout::Furniture> title_block(const api::print_layout::Layout& layout,
                                                                    const api::print_layout::Tile& tile,
                                                                    const api::print_layout::FurnitureContext& ctx);

/// The PDF item of a piece of furniture: a line becomes an unclipped one-segment `Lines`.
[[nodiscard]] pdfwrite::Item to_item(const api::print_layout::Furniture& f);

}  // namespace zuv::zuv_cli::print
