// The structured walk: anchor on the layer list, calibrate the object numbering, then read the
// layers, the definitions and the root entities in the order SketchUp wrote them.
#include "skp_reader/continuous.hpp"

#include <cstring>

#include <fmt/format.h>

#include "skp_reader/ctx.hpp"
#include "skp_reader/walk.hpp"

namespace zuv::tarvik::walk2 {

namespace {

using carchive::CArchive;
using carchive::Child;
using carchive::Stall;
namespace en = entity;

// Finds the first layer record, works out how many object numbers were used up in front of it,
// then reads forward in one pass through the layers, the declared and trailing definitions and the
// root entities. A throwaway archive supplies the calibrated base; the real archive reserves that
// many indices before its first read, so that back-references in the file hit the right slots. The
// steps share one cursor and one slot table, so none can be skipped or reordered. A stall or an
// implausible value ends the walk with a stage label, and a final cross-check covers the
// definition links.
constexpr std::uint32_t kMaxLayers = 4096;
constexpr std::uint32_t kMaxDefinitions = 100'000;
constexpr std::uint32_t kMaxRoots = 1'000'000;

std::unexpected<WalkFailure> fail(std::string stage, std::size_t at, std::string reason) {
  return std::unexpected(WalkFailure{std::move(stage), at, std::move(reason)});
}
// Keeps the stall's offset and reason; its slot count and expected class are dropped.
std::unexpected<WalkFailure> fail(std::string stage, const Stall& s) { return fail(std::move(stage), s.at, s.reason); }

// False for null and unresolved references and for slots without an entity, so callers may pass
// whatever read_object returned.
template <class T>
bool holds(const CArchive& ar, const Child& c) {
  if (!c.is_obj()) return false;
  const en::Entity* e = ar.slots.entity_at(c.index);
  return e != nullptr && std::holds_alternative<T>(*e);
}

std::optional<std::size_t> find_layer_anchor(std::span<const std::uint8_t> d) {
  // New-class tag 0xFFFF, schema 2, name length 6 and the name, with the 16-bit numbers
  // little-endian. The first match counts.
  static constexpr std::uint8_t kAnchor[] = {0xFF, 0xFF, 0x02, 0x00, 0x06, 0x00, 'C', 'L', 'a', 'y', 'e', 'r'};
  const void* hit = ::memmem(d.data(), d.size(), kAnchor, sizeof kAnchor);
  if (hit == nullptr) return std::nullopt;
  return static_cast<std::size_t>(static_cast<const std::uint8_t*>(hit) - d.data());
}

// The number of objects in front of the layer list, read from the default-layer pointer that
// follows the first layer.
std::expected<std::size_t, WalkFailure> calibrate(std::span<const std::uint8_t> d, std::size_t p,
                                                  const std::shared_ptr<const ctx::Ctx>& ctx) {
  // A scratch archive without a reserved prefix: here the CLayer class gets index 1 and the first
  // layer index 2, and the distance to the file's own numbers is the base.
  CArchive ar(d, p);
  ar.ctx = ctx;
  ar.structured = true;
  if (auto first = ar.read_object(); !first) return fail("calibration", first.error());
  if (!walk::has(d, ar.pos, 2)) return fail("calibration", ar.pos, "stream ends after the first layer");
  const std::uint16_t t = walk::rd16(d, ar.pos);
  std::size_t base = 0;
  if (walk::is_class_tag(t)) {
    // With more than one layer, the next object opens with a reference to the CLayer class, which
    // sits at base + 1: tag 0x800B names index 11, so the base is 10.
    base = std::size_t{t & 0x7FFFu} - 1;  // 0x8000 wraps to the largest base, refused below
  } else {
    std::uint32_t v = t;
    // 0x7FFF announces a 32-bit index. If its four bytes are not there, 0 is used and the range
    // check refuses it.
    if (t == 0x7FFF) v = walk::has(d, ar.pos + 2, 4) ? walk::rd32(d, ar.pos + 2) : 0;
    if (v < 3 || v > 1'000'000)
      return fail("calibration", ar.pos, fmt::format("implausible default-layer pointer {}", v));
    // The pointer names the first layer itself, one index after its class: pointer 12 gives base
    // 10.
    base = v - 2;
  }
  if (base >= d.size()) {
    return fail("calibration", p, fmt::format("implausible pre-model base {} (file is {} bytes)", base, d.size()));
  }
  return base;
}

}  // namespace

std::expected<Continuous, WalkFailure> walk(std::span<const std::uint8_t> d) {
  // anchor
  const auto anchor = find_layer_anchor(d);
  if (!anchor) return fail("anchor", 0, "no CLayer new-class record");
  const std::size_t p = *anchor;
  if (p < 4) return fail("anchor", p, "no room for the layer-list count");
  const std::uint32_t layer_count = walk::rd32(d, p - 4);
  // At least one layer is required, because layer_slots.front() is read further down.
  if (layer_count < 1 || layer_count > kMaxLayers) {
    return fail("anchor", p - 4, fmt::format("implausible layer count {}", layer_count));
  }

  // calibration
  std::shared_ptr<const ctx::Ctx> ctx;
  if (auto c = ctx::Ctx::of(d)) ctx = std::make_shared<const ctx::Ctx>(std::move(*c));
  auto base = calibrate(d, p, ctx);
  if (!base) return std::unexpected(std::move(base.error()));

  // layer-list
  Continuous w;
  w.base = *base;
  // The archive borrows d, so the bytes must outlive the returned Continuous.
  w.archive = std::make_unique<CArchive>(d, p);
  CArchive& ar = *w.archive;
  ar.ctx = ctx;
  ar.structured = true;
  // Has to come before the first read, as a prefix is only valid while nothing else was pushed.
  // With base 10, indices 1 to 10 are reserved and CLayer lands on 11.
  ar.slots.reserve_prefix(w.base);
  for (std::uint32_t i = 0; i < layer_count; ++i) {
    auto c = ar.read_object();
    if (!c) return fail("layer-list", c.error());
    if (!holds<en::Layer>(ar, *c)) return fail("layer-list", ar.pos, "non-CLayer element");
    w.layer_slots.push_back(c->index);
  }

  // def-list
  const std::size_t pointer_at = ar.pos;
  auto tag = ar.u2();
  if (!tag) return fail("def-list", tag.error());
  std::uint64_t pointer = *tag;
  bool back_ref = (*tag & 0x8000u) == 0;
  if (*tag == 0x7FFF) {
    auto v = ar.u4();
    if (!v) return fail("def-list", v.error());
    pointer = *v;
    back_ref = (*v & 0x80000000u) == 0;
  }
  // With several layers the base came from a class reference, so this pointer tests it
  // independently.
  if (!back_ref || pointer != w.layer_slots.front()) {
    return fail("def-list", pointer_at,
                fmt::format("default-layer pointer {} != Layer0 slot Some({}) (base miscalibrated?)", pointer,
                            w.layer_slots.front()));
  }
  const std::size_t count_at = ar.pos;
  auto def_count = ar.u4();
  if (!def_count) return fail("def-list", def_count.error());
  if (*def_count > kMaxDefinitions) {
    return fail("def-list", count_at, fmt::format("implausible definition count {}", *def_count));
  }

  // definitions
  for (std::uint32_t i = 0; i < *def_count; ++i) {
    const std::size_t before = ar.pos;
    auto c = ar.read_object();
    if (!c) return fail("definitions", c.error());
    // Other objects in the declared list are read past but get no span.
    if (holds<en::ComponentDefinition>(ar, *c)) w.spans.push_back({c->index, before, ar.pos});
  }

  // trailing-defs: definitions written after the declared list, each by a class reference
  for (;;) {
    if (!walk::has(d, ar.pos, 2)) break;
    const std::uint16_t t = walk::rd16(d, ar.pos);
    if (!walk::is_class_tag(t)) break;
    const std::size_t idx = t & 0x7FFFu;
    // The root count follows without a marker, and its low half can look like a class tag: 32773
    // is 0x8005, index 5. Only a slot holding the definition class keeps the loop going.
    const auto* cls = idx < ar.slots.size() ? std::get_if<carchive::ClassSlot>(&ar.slots[idx]) : nullptr;
    if (cls == nullptr || cls->name != "CComponentDefinition") break;
    const std::size_t before = ar.pos;
    auto c = ar.read_object();
    if (!c) return fail("trailing-defs", c.error());
    if (!holds<en::ComponentDefinition>(ar, *c))
      return fail("trailing-defs", before, "class-ref did not yield a definition");
    w.spans.push_back({c->index, before, ar.pos});
  }

  // root-list
  const std::size_t root_at = ar.pos;
  auto root_count = ar.u4();
  if (!root_count) return fail("root-list", root_count.error());
  if (*root_count > kMaxRoots) return fail("root-list", root_at, fmt::format("implausible root count {}", *root_count));
  w.root_count = *root_count;
  w.root_first_slot = ar.slots.size();
  w.root_start = ar.pos;
  for (std::uint32_t i = 0; i < *root_count; ++i) {
    auto c = ar.read_object();
    if (!c) return fail("root-list", c.error());
    w.root_children.push_back(*c);
  }
  w.root_end = ar.pos;

  // validation: every placement names a definition, every span holds one
  auto is_definition = [&](std::size_t i) {
    const en::Entity* e = ar.slots.entity_at(i);
    return e != nullptr && std::holds_alternative<en::ComponentDefinition>(*e);
  };
  bool valid = true;
  // Checked after all reading, since a slot can hold a mere placeholder while its body is being
  // read. A null definition was stored as 0, the null slot, and so fails here.
  for (std::size_t i = ar.slots.first_entity_index(); i < ar.slots.size() && valid; ++i) {
    const en::Entity* e = ar.slots.entity_at(i);
    const auto* in = e ? std::get_if<en::Instance>(e) : nullptr;
    if (in != nullptr) valid = is_definition(in->definition);
  }
  for (const DefSpan& s : w.spans) valid = valid && is_definition(s.slot);
  if (!valid) return fail("validation", ar.pos, "completed walk failed the defref cross-check");
  return w;
}

}  // namespace zuv::tarvik::walk2
