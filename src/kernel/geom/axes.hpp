// The document's user axes frame and its validity rule.
#pragma once

#include <expected>
#include <span>

#include "kernel/base/error.hpp"
#include "kernel/geom/math.hpp"

namespace zuv::kernel {

enum class AxesFrameError { NonFinite, NonOrthonormal, LeftHanded };
inline constexpr ErrorText kAxesFrameErrorTexts[] = {
    {"NonFinite", "axes frame has a non-finite coordinate or direction"},
    {"NonOrthonormal", "axes frame's x/y directions are not unit length and mutually perpendicular"},
    {"LeftHanded", "axes frame basis is orthonormal but left-handed"},
};
constexpr std::span<const ErrorText> error_texts(AxesFrameError) { return kAxesFrameErrorTexts; }

/// Origin and x, y directions; z is always derived as x × y.
struct AxesFrame {
  Point3 origin{};
  Vec3 x{1.0, 0.0, 0.0};
  Vec3 y{0.0, 1.0, 0.0};

  friend constexpr bool operator==(const AxesFrame&, const AxesFrame&) = default;

  constexpr Vec3 z() const { return x.cross(y); }
  /// The first failing rule: non-finite, then not orthonormal (1e-9), then left-handed.
  [[nodiscard]] std::expected<void, AxesFrameError> validate() const;
};

}  // namespace zuv::kernel
