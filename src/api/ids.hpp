// Public ids: the text names under which clients see the document's entities ("obj_1f",
// "edg_1f_100000003", ...), the resolver that reads them back, and the unknown_entity refusal.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "api/refusal.hpp"
#include "kernel/model/doc_refs.hpp"
#include "kernel/sketch/sketch.hpp"

namespace zuv::kernel {
class Document;
}

namespace zuv::api {

/// The three-letter prefix of an entity kind: obj, skt, grp, cmp, ins, gde, mat, tag.
std::string_view kind_prefix(kernel::EntityKind kind);

/// "{prefix}_{sid in lower-case hex}".
std::string public_id(kernel::EntityKind kind, std::uint64_t sid);
/// "edg_{sketch sid}_{version·2³² + index}", hex.
std::string edge_id(std::uint64_t sketch_sid, kernel::SketchEdgeId edge);
/// "crv_{sketch sid}_{version·2³² + index}", hex.
std::string curve_id(std::uint64_t sketch_sid, kernel::SketchCurveId curve);
/// "rgn_{sketch sid}_{version·2³² + index}", hex.
std::string region_id(std::uint64_t sketch_sid, kernel::SketchRegionId region);
/// "scene_{sid}", hex.
std::string scene_id(std::uint64_t sid);

/// Parses the number of a public id: optional '+', one or more hex digits (either case), at most 2⁶⁴−1.
std::optional<std::uint64_t> parse_hex_u64(std::string_view text);

/// The 64-bit form of a key: version·2³² + index.
template <class K>
std::uint64_t key_bits(K key) {
  return (std::uint64_t{key.version} << 32) | key.index;
}
/// A key from its 64-bit form: index = low 32 bits, version = high 32 bits with bit 0 set.
template <class K>
K key_from_bits(std::uint64_t bits) {
  K k;
  k.index = static_cast<std::uint32_t>(bits & 0xFFFFFFFFu);
  k.version = static_cast<std::uint32_t>(bits >> 32) | 1u;
  return k;
}

/// Reads public ids back into document entities through the document's stable-id index. Build one per
/// command (construction is O(1)); entities that receive a stable id after construction are not seen.
/// The resolver only translates: liveness and kind checks are the caller's.
class IdResolver {
 public:
  explicit IdResolver(const kernel::Document& doc);

  /// The entity named by a plain id ("obj_1f"), or none.
  [[nodiscard]] std::optional<kernel::EntityRef> resolve(std::string_view text) const;
  /// The sketch and raw part number of a sketch-part id with the given prefix ("edg_", "crv_", "rgn_").
  [[nodiscard]] std::optional<std::pair<kernel::SketchId, std::uint64_t>> resolve_compound(
      std::string_view text, std::string_view prefix) const;
  [[nodiscard]] std::optional<std::pair<kernel::SketchId, kernel::SketchEdgeId>> resolve_edge(
      std::string_view text) const;
  [[nodiscard]] std::optional<std::pair<kernel::SketchId, kernel::SketchCurveId>> resolve_curve(
      std::string_view text) const;
  [[nodiscard]] std::optional<std::pair<kernel::SketchId, kernel::SketchRegionId>> resolve_region(
      std::string_view text) const;

  /// The public id of an entity from the document's own stable-id map; none without a stable id.
  [[nodiscard]] static std::optional<std::string> public_of(const kernel::Document& doc,
                                                            const kernel::EntityRef& entity);

 private:
  [[nodiscard]] std::optional<kernel::EntityRef> entity_of(std::uint64_t sid) const;

  const kernel::Document* doc_;
  std::uint64_t sid_limit_;  ///< stable ids at or above this were handed out after construction
};

/// `public_of`, a missing stable id being the internal error "entity carries no stable id".
[[nodiscard]] std::expected<std::string, CmdError> public_of_or_internal(const kernel::Document& doc,
                                                                         const kernel::EntityRef& entity);

/// The refusal for an id that does not resolve, names a dead entity or one of the wrong kind.
[[nodiscard]] Refusal unknown_entity_refusal(std::string_view id);
/// The same as a CmdError.
[[nodiscard]] CmdError unknown_entity(std::string_view id);

}  // namespace zuv::api
