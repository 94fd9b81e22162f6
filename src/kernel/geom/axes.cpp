// Validity rule of the user axes frame.
#include "kernel/geom/axes.hpp"

#include <cmath>

namespace zuv::kernel {

// Checks finiteness first, so that a NaN is not reported as a failed length or angle, then unit
// lengths and right angles, then handedness; the derived z is tested too, as finite axes of length
// 1e200 overflow in it.
std::expected<void, AxesFrameError> AxesFrame::validate() const {
  const Vec3 zz = z();
  if (!origin.is_finite() || !x.is_finite() || !y.is_finite() || !zz.is_finite()) {
    return std::unexpected(AxesFrameError::NonFinite);
  }
  const double t = tol::POINT_MERGE;
  const bool unit =
      std::fabs(x.length() - 1.0) <= t && std::fabs(y.length() - 1.0) <= t && std::fabs(zz.length() - 1.0) <= t;
  const bool perpendicular = std::fabs(x.dot(y)) <= t && std::fabs(x.dot(zz)) <= t && std::fabs(y.dot(zz)) <= t;
  if (!unit || !perpendicular) return std::unexpected(AxesFrameError::NonOrthonormal);
  if (x.dot(y.cross(zz)) < 0.0) return std::unexpected(AxesFrameError::LeftHanded);
  return {};
}

}  // namespace zuv::kernel
