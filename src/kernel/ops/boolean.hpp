// Booleans of two watertight solids: union, subtraction and intersection by face arrangement.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kernel/base/ids.hpp"
#include "kernel/geom/math.hpp"
#include "kernel/geom/transform.hpp"
#include "kernel/ops/boolean_error.hpp"
#include "kernel/ops/boolean_face.hpp"
#include "kernel/sketch/sketch.hpp"
#include "kernel/topo/topo.hpp"

namespace zuv::kernel::boolean {

/// Operation codes.
inline constexpr std::uint8_t kUnion = 0;
inline constexpr std::uint8_t kSubtract = 1;  ///< A minus B
inline constexpr std::uint8_t kIntersect = 2;

/// A new solid: `a` op (`b` placed by `transform`). Checks, in order: A open, B open
/// (`OperandNotSolid`), |det| < 1e-12 or a transform `apply_transform` refuses
/// (`SingularTransform`), nothing kept (`EmptyResult`), any arrangement, gluing or validation
/// failure, or a result that would not open again from a file (`DegenerateContact`; claims a
/// file cannot hold are dropped first, `Object::ready_for_file`). It runs in a frame around
/// both operands (`LocalFrame::around`) where their boxes meet far out, else in their own
/// coordinates first. A refusal is tried again once in a frame (`LocalFrame::around` far out,
/// nearer `LocalFrame::centred`) with the planes fitted to their faces there; the first refusal
/// stands when that fails too. The operands are only read and must validate, and A must open
/// again from a file: the culled search carries A's faces that no face of B comes near into the
/// result whole and does not check them again. The result has A's default material and the
/// larger tolerance of the two.
[[nodiscard]] std::expected<Object, BooleanError> execute(std::uint8_t op, const Object& a, const Object& b,
                                                          const Transform& transform, Search search = Search::Indexed);

/// Whether the intersection of `a` and `b` has a result: `execute`'s intersection, answered
/// without asking whether a file could keep it, for callers that only ask whether two solids
/// overlap.
[[nodiscard]] bool overlaps(const Object& a, const Object& b);

/// Glues result faces into a validated solid whose shells are its face components. `reach`: as
/// `Object::validate` takes it, for faces carried near the origin from farther out.
[[nodiscard]] std::expected<Object, BooleanError> assemble(std::vector<OrientedFace> faces, double tolerance,
                                                           Search search = Search::Indexed, double reach = 0.0);

}  // namespace zuv::kernel::boolean
