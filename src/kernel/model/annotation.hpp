// Annotations: linear and radial dimensions and leader notes, anchored to points that may follow nodes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "kernel/geom/math.hpp"
#include "kernel/model/doc_refs.hpp"

namespace zuv::kernel {

/// A point an annotation measures from, optionally following a node.
struct Anchor {
  Point3 point;
  std::optional<NodeId> node;
  friend bool operator==(const Anchor&, const Anchor&) = default;
};

struct LinearDimension {
  Anchor a, b;
  Vec3 offset;
  Plane plane;
  std::optional<std::string> text_override;
  friend bool operator==(const LinearDimension&, const LinearDimension&) = default;
};

enum class RadialKind : std::uint8_t { Radius, Diameter };

/// The circle a radial dimension measures.
struct CapturedCurve {
  Plane plane;
  Point3 center;
  double radius = 0.0;
  friend bool operator==(const CapturedCurve&, const CapturedCurve&) = default;
};

struct RadialDimension {
  Anchor a;
  RadialKind radial_kind = RadialKind::Radius;
  CapturedCurve curve;
  Vec3 leader_dir;
  std::optional<std::string> text_override;
  friend bool operator==(const RadialDimension&, const RadialDimension&) = default;
};

struct LeaderNote {
  Anchor a;
  Vec3 offset;
  std::string text;
  friend bool operator==(const LeaderNote&, const LeaderNote&) = default;
};

/// Linear = 0, Radial = 1, Leader = 2.
using Annotation = std::variant<LinearDimension, RadialDimension, LeaderNote>;

struct AnnotationRecord {
  Annotation annotation;
  bool deleted = false;
  bool detached = false;
  friend bool operator==(const AnnotationRecord&, const AnnotationRecord&) = default;
};

}  // namespace zuv::kernel
