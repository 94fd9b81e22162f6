// Default answers of the host interface and the standard-view names.
#include "api/host.hpp"

#include <array>

#include <fmt/format.h>

#include "kernel/base/error.hpp"

namespace zuv::api::host {

namespace {
struct ViewName {
  StandardView view;
  std::string_view wire;
  std::string_view debug;
};
// Rows stand in the declaration order of `StandardView`, because `debug_name` indexes them by enum
// value. Reordering either one alone would give wrong names.
constexpr std::array<ViewName, 7> kViews{{
    {StandardView::Iso, "iso", "Iso"},
    {StandardView::Front, "front", "Front"},
    {StandardView::Back, "back", "Back"},
    {StandardView::Left, "left", "Left"},
    {StandardView::Right, "right", "Right"},
    {StandardView::Top, "top", "Top"},
    {StandardView::Bottom, "bottom", "Bottom"},
}};
}  // namespace

// Left has the value 3, so it picks the fourth row and gives "Left".
std::string_view debug_name(StandardView v) { return kViews[static_cast<std::size_t>(v)].debug; }

std::optional<StandardView> view_from_wire(std::string_view text) {
  // The comparison is case-sensitive: "top" finds Top, while "Top" finds nothing.
  for (const auto& v : kViews)
    if (v.wire == text) return v.view;
  return std::nullopt;
}

// Multiply a length in `unit` by this to get metres: 12 inches × 0.0254 = 0.3048.
double metres_per(LengthUnit unit) {
  switch (unit) {
    case LengthUnit::Metre: return 1.0;
    case LengthUnit::Millimetre: return 0.001;
    case LengthUnit::Centimetre: return 0.01;
    case LengthUnit::Inch: return 0.0254;
  }
  // Only a value cast from outside the four enumerators gets here.
  kernel::invariant_failed("a length unit outside its enumeration");
}

// `capability` is a verb phrase that completes "This host cannot ...", and the same words go into
// the detail, so rewording it changes both.
Refusal unsupported(std::string_view capability) {
  return Refusal::api("host_capability_missing",
                      fmt::format("This host cannot {}. Connect through a host that can (zuv-cli has file access; "
                                  "the desktop app renders).",
                                  capability))
      .with_detail(Json{{"capability", std::string(capability)}});
}

Outcome<void> Host::set_camera(const CameraRequest&) {
  return std::unexpected(unsupported("move the viewport camera"));
}

Outcome<void> Host::zoom_extents() { return std::unexpected(unsupported("frame the viewport to fit the model")); }

Outcome<void> Host::set_display_units(const std::string&) {
  return std::unexpected(unsupported("set the display unit format"));
}

}  // namespace zuv::api::host
