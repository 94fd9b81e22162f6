// Header records, the object-stream start, the container test and the reading context.
#include "skp_reader/header.hpp"

#include "skp_reader/carchive.hpp"
#include "skp_reader/ctx.hpp"
#include "skp_reader/entity.hpp"

namespace zuv::tarvik::header {

// Reads the string records at the front of a file in a chain, each starting where the previous one
// ended, to get the version text, the identifier and the offset of the object stream. Ctx::of then
// checks the container, opens an archive at that offset and takes the version table from the first
// object in it. A missing or truncated header record gives nullopt.
std::optional<std::pair<std::string, std::size_t>> read_str_record(std::span<const std::uint8_t> d, std::size_t off) {
  if (off > d.size() || d.size() - off < 4) return std::nullopt;
  if (d[off] != 0xFF || d[off + 1] != 0xFE || d[off + 2] != 0xFF) return std::nullopt;
  const std::size_t n = d[off + 3];
  // Comparing against the bytes left, instead of adding to off, keeps a huge offset from wrapping
  // around.
  if (d.size() - off - 4 < 2 * n) return std::nullopt;
  return std::pair{carchive::decode_utf16le(d.subspan(off + 4, 2 * n)), off + 4 + 2 * n};
}

std::optional<Header> parse_header(std::span<const std::uint8_t> d) {
  auto first = read_str_record(d, 0);
  if (!first) return std::nullopt;
  auto second = read_str_record(d, first->second);
  if (!second) return std::nullopt;
  const std::size_t id_at = second->second;
  if (d.size() - id_at < 16) return std::nullopt;
  return Header{std::move(second->first), entity::hex_text(d.data() + id_at, 16)};
}

std::optional<std::size_t> object_stream_start(std::span<const std::uint8_t> d) {
  auto first = read_str_record(d, 0);
  if (!first) return std::nullopt;
  auto second = read_str_record(d, first->second);
  if (!second) return std::nullopt;
  // The 16 bytes skipped are the identifier that parse_header returns.
  auto third = read_str_record(d, second->second + 16);
  if (!third) return std::nullopt;
  return third->second + 4;
}

}  // namespace zuv::tarvik::header

namespace zuv::tarvik::ctx {

Container detect_container(std::span<const std::uint8_t> d) {
  auto start = header::object_stream_start(d);
  // The start offset includes 4 bytes nobody has checked, so it can lie past the end; testing that
  // first keeps the subtraction from wrapping.
  if (!start || *start > d.size() || d.size() - *start < 2) return {};
  if (d[*start] != 0xFF || d[*start + 1] != 0xFF) return {};
  return {false, *start};
}

std::optional<Ctx> Ctx::of(std::span<const std::uint8_t> d) {
  const Container c = detect_container(d);
  if (c.foreign) return std::nullopt;
  auto h = header::parse_header(d);
  if (!h) return std::nullopt;
  carchive::CArchive ar(d, c.stream);
  auto child = ar.read_object();
  if (!child || !child->is_obj()) return std::nullopt;
  const auto* e = ar.slots.entity_at(child->index);
  const auto* map = e ? std::get_if<entity::VersionMap>(e) : nullptr;
  if (map == nullptr) return std::nullopt;
  Ctx ctx;
  // When a name occurs twice, its last version wins.
  for (const auto& [name, version] : map->entries) ctx.version_map.insert_or_assign(name, version);
  const std::size_t b = h->version.find_first_not_of("{}");
  // Strips the braces: "{17.3.116}" gives b = 1 and a last index of 8, so 8 characters remain,
  // "17.3.116".
  if (b != std::string::npos) ctx.version = h->version.substr(b, h->version.find_last_not_of("{}") - b + 1);
  return ctx;
}

}  // namespace zuv::tarvik::ctx
