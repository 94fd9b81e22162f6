// Pattern extraction over string records and byte signatures.
#include "skp_reader/extract.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "skp_reader/carchive.hpp"
#include "skp_reader/walk.hpp"

namespace zuv::tarvik::extract {

namespace {

using walk::has;
using walk::rd16;
using walk::rd32;
using walk::rdf64;

// Stored points are in inches. guides() divides by this, so 39.37007874 becomes 1.0 metre.
constexpr double kInchesPerMetre = 39.37007874015748;
// images() needs all eight bytes to match, while embedded_material() is content with the first
// four.
constexpr std::uint8_t kPng[] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
constexpr std::uint8_t kJpeg[] = {0xFF, 0xD8, 0xFF};

// The has() test must come first, because memcmp would otherwise read past the end of the data
// near the file's tail.
bool bytes_at(Bytes d, std::size_t p, std::span<const std::uint8_t> what) {
  return has(d, p, what.size()) && std::memcmp(d.data() + p, what.data(), what.size()) == 0;
}

bool is_record_at(Bytes d, std::size_t p) {
  static constexpr std::uint8_t kRecord[] = {0xFF, 0xFE, 0xFF};
  return bytes_at(d, p, kRecord);
}

// Decodes the marker's name when it has one that decodes and prints.
std::optional<std::string> printable_name(Bytes d, const StrMarker& mk) {
  // An empty record carries no name, and is_printable() would accept the empty string.
  if (mk.n == 0) return std::nullopt;
  auto name = marker_name(d, mk.n, mk.t);
  if (!name || !is_printable(*name)) return std::nullopt;
  return name;
}

// Takes the name by value so that it can be lowered in place. Only ASCII letters are folded, so
// "Wood.JPG" matches and other bytes of the UTF-8 text stay as they are.
bool has_image_ending(std::string name) {
  std::transform(name.begin(), name.end(), name.begin(),
                 [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); });
  for (std::string_view end : {".jpg", ".jpeg", ".png", ".tif", ".bmp"}) {
    if (name.size() >= end.size() && name.compare(name.size() - end.size(), end.size(), end) == 0) return true;
  }
  return false;
}

// Colour and opacity stored behind a texture's string record at `record`, when one is there.
void colour_after_record(Bytes d, std::size_t record, Material& m) {
  // The record gives only the offset x just behind its text. Colour and opacity are both found
  // relative to x, and without a record the material is left as it was.
  auto x = is_record_at(d, record) ? mfc_str_end_at(d, record) : std::nullopt;
  if (!x) return;
  if (has(d, *x, 4)) m.colour = std::array<std::uint8_t, 4>{d[*x], d[*x + 1], d[*x + 2], d[*x + 3]};
  m.opacity = textured_opacity(d, *x);
}

// Offsets count from e, the end of the name: a zero 16-bit word at 0, four colour bytes at 2, an
// empty string record at 6, the opacity as a double at 18 and its flag at 26. Testing that e + 26
// is inside the data also covers the double before it. Opacity is taken over only when the flag is
// 1.
std::optional<Material> plain_material(Bytes d, std::size_t e, std::string name) {
  static constexpr std::uint8_t kEmpty[] = {0xFF, 0xFE, 0xFF, 0x00};
  if (!has(d, e, 2) || rd16(d, e) != 0 || !bytes_at(d, e + 6, kEmpty) || !(e + 26 < d.size())) return std::nullopt;
  Material m;
  m.name = std::move(name);
  m.colour = std::array<std::uint8_t, 4>{d[e + 2], d[e + 3], d[e + 4], d[e + 5]};
  if (d[e + 26] == 1) m.opacity = round_to(rdf64(d, e + 18), 10000.0);
  return m;
}

// The file name of an embedded texture: the first string record after the image that names an
// image file, within 512 bytes.
std::optional<std::string> texture_file_name(Bytes d, const std::vector<StrMarker>& markers, std::size_t from) {
  const std::size_t to = std::min(from + 512, d.size());
  // The binary search relies on str_markers() returning markers in ascending file order.
  auto it = std::lower_bound(markers.begin(), markers.end(), from,
                             [](const StrMarker& mk, std::size_t off) { return mk.m < off; });
  for (; it != markers.end() && it->m < to; ++it) {
    // Text that would run past the window is skipped. As the window is clipped to the data, this
    // also keeps the subspan below in range.
    if (it->t + 2 * it->n > to) continue;
    auto text = decode_strict(d.subspan(it->t, 2 * it->n));
    if (text && has_image_ending(*text)) return text;
  }
  return std::nullopt;
}

// The six bytes tested first decide that this is an embedded texture. From then on a material is
// returned even if the data is cut short, with whatever fields could be read. The image length is
// at e + 10 and the image itself at e + 14.
std::optional<Material> embedded_material(Bytes d, const std::vector<StrMarker>& markers, std::size_t e,
                                          std::string name, std::size_t& copy_budget) {
  if (!has(d, e, 6) || rd32(d, e) != 1 || rd16(d, e + 4) != 0x8003) return std::nullopt;
  Material m;
  m.name = std::move(name);
  m.texture = Texture{};
  if (!has(d, e, 14)) return m;
  const std::size_t len = rd32(d, e + 10);
  const std::size_t img = e + 14;
  const bool image_inside = has(d, img, len);
  if (image_inside) m.texture->file_name = texture_file_name(d, markers, img + len);
  // The texture size follows the image, four bytes later when the word at e + 6 is 1. With a
  // 100-byte image and that word set, s is e + 14 + 100 + 4 = e + 118, and the string record with
  // the colour behind it is looked for at e + 134.
  const std::size_t s = img + len + (rd32(d, e + 6) == 1 ? 4 : 0);
  if (has(d, s, 16)) m.texture->size = std::pair{round_to(rdf64(d, s), 1000.0), round_to(rdf64(d, s + 8), 1000.0)};
  if (image_inside) {
    const bool png = len >= 4 && bytes_at(d, img, std::span(kPng, 4));
    const bool jpeg = len >= 3 && bytes_at(d, img, kJpeg);
    // Markers may claim overlapping regions; copies stop once they would exceed the file's size.
    if ((png || jpeg) && len <= copy_budget) {
      copy_budget -= len;
      m.texture->bytes = std::vector<std::uint8_t>(d.begin() + img, d.begin() + img + len);
    }
  }
  colour_after_record(d, s + 16, m);
  return m;
}

// Handles a material that refers to a texture by number instead of holding the image. The high bit
// of the 16-bit word at e + 4 must be clear, which keeps this form apart from the 0x8003 of
// embedded_material(). Since few bytes are fixed, positive finite sizes and an image file name are
// demanded as further evidence.
std::optional<std::pair<Material, std::uint16_t>> shared_material(Bytes d, std::size_t e, std::string name) {
  if (!has(d, e, 6) || rd32(d, e) != 1 || d[e + 5] >= 0x80 || !has(d, e, 22)) return std::nullopt;
  const double a = rdf64(d, e + 6), b = rdf64(d, e + 14);
  if (!std::isfinite(a) || !std::isfinite(b) || !(a > 0) || !(b > 0)) return std::nullopt;
  auto len = carchive::mfc_strlen(d, e + 22);
  // Dividing the remaining bytes by two, instead of doubling the length, avoids overflow on a huge
  // stored length.
  if (!len || len->first > (d.size() - len->second) / 2) return std::nullopt;
  auto text = decode_strict(d.subspan(len->second, 2 * len->first));
  if (!text || !has_image_ending(*text)) return std::nullopt;
  Material m;
  m.name = std::move(name);
  m.texture = Texture{std::pair{round_to(a, 1000.0), round_to(b, 1000.0)}, std::move(*text), std::nullopt};
  colour_after_record(d, e + 22, m);
  // The reference is little-endian: bytes 0x05 0x01 give 5 + 256 * 1 = 261.
  return std::pair{std::move(m), static_cast<std::uint16_t>(d[e + 4] + 256 * d[e + 5])};
}

}  // namespace

// The scale is a power of ten for the decimals to keep: 2.34567 with scale 1000 becomes 2346 /
// 1000 = 2.346. Halves round away from zero.
double round_to(double x, double scale) { return std::round(x * scale) / scale; }

// Finds each FF FE FF signature and notes its offset, the one-byte length behind it and where the
// text starts. The length is not checked against the data here, so users of a marker must do that,
// as marker_name() does.
std::vector<StrMarker> str_markers(Bytes d) {
  std::vector<StrMarker> out;
  const std::uint8_t* base = d.data();
  const std::size_t n = d.size();
  for (std::size_t m = 0; m + 4 <= n;) {
    // Searching only n - 3 - m bytes keeps every hit at least four bytes from the end, so the
    // reads up to base[m + 3] stay in range.
    const void* hit = std::memchr(base + m, 0xFF, n - 3 - m);
    if (hit == nullptr) break;
    m = static_cast<std::size_t>(static_cast<const std::uint8_t*>(hit) - base);
    if (base[m + 1] == 0xFE && base[m + 2] == 0xFF) {
      out.push_back({m, base[m + 3], m + 4});
      // Steps over the signature and length byte but not the text, so a length of 0xFF cannot
      // begin another marker, while a signature inside the supposed text is still found.
      m += 4;
    } else {
      ++m;
    }
  }
  return out;
}

// Turns little-endian UTF-16 into UTF-8 and gives up on any unpaired surrogate, which helps to
// weed out chance matches in binary data. An odd last byte is ignored.
std::optional<std::string> decode_strict(Bytes b) {
  const std::size_t units = b.size() / 2;
  auto unit = [&](std::size_t i) { return static_cast<char16_t>(b[2 * i] | (b[2 * i + 1] << 8)); };
  std::string out;
  out.reserve(units);
  for (std::size_t i = 0; i < units; ++i) {
    const char16_t u = unit(i);
    // A valid low surrogate is consumed together with its high one below, so one met here stands
    // alone.
    if (u >= 0xDC00 && u <= 0xDFFF) return std::nullopt;
    if (u >= 0xD800 && u <= 0xDBFF) {
      if (i + 1 >= units) return std::nullopt;
      const char16_t lo = unit(i + 1);
      if (lo < 0xDC00 || lo > 0xDFFF) return std::nullopt;
      // For example, D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
      carchive::append_utf8(out, 0x10000 + ((char32_t(u) - 0xD800) << 10) + (char32_t(lo) - 0xDC00));
      ++i;
      continue;
    }
    carchive::append_utf8(out, u);
  }
  return out;
}

std::optional<std::string> marker_name(Bytes d, std::size_t n, std::size_t t) {
  if (!has(d, t, 2 * n)) return std::nullopt;
  return decode_strict(d.subspan(t, 2 * n));
}

// Expects well-formed UTF-8, as decode_strict() produces, because continuation bytes are not
// verified. Control characters and every listed space other than the plain one cause rejection; an
// empty string passes.
bool is_printable(const std::string& s) {
  for (std::size_t i = 0; i < s.size();) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    char32_t cp = c;
    std::size_t len = 1;
    if (c >= 0xF0) {
      len = 4;
    } else if (c >= 0xE0) {
      len = 3;
    } else if (c >= 0xC0) {
      len = 2;
    }
    if (i + len > s.size()) return false;
    if (len > 1) {
      // The shift leaves just the payload bits of the lead byte: 0x1F, 0x0F or 0x07 for lengths 2,
      // 3 and 4. C2 A0 thus gives (2 << 6) | 0x20 = 0xA0, which is rejected as a space.
      cp = c & (0x7F >> len);
      for (std::size_t k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    }
    const bool control = cp < 0x20 || (cp >= 0x7F && cp <= 0x9F);
    const bool odd_space = cp == 0xA0 || cp == 0x1680 || (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 ||
                           cp == 0x2029 || cp == 0x202F || cp == 0x205F || cp == 0x3000;
    if (control || odd_space) return false;
    i += len;
  }
  return true;
}

std::vector<Attribute> attributes(Bytes d) {
  std::vector<Attribute> out;
  for (const StrMarker& mk : str_markers(d)) {
    auto name = printable_name(d, mk);
    if (!name) continue;
    // Skips text shaped like a class name, such as "CFace": a capital C followed by another
    // capital.
    if (name->size() >= 2 && (*name)[0] == 'C' && (*name)[1] >= 'A' && (*name)[1] <= 'Z') continue;
    const std::size_t p = mk.t + 2 * mk.n;
    if (p >= d.size()) continue;
    // The byte behind the name selects the value type: 4 is a 32-bit integer, 6 a double and 7 a
    // boolean. The range limits discard values that are more likely unrelated bytes.
    switch (d[p]) {
      case 4:
        if (has(d, p, 5)) {
          const auto v = static_cast<std::int32_t>(rd32(d, p + 1));
          if (v >= -999'999 && v <= 999'999) out.push_back({std::move(*name), v});
        }
        break;
      case 6:
        if (has(d, p, 9)) {
          const double x = rdf64(d, p + 1);
          // A NaN fails this comparison and is dropped too.
          if (std::fabs(x) < 1'000'000.0) out.push_back({std::move(*name), round_to(x, 1'000'000.0)});
        }
        break;
      case 7:
        if (p + 1 < d.size() && d[p + 1] <= 1) out.push_back({std::move(*name), d[p + 1] == 1});
        break;
      default: break;
    }
  }
  return out;
}

std::vector<std::string> scenes(Bytes d) {
  static constexpr std::uint8_t kSceneTail[] = {0xFF, 0xFE, 0xFF, 0x00, 0x7F, 0x00, 0x00, 0x00};
  std::vector<std::string> out;
  for (const StrMarker& mk : str_markers(d)) {
    auto name = printable_name(d, mk);
    if (!name) continue;
    const std::size_t e = mk.t + 2 * mk.n;
    // The tail pattern fills e to e + 7, and the top bit of the byte at e + 9 must also be set,
    // hence the ten bytes required.
    if (has(d, e, 10) && bytes_at(d, e, kSceneTail) && (d[e + 9] & 0x80)) out.push_back(std::move(*name));
  }
  return out;
}

// Searches for the class name in the raw bytes and reads three doubles of position at 32 and three
// of direction at 56, both counted from the start of the name. That makes 80 bytes in all.
std::vector<Guide> guides(Bytes d) {
  static constexpr std::string_view kClass = "CConstructionLine";
  std::vector<Guide> out;
  if (d.size() < kClass.size()) return out;
  for (std::size_t i = 0; i + kClass.size() <= d.size(); ++i) {
    const void* hit = ::memmem(d.data() + i, d.size() - i, kClass.data(), kClass.size());
    if (hit == nullptr) break;
    i = static_cast<std::size_t>(static_cast<const std::uint8_t*>(hit) - d.data());
    if (!has(d, i, 80)) continue;
    Guide g;
    bool near = true;
    for (int k = 0; k < 3; ++k) {
      const double p = rdf64(d, i + 32 + 8 * k);
      // The limit applies to inches, before conversion, and equals 2540 metres.
      near = near && std::fabs(p) < 100'000.0;
      g.point[k] = round_to(p / kInchesPerMetre, 100000.0);
      g.direction[k] = rdf64(d, i + 56 + 8 * k);
    }
    const auto& v = g.direction;
    const double len = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    // A real direction has unit length, so this filters out other data. It has to run on the raw
    // values, since rounding to five decimals could exceed the tolerance. NaN fails here as well.
    if (!near || !(std::fabs(len - 1.0) < 1e-6)) continue;
    for (double& x : g.direction) x = round_to(x, 100000.0);
    out.push_back(g);
  }
  return out;
}

std::vector<Image> images(Bytes d) {
  std::vector<Image> out;
  const std::uint8_t* base = d.data();
  // Next offsets holding 0x89 and 0xFF, the only bytes a signature can start with; each search
  // runs again only once the walk has passed its last hit, so the walk stays linear.
  auto find = [&](std::uint8_t byte, std::size_t from) {
    const void* hit = from < d.size() ? std::memchr(base + from, byte, d.size() - from) : nullptr;
    // The data size stands for "no further hit", so std::min below picks the other signature and
    // the loop ends once both are exhausted.
    return hit ? static_cast<std::size_t>(static_cast<const std::uint8_t*>(hit) - base) : d.size();
  };
  std::size_t next_png = find(0x89, 0), next_ff = find(0xFF, 0);
  for (std::size_t s = 0; s < d.size();) {
    if (next_png < s) next_png = find(0x89, s);
    if (next_ff < s) next_ff = find(0xFF, s);
    s = std::min(next_png, next_ff);
    if (s >= d.size()) break;
    std::string_view ext;
    std::size_t step = 1;
    if (bytes_at(d, s, kPng)) {
      ext = "png";
      step = 8;
    } else if (bytes_at(d, s, kJpeg)) {
      ext = "jpg";
      step = 3;
    }
    // A signature counts only if the two words before it, a kind and a byte size, are plausible.
    // The s >= 8 test keeps those offsets from wrapping below zero.
    if (!ext.empty() && s >= 8) {
      const std::uint32_t kind = rd32(d, s - 8);
      const std::size_t size = rd32(d, s - 4);
      if ((kind == 1 || kind == 4) && size >= 8 && size <= d.size() - s) out.push_back({std::string(ext), size});
    }
    // Only the signature is stepped over, so an image nested inside another one is examined too.
    s += step;
  }
  return out;
}

std::pair<std::vector<Material>, std::vector<SharedTextureRef>> materials(Bytes d) {
  std::pair<std::vector<Material>, std::vector<SharedTextureRef>> out;
  const std::vector<StrMarker> markers = str_markers(d);
  // Shared by all embedded textures: image copies together never exceed the file's size. A texture
  // beyond that keeps its name and size but gets no bytes.
  std::size_t copy_budget = d.size();
  for (const StrMarker& mk : markers) {
    auto name = printable_name(d, mk);
    if (!name) continue;
    const std::size_t e = mk.t + 2 * mk.n;
    // The three layouts exclude one another, as the first needs a zero word at e and the others a
    // 32-bit 1. The name is copied for the first two attempts because a later one may still need
    // it.
    if (auto m = plain_material(d, e, *name)) {
      out.first.push_back(std::move(*m));
    } else if (auto t = embedded_material(d, markers, e, *name, copy_budget)) {
      out.first.push_back(std::move(*t));
    } else if (auto s = shared_material(d, e, std::move(*name))) {
      // Records the position the material is about to take, so this must come before the push.
      // Reordering the materials later would break the references.
      out.second.push_back({out.first.size(), s->second});
      out.first.push_back(std::move(s->first));
    }
  }
  return out;
}

// The end is computed from the stored length alone and may lie past the data, so callers must
// check before reading there.
std::optional<std::size_t> mfc_str_end_at(Bytes d, std::size_t off) {
  auto len = carchive::mfc_strlen(d, off);
  if (!len) return std::nullopt;
  return len->second + 2 * len->first;
}

// x is the end of the texture's string record, where the colour starts. Opacity is read at x + 21
// only if an empty record sits at x + 9 and the flag at x + 29 is 1; otherwise the texture counts
// as opaque.
double textured_opacity(Bytes d, std::size_t x) {
  static constexpr std::uint8_t kEmpty[] = {0xFF, 0xFE, 0xFF, 0x00};
  if (!has(d, x, 13) || !bytes_at(d, x + 9, kEmpty)) return 1.0;
  if (!(x + 29 < d.size()) || d[x + 29] != 1) return 1.0;
  return round_to(rdf64(d, x + 21), 10000.0);
}

}  // namespace zuv::tarvik::extract

namespace zuv::tarvik::matwalk {

// Returns the text with the offset just behind it, so that a caller can go on reading from there.
std::optional<std::pair<std::string, std::size_t>> utf16(std::span<const std::uint8_t> d, std::size_t off) {
  auto len = carchive::mfc_strlen(d, off);
  if (!len || len->first > (d.size() - len->second) / 2) return std::nullopt;
  const std::size_t end = len->second + 2 * len->first;
  return std::pair{carchive::decode_utf16le(d.subspan(len->second, 2 * len->first)), end};
}

// Finds where a value ends without building it. Fixed-size types are not checked against the data,
// so the offset returned may lie beyond it. The depth limit bounds the recursion for arrays nested
// in arrays.
std::optional<std::size_t> attr_value_end(std::span<const std::uint8_t> d, std::size_t p, std::uint8_t type,
                                          std::uint32_t depth) {
  if (depth >= 9) return std::nullopt;
  switch (type) {
    case 0: return p;
    case 4: return p + 4;
    case 6:
    case 12: return p + 8;
    case 7: return p + 1;
    case 10: {
      auto s = utf16(d, p);
      if (!s) return std::nullopt;
      return s->second;
    }
    // An array is a 32-bit count followed by elements, each a type byte and its value. With p =
    // 100 and two elements of type 4, the type bytes are at 104 and 109 and the result is 114.
    case 11: {
      if (!walk::has(d, p, 4)) return std::nullopt;
      const std::uint32_t c = walk::rd32(d, p);
      if (c > 1'000'000) return std::nullopt;
      std::size_t q = p + 4;
      for (std::uint32_t i = 0; i < c; ++i) {
        // Catches an earlier element that ended past the data, and stops a large count from
        // running on after the bytes are used up.
        if (q >= d.size()) return std::nullopt;
        auto next = attr_value_end(d, q + 1, d[q], depth + 1);
        if (!next) return std::nullopt;
        q = *next;
      }
      return q;
    }
    default: return std::nullopt;
  }
}

}  // namespace zuv::tarvik::matwalk
