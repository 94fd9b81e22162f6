// Byte patterns that frame stretches of the object stream read without knowing where they begin.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <utility>

#include "skp_reader/carchive.hpp"

namespace zuv::tarvik::walk {

using Bytes = std::span<const std::uint8_t>;

/// A persistent-id field at p: two zero bytes, a mask of 2–7, one non-zero byte per set bit.
/// Returns the id and the field length.
std::optional<std::pair<std::uint32_t, std::size_t>> pid_field(Bytes d, std::size_t p);
/// The list count (1 to 1,000,000) stored in the four bytes before p.
std::optional<std::size_t> list_frame(Bytes d, std::size_t p);
/// The definition number declared in front of an entity list starting at p, minus one.
std::optional<std::size_t> list_decl(Bytes d, std::size_t p);
/// A new-class record at p whose name looks like a class and which a pid field follows.
bool lazy_header_pid(Bytes d, std::size_t p);
/// An object header at p: a class-reference tag and a pid field, or `lazy_header_pid`.
bool is_header(Bytes d, std::size_t p);

/// Whether a 16-bit value is a class-reference tag (0x8000–0xFFFE).
constexpr bool is_class_tag(std::uint16_t t) { return t >= 0x8000 && t <= 0xFFFE; }

/// The number of slots whose entity has the class `cls` (placeholders by their stored name).
std::size_t count(const carchive::SlotTable& slots, std::string_view cls);

/// Little-endian reads; the caller has checked the bounds.
inline std::uint16_t rd16(Bytes d, std::size_t p) { return static_cast<std::uint16_t>(d[p] | (d[p + 1] << 8)); }
inline std::uint32_t rd32(Bytes d, std::size_t p) {
  return std::uint32_t{d[p]} | std::uint32_t{d[p + 1]} << 8 | std::uint32_t{d[p + 2]} << 16 |
         std::uint32_t{d[p + 3]} << 24;
}
double rdf64(Bytes d, std::size_t p);
/// Whether n bytes exist from p.
inline bool has(Bytes d, std::size_t p, std::size_t n) { return p <= d.size() && d.size() - p >= n; }

}  // namespace zuv::tarvik::walk
