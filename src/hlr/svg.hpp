// SVG text of a line drawing: true size in millimetres at a drawing scale, one path per class.
#pragma once

#include <string>

#include "hlr/line_drawing.hpp"

namespace zuv::hlr::svg {

/// The number with three decimals, trailing zeros and a trailing point removed, "-0" as "0".
[[nodiscard]] std::string fmt(double v);

/// The SVG document of `drawing` at `scale` (paper length / model length): a 5 mm margin, view
/// box in paper millimetres, paths in the order hard, silhouette, section, soft, hidden.
[[nodiscard]] std::string document(const LineDrawing& drawing, double scale);

}  // namespace zuv::hlr::svg
