// Framing patterns of the geometry scan.
#include "skp_reader/walk.hpp"

#include <bit>

namespace zuv::tarvik::walk {

// Recognises object headers and list counts in raw bytes by shape alone, so a position can be
// tested without a parse leading up to it. Each byte test calls `has` first, since `rd16`, `rd32`
// and `rdf64` check no bounds, and a mismatch gives false or none. `is_header` joins two header
// forms, both ending in a field that `pid_field` accepts. `count` works on slots already read.
double rdf64(Bytes d, std::size_t p) {
  return std::bit_cast<double>(std::uint64_t{rd32(d, p)} | std::uint64_t{rd32(d, p + 4)} << 32);
}

std::optional<std::pair<std::uint32_t, std::size_t>> pid_field(Bytes d, std::size_t p) {
  if (!has(d, p, 3) || d[p] != 0 || d[p + 1] != 0) return std::nullopt;
  const std::uint8_t m = d[p + 2];
  if (m < 2 || m > 7) return std::nullopt;
  const std::size_t k = static_cast<std::size_t>(std::popcount(m));
  if (!has(d, p + 3, k)) return std::nullopt;
  std::uint32_t id = 0;
  std::size_t q = p + 3;
  // Bytes 00 00 05 34 12 have mask 5, bits 0 and 2, so k is 2, the id is 0x120034 and the length
  // 5. Mask 1 is refused above, so no id below 256 matches.
  for (int bit = 0; bit < 3; ++bit) {
    if (!(m & (1u << bit))) continue;
    if (d[q] == 0) return std::nullopt;
    id |= std::uint32_t{d[q]} << (8 * bit);
    ++q;
  }
  return std::pair{id, 3 + k};
}

std::optional<std::size_t> list_frame(Bytes d, std::size_t p) {
  if (p < 4 || !has(d, p - 4, 4)) return std::nullopt;
  const std::uint32_t n = rd32(d, p - 4);
  if (n < 1 || n > 1'000'000) return std::nullopt;
  return n;
}

std::optional<std::size_t> list_decl(Bytes d, std::size_t p) {
  if (p < 10 || !has(d, p - 10, 10)) return std::nullopt;
  // The four bytes at p - 4, which `list_frame` reads as its count, are not checked here.
  if (d[p - 6] != 0 || d[p - 5] != 0) return std::nullopt;
  const std::uint32_t n = rd32(d, p - 10);
  if (n < 2 || n > 1'000'000) return std::nullopt;
  return n - 1;
}

bool lazy_header_pid(Bytes d, std::size_t p) {
  // 0xFFFF lies just outside the range of `is_class_tag`, so the two header forms exclude each
  // other.
  if (!has(d, p, 6) || rd16(d, p) != 0xFFFF) return false;
  const std::size_t n = rd16(d, p + 4);
  if (n < 3 || n > 40 || !has(d, p + 6, n)) return false;
  if (d[p + 6] != 'C') return false;
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint8_t c = d[p + 6 + i];
    const bool alnum = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
    if (!alnum) return false;
  }
  return pid_field(d, p + 6 + n).has_value();
}

bool is_header(Bytes d, std::size_t p) {
  if (!has(d, p, 7)) return false;
  if (is_class_tag(rd16(d, p)) && pid_field(d, p + 2)) return true;
  return lazy_header_pid(d, p);
}

std::size_t count(const carchive::SlotTable& slots, std::string_view cls) {
  std::size_t n = 0;
  for (std::size_t i = slots.first_entity_index(); i < slots.size(); ++i) {
    const entity::Entity* e = slots.entity_at(i);
    if (e != nullptr && entity::class_name(*e) == cls) ++n;
  }
  return n;
}

}  // namespace zuv::tarvik::walk
