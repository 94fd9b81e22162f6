// Binary and ASCII STL readers.
#include "stl_import/parse.hpp"

#include <bit>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <string_view>

#include "kernel/base/error.hpp"

namespace zuv::stl_import::parse {

// Turns the bytes of an STL file into a flat list of corner positions, three per triangle, by one
// of two independent routes. The binary route reads fixed-size records at computed offsets and
// relies on its caller for a count that fits. The ASCII route first checks the encoding, then
// pulls whitespace-separated words through a small tokenizer and converts the numbers after each
// vertex keyword. Both hand finished triangles to the same append method, so the list length stays
// a multiple of three.
RawTriangles RawTriangles::with_capacity(std::size_t n) {
  RawTriangles r;
  r.positions.reserve(3 * n);
  return r;
}

void RawTriangles::push_triangle(const kernel::Point3& a, const kernel::Point3& b, const kernel::Point3& c) {
  positions.push_back(a);
  positions.push_back(b);
  positions.push_back(c);
}

std::optional<float> read_f32_le(std::span<const std::uint8_t> bytes, std::size_t offset) {
  // The offset is compared first so that the unsigned subtraction cannot wrap. With 10 bytes,
  // offset 6 is the last that reads; offset 7 leaves 3 bytes and gives none.
  if (offset > bytes.size() || bytes.size() - offset < 4) return std::nullopt;
  // Assembling by shifts gives the same value whatever the byte order of the host.
  const std::uint32_t bits = std::uint32_t{bytes[offset]} | std::uint32_t{bytes[offset + 1]} << 8 |
                             std::uint32_t{bytes[offset + 2]} << 16 | std::uint32_t{bytes[offset + 3]} << 24;
  return std::bit_cast<float>(bits);
}

RawTriangles parse_binary(std::span<const std::uint8_t> bytes, std::size_t count) {
  // This bound is what lets point_at dereference its optionals unchecked. A 184-byte input allows
  // (184 - 84) / 50 = 2 records; under 84 bytes the bound is 0, as the subtraction would wrap.
  ZUV_INVARIANT(count <= (bytes.size() < 84 ? 0 : (bytes.size() - 84) / 50), "binary records outside the file");
  RawTriangles out = RawTriangles::with_capacity(count);
  auto point_at = [&](std::size_t off) {
    return kernel::Point3{*read_f32_le(bytes, off), *read_f32_le(bytes, off + 4), *read_f32_le(bytes, off + 8)};
  };
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t base = 84 + 50 * i;
    // Record 1 starts at 134, so its corners are read at 146, 158 and 170, ending at 182; the
    // record's last two bytes are skipped.
    out.push_triangle(point_at(base + 12), point_at(base + 24), point_at(base + 36));
  }
  return out;
}

bool valid_utf8(std::span<const std::uint8_t> b) {
  std::size_t i = 0;
  const std::size_t n = b.size();
  while (i < n) {
    const std::uint8_t c = b[i];
    if (c < 0x80) {
      ++i;
      continue;
    }
    std::size_t len = 0;
    // These limits apply to the second byte only, where the lead byte can narrow the range; later
    // bytes are held to 80..BF. E0 80 80, an overlong form, fails because E0 raises the lower
    // limit to A0.
    std::uint8_t lo = 0x80, hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF)
      len = 2;
    else if (c == 0xE0)
      len = 3, lo = 0xA0;
    else if ((c >= 0xE1 && c <= 0xEC) || c == 0xEE || c == 0xEF)
      len = 3;
    else if (c == 0xED)
      len = 3, hi = 0x9F;
    else if (c == 0xF0)
      len = 4, lo = 0x90;
    else if (c >= 0xF1 && c <= 0xF3)
      len = 4;
    else if (c == 0xF4)
      len = 4, hi = 0x8F;
    else
      return false;
    // Must precede the reads below: a sequence cut off by the end of input is refused here.
    if (n - i < len) return false;
    if (b[i + 1] < lo || b[i + 1] > hi) return false;
    for (std::size_t k = 2; k < len; ++k)
      if (b[i + k] < 0x80 || b[i + k] > 0xBF) return false;
    i += len;
  }
  return true;
}

namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

// Decimal conversion of a whole token: optional sign, digits, fraction, exponent, or the words
// for infinity and not-a-number.
std::optional<double> to_f64(std::string_view t) {
  if (t.empty()) return std::nullopt;
  bool negative = false;
  if (t[0] == '+' || t[0] == '-') {
    negative = t[0] == '-';
    t.remove_prefix(1);
    // from_chars takes a minus sign itself, so without this check "+-5" would be read as -5.
    if (t.empty() || t[0] == '+' || t[0] == '-') return std::nullopt;
  }
  auto lower_eq = [&](std::string_view word) {
    if (t.size() != word.size()) return false;
    for (std::size_t i = 0; i < t.size(); ++i)
      if ((t[i] | 0x20) != word[i]) return false;
    return true;
  };
  double v = 0.0;
  if (lower_eq("inf") || lower_eq("infinity"))
    v = std::numeric_limits<double>::infinity();
  else if (lower_eq("nan"))
    v = std::numeric_limits<double>::quiet_NaN();
  else {
    // from_chars also reads "nan(...)" and other spellings; only plain decimals reach it.
    for (char c : t)
      if (!((c >= '0' && c <= '9') || c == '.' || c == 'e' || c == 'E' || c == '+' || c == '-')) return std::nullopt;
    const auto [ptr, ec] = std::from_chars(t.data(), t.data() + t.size(), v, std::chars_format::general);
    // A partly read token is refused: "1.5e" stops at the "e" and gives none.
    if (ptr != t.data() + t.size()) return std::nullopt;
    // Out-of-range values round to infinity or zero as decimal conversion does.
    if (ec == std::errc::result_out_of_range) {
      // from_chars leaves v unchanged when out of range, so strtod supplies the value; it needs
      // the terminated copy.
      v = std::strtod(std::string(t).c_str(), nullptr);
    } else if (ec != std::errc()) {
      return std::nullopt;
    }
  }
  return negative ? -v : v;
}

// Hands out views into the text without copying, so the text must outlive the tokens.
class Tokens {
 public:
  explicit Tokens(std::string_view text) : text_(text) {}
  std::optional<std::string_view> next() {
    while (pos_ < text_.size() && is_space(text_[pos_])) ++pos_;
    if (pos_ >= text_.size()) return std::nullopt;
    const std::size_t start = pos_;
    while (pos_ < text_.size() && !is_space(text_[pos_])) ++pos_;
    return text_.substr(start, pos_ - start);
  }

 private:
  std::string_view text_;
  std::size_t pos_ = 0;
};

}  // namespace

std::expected<RawTriangles, StlError> parse_ascii_or_fail(std::span<const std::uint8_t> bytes) {
  if (!valid_utf8(bytes)) return std::unexpected(StlError::Invalid);
  const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  RawTriangles out;
  kernel::Point3 corners[3];
  std::size_t have = 0;
  Tokens tokens(text);
  while (auto tok = tokens.next()) {
    if (*tok != "vertex") continue;
    double xyz[3];
    bool good = true;
    for (double& c : xyz) {
      const auto t = tokens.next();
      const auto v = t ? to_f64(*t) : std::nullopt;
      if (!v) {
        good = false;
        break;
      }
      c = *v;
    }
    // Drops one or two pending corners but keeps the triangles already completed.
    if (!good) break;
    // Here have is 0 to 2, since it returns to 0 at the third corner. Facet boundaries play no
    // part in the grouping.
    corners[have++] = {xyz[0], xyz[1], xyz[2]};
    if (have == 3) {
      out.push_triangle(corners[0], corners[1], corners[2]);
      have = 0;
    }
  }
  if (out.positions.empty()) {
    const bool structured = text.find("solid") != std::string_view::npos ||
                            text.find("facet") != std::string_view::npos ||
                            text.find("vertex") != std::string_view::npos;
    if (!structured) return std::unexpected(StlError::Invalid);
  }
  return out;
}

}  // namespace zuv::stl_import::parse
