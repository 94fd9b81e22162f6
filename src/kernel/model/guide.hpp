// Construction guides: infinite guide lines and guide points.
#pragma once

#include <variant>

#include "kernel/geom/math.hpp"
// Declared first: its `EntityKind::Guide` would otherwise shadow the alias below.
#include "kernel/model/doc_refs.hpp"

namespace zuv::kernel {

struct GuideLine {
  Point3 origin;
  Vec3 direction;  ///< unit
  friend bool operator==(const GuideLine&, const GuideLine&) = default;
};
struct GuidePoint {
  Point3 position;
  friend bool operator==(const GuidePoint&, const GuidePoint&) = default;
};
/// Line = 0, Point = 1.
using Guide = std::variant<GuideLine, GuidePoint>;

struct GuideRecord {
  Guide guide;
  bool deleted = false;
  friend bool operator==(const GuideRecord&, const GuideRecord&) = default;
};

}  // namespace zuv::kernel
