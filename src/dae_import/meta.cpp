// Decoding names that carry tag metadata.
#include "dae_import/meta.hpp"

#include <nlohmann/json.hpp>

namespace zuv::dae_import::meta {
namespace {

// Each marker is found at its first occurrence anywhere in the name, so text may stand in front of
// it.
constexpr std::string_view kMetaMarker = "ZUVMETA";
constexpr std::string_view kTagMarker = "ZUVTAG";
constexpr std::string_view kSepMarker = "ZUVSEP";

// Value of one digit, 'a' giving 10 and 'f' 15. Upper-case letters give -1 like any other
// character, and the caller then rejects the whole name.
int lower_hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// An empty name becomes no name, so that callers can fall back to an id.
std::optional<std::string> non_empty(std::string_view s) {
  if (s.empty()) return std::nullopt;
  return std::string(s);
}

/// The text between underscores: `piece` without the underscores at either end.
std::string_view strip_underscores(std::string_view piece) {
  const std::size_t b = scan_underscores_forward(piece, 0);
  const std::size_t e = scan_underscores_back(piece, piece.size());
  // For a piece such as "___" the scans cross, b = 3 and e = 0; without this test e - b would wrap
  // around.
  return b >= e ? std::string_view{} : piece.substr(b, e - b);
}

std::optional<NodeMeta> try_decode_tag_form(std::string_view name) {
  const std::size_t at = name.find(kTagMarker);
  if (at == std::string_view::npos) return std::nullopt;
  NodeMeta out;
  // In "Name_ZUVTAG_Seg" the marker is at 5 and the scan back stops at 4, leaving "Name". A marker
  // at the very start leaves no name.
  out.name = non_empty(name.substr(0, scan_underscores_back(name, at)));
  std::string_view rest = name.substr(scan_underscores_forward(name, at + kTagMarker.size()));
  kernel::TagPath path;
  while (true) {
    const std::size_t sep = rest.find(kSepMarker);
    // Without a further separator `sep` is npos and the segment is all that remains. Blank
    // segments are dropped, so "A_ZUVSEP__ZUVSEP_B" gives the path A, B.
    const std::string_view seg = strip_underscores(rest.substr(0, sep));
    if (!seg.empty()) path.emplace_back(seg);
    if (sep == std::string_view::npos) break;
    rest = rest.substr(sep + kSepMarker.size());
  }
  // A marker with no segments after it still counts as the tag form: the result then has a name at
  // most and no path.
  if (!path.empty()) out.tag_paths.push_back(std::move(path));
  return out;
}

}  // namespace

std::size_t scan_underscores_back(std::string_view text, std::size_t i) {
  while (i > 0 && text[i - 1] == '_') --i;
  return i;
}

std::size_t scan_underscores_forward(std::string_view text, std::size_t i) {
  while (i < text.size() && text[i] == '_') ++i;
  return i;
}

std::vector<kernel::TagPath> extract_tag_paths(const nlohmann::json& object) {
  std::vector<kernel::TagPath> out;
  const auto t = object.find("t");
  if (t == object.end() || !t->is_array()) return out;
  // Malformed parts are skipped one by one and do not fail the object: ["a", 1, "b"] gives the
  // path a, b.
  for (const nlohmann::json& element : *t) {
    if (!element.is_array()) continue;
    kernel::TagPath path;
    for (const nlohmann::json& seg : element) {
      if (seg.is_string()) path.push_back(seg.get<std::string>());
    }
    if (!path.empty()) out.push_back(std::move(path));
  }
  return out;
}

std::optional<NodeMeta> try_decode_zuvmeta(std::string_view name) {
  const std::size_t at = name.find(kMetaMarker);
  if (at == std::string_view::npos) return std::nullopt;
  // Everything after the marker and its underscores has to be hex, so a suffix added to the name
  // makes this form fail and `decode_meta` moves on to the next one.
  const std::string_view hex = name.substr(scan_underscores_forward(name, at + kMetaMarker.size()));
  if (hex.empty() || hex.size() % 2 != 0) return std::nullopt;
  std::string bytes;
  bytes.reserve(hex.size() / 2);
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    const int hi = lower_hex(hex[i]), lo = lower_hex(hex[i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    // "7b" gives 7 * 16 + 11 = 123, the byte '{'.
    bytes += static_cast<char>(hi * 16 + lo);
  }
  // The JSON reader refuses invalid UTF-8, so a decoded name is always valid text.
  const nlohmann::json object = nlohmann::json::parse(bytes, nullptr, false);
  // With exceptions turned off, a failed parse yields a discarded value, which is no object and so
  // ends here too.
  if (!object.is_object()) return std::nullopt;
  NodeMeta out;
  if (const auto n = object.find("n");
      n != object.end() && n->is_string() && !n->get_ref<const std::string&>().empty()) {
    out.name = n->get<std::string>();
  }
  out.tag_paths = extract_tag_paths(object);
  return out;
}

NodeMeta decode_meta(std::string_view name) {
  // The first form that decodes wins. An object without "n" therefore gives a result without a
  // name, and the raw text is not used in its place.
  if (auto m = try_decode_zuvmeta(name)) return std::move(*m);
  if (auto m = try_decode_tag_form(name)) return std::move(*m);
  return NodeMeta{{}, non_empty(name)};
}

}  // namespace zuv::dae_import::meta
