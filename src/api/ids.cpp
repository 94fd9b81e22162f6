// Public id text forms and their resolution through the document's stable-id index.
#include "api/ids.hpp"

#include <array>

#include <fmt/format.h>

#include "kernel/document/document.hpp"

namespace zuv::api {

namespace {
// Two orders must match this table: EntityKind's numeric values, which kind_prefix uses as the
// index, and EntityRef's alternatives, whose index() resolve uses. Position 0 both writes and
// reads "obj".
constexpr std::array<std::string_view, 8> kPrefixes{"obj", "skt", "grp", "cmp", "ins", "gde", "mat", "tag"};
}  // namespace

// The index is not range-checked, so the kind must be one of the eight the table covers.
std::string_view kind_prefix(kernel::EntityKind kind) { return kPrefixes[static_cast<std::size_t>(kind)]; }

std::string public_id(kernel::EntityKind kind, std::uint64_t sid) {
  return fmt::format("{}_{:x}", kind_prefix(kind), sid);
}

// Edge index 10 of version 3 in sketch 0x2b has the key bits 3·2³² + 10 = 0x30000000a, so its id
// is "edg_2b_30000000a".
std::string edge_id(std::uint64_t sketch_sid, kernel::SketchEdgeId edge) {
  return fmt::format("edg_{:x}_{:x}", sketch_sid, key_bits(edge));
}

std::string curve_id(std::uint64_t sketch_sid, kernel::SketchCurveId curve) {
  return fmt::format("crv_{:x}_{:x}", sketch_sid, key_bits(curve));
}

std::string region_id(std::uint64_t sketch_sid, kernel::SketchRegionId region) {
  return fmt::format("rgn_{:x}_{:x}", sketch_sid, key_bits(region));
}

// "scene" has no entry in kPrefixes, so IdResolver::resolve returns none for these ids.
std::string scene_id(std::uint64_t sid) { return fmt::format("scene_{:x}", sid); }

std::optional<std::uint64_t> parse_hex_u64(std::string_view text) {
  // One plus is dropped; a second one fails the digit test below, and "+" alone counts as empty.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (const char c : text) {
    unsigned digit;
    if (c >= '0' && c <= '9')
      digit = static_cast<unsigned>(c - '0');
    else if (c >= 'a' && c <= 'f')
      digit = static_cast<unsigned>(c - 'a' + 10);
    else if (c >= 'A' && c <= 'F')
      digit = static_cast<unsigned>(c - 'A' + 10);
    else
      return std::nullopt;
    if (value > (UINT64_MAX >> 4)) return std::nullopt;  // one more digit would pass 2^64 - 1
    // For "1f" the value goes 0, 1, then 1·16 + 15 = 31. Leading zeros change nothing, so "001F"
    // gives 31 too.
    value = (value << 4) | digit;
  }
  return value;
}

// Copies the document's next stable id as the limit for this resolver's whole life, and keeps a
// pointer to the document, which must outlive it.
IdResolver::IdResolver(const kernel::Document& doc) : doc_(&doc), sid_limit_(doc.next_sid()) {}

std::optional<kernel::EntityRef> IdResolver::entity_of(std::uint64_t sid) const {
  if (sid >= sid_limit_) return std::nullopt;
  return doc_->entity_of_sid(sid);
}

// The number alone finds the entity; the prefix is compared afterwards, so "skt_1f" gives none
// when 0x1f belongs to an object.
std::optional<kernel::EntityRef> IdResolver::resolve(std::string_view text) const {
  // Splits at the first underscore. A sketch-part id leaves a second one in the number, which
  // parse_hex_u64 rejects.
  const auto us = text.find('_');
  if (us == std::string_view::npos) return std::nullopt;
  const auto sid = parse_hex_u64(text.substr(us + 1));
  if (!sid) return std::nullopt;
  auto entity = entity_of(*sid);
  if (!entity) return std::nullopt;
  if (text.substr(0, us) != kPrefixes[entity->index()]) return std::nullopt;
  return entity;
}

// Checks that the first number names a sketch, but returns the second one unchecked: whether the
// sketch has such a part is for the caller to look up.
std::optional<std::pair<kernel::SketchId, std::uint64_t>> IdResolver::resolve_compound(std::string_view text,
                                                                                       std::string_view prefix) const {
  // The prefix carries its own underscore, so what remains starts at the sketch's number.
  if (!text.starts_with(prefix)) return std::nullopt;
  const std::string_view rest = text.substr(prefix.size());
  const auto us = rest.find('_');
  if (us == std::string_view::npos) return std::nullopt;
  const auto sketch_sid = parse_hex_u64(rest.substr(0, us));
  const auto part = parse_hex_u64(rest.substr(us + 1));
  if (!sketch_sid || !part) return std::nullopt;
  auto entity = entity_of(*sketch_sid);
  if (!entity) return std::nullopt;
  const auto* sketch = std::get_if<kernel::SketchId>(&*entity);
  if (!sketch) return std::nullopt;
  return std::pair{*sketch, *part};
}

std::optional<std::pair<kernel::SketchId, kernel::SketchEdgeId>> IdResolver::resolve_edge(std::string_view text) const {
  auto r = resolve_compound(text, "edg_");
  if (!r) return std::nullopt;
  // Rebuilding the key sets bit 0 of its version, so an id with an even version yields the key of
  // the next odd one.
  return std::pair{r->first, key_from_bits<kernel::SketchEdgeId>(r->second)};
}

std::optional<std::pair<kernel::SketchId, kernel::SketchCurveId>> IdResolver::resolve_curve(
    std::string_view text) const {
  auto r = resolve_compound(text, "crv_");
  if (!r) return std::nullopt;
  return std::pair{r->first, key_from_bits<kernel::SketchCurveId>(r->second)};
}

std::optional<std::pair<kernel::SketchId, kernel::SketchRegionId>> IdResolver::resolve_region(
    std::string_view text) const {
  auto r = resolve_compound(text, "rgn_");
  if (!r) return std::nullopt;
  return std::pair{r->first, key_from_bits<kernel::SketchRegionId>(r->second)};
}

// Static and free of the construction-time limit, so it also names entities that got their stable
// id after a resolver was built.
std::optional<std::string> IdResolver::public_of(const kernel::Document& doc, const kernel::EntityRef& entity) {
  const auto sid = doc.sid_of(entity);
  if (!sid) return std::nullopt;
  return public_id(static_cast<kernel::EntityKind>(entity.index()), *sid);
}

std::expected<std::string, CmdError> public_of_or_internal(const kernel::Document& doc,
                                                           const kernel::EntityRef& entity) {
  auto id = IdResolver::public_of(doc, entity);
  if (!id) return internal_error("entity carries no stable id");
  return std::move(*id);
}

Refusal unknown_entity_refusal(std::string_view id) {
  return Refusal::api("unknown_entity",
                      fmt::format("'{}' does not name a live entity of the required kind in this document.", id))
      .with_detail(Json{{"id", std::string(id)}});
}

CmdError unknown_entity(std::string_view id) { return CmdError::refused(unknown_entity_refusal(id)); }

}  // namespace zuv::api
