// Text of PDF files.
#include "pdfwrite/text.hpp"

#include <array>
#include <cmath>

#include <fmt/format.h>

namespace zuv::pdfwrite {

namespace {

// Advance widths of the standard Helvetica faces for the bytes 0x20–0x7E under WinAnsiEncoding
// (0x27 is quotesingle and 0x60 grave there), in 1/1000 of the font size.
constexpr std::array<std::uint16_t, 95> kHelvetica{
    278,  278, 355, 556, 556, 889, 667, 191, 333, 333, 389, 584, 278, 333, 278, 278,  //
    556,  556, 556, 556, 556, 556, 556, 556, 556, 556, 278, 278, 584, 584, 584, 556,  //
    1015, 667, 667, 722, 722, 667, 611, 778, 722, 278, 500, 667, 556, 833, 722, 778,  //
    667,  778, 722, 667, 611, 722, 667, 944, 667, 667, 611, 278, 278, 278, 469, 556,  //
    333,  556, 556, 500, 556, 556, 278, 556, 556, 222, 222, 500, 222, 833, 556, 556,  //
    556,  556, 333, 500, 278, 556, 500, 722, 500, 500, 500, 334, 260, 334, 584};
// Indexed like kHelvetica, by byte minus 0x20: 'A' is 0x41, entry 33, which gives 722 here and 667
// in the regular face.
constexpr std::array<std::uint16_t, 95> kHelveticaBold{
    278, 333, 474, 556, 556, 889, 722, 238, 333, 333, 389, 584, 278, 333, 278, 278,  //
    556, 556, 556, 556, 556, 556, 556, 556, 556, 556, 333, 333, 584, 584, 584, 611,  //
    975, 722, 722, 722, 722, 667, 611, 778, 722, 278, 556, 722, 611, 833, 722, 778,  //
    667, 778, 722, 667, 611, 722, 667, 944, 667, 667, 611, 333, 278, 333, 584, 556,  //
    333, 556, 611, 556, 611, 556, 333, 611, 611, 278, 278, 556, 278, 889, 611, 611,  //
    611, 611, 389, 556, 333, 611, 556, 778, 556, 556, 500, 389, 280, 389, 584};

// Bytes outside 0x20–0x7E, such as accented letters, share one flat width per face instead of
// having table entries.
double byte_width(std::uint8_t b, bool bold) {
  if (b >= 0x20 && b <= 0x7E) return (bold ? kHelveticaBold : kHelvetica)[b - 0x20];
  return bold ? 611 : 556;
}

struct Mapped {
  char32_t cp;
  std::uint8_t byte;
};

// The code points that WinAnsi places in 0x80–0x9F, for example the euro sign U+20AC at 0x80.
// Bytes 0x81, 0x8D, 0x8F, 0x90 and 0x9D have no entry.
constexpr std::array<Mapped, 27> kWinAnsiHigh{{
    {0x20AC, 0x80}, {0x201A, 0x82}, {0x0192, 0x83}, {0x201E, 0x84}, {0x2026, 0x85}, {0x2020, 0x86}, {0x2021, 0x87},
    {0x02C6, 0x88}, {0x2030, 0x89}, {0x0160, 0x8A}, {0x2039, 0x8B}, {0x0152, 0x8C}, {0x017D, 0x8E}, {0x2018, 0x91},
    {0x2019, 0x92}, {0x201C, 0x93}, {0x201D, 0x94}, {0x2022, 0x95}, {0x2013, 0x96}, {0x2014, 0x97}, {0x02DC, 0x98},
    {0x2122, 0x99}, {0x0161, 0x9A}, {0x203A, 0x9B}, {0x0153, 0x9C}, {0x017E, 0x9E}, {0x0178, 0x9F},
}};

// `byte` is the code in the symbol font's own encoding, not WinAnsi, so it is only meaningful in a
// run of that font. `width` is in 1/1000 of the font size, like the Helvetica tables.
struct Glyph {
  char32_t cp;
  std::uint8_t byte;
  std::uint16_t width;
};

// U+2212 (minus) is not listed, so encode_runs goes on to `substitute` for it and sets a hyphen in
// the text font.
constexpr std::array<Glyph, 9> kSymbol{{
    {0x2032, 0xA2, 247},
    {0x2033, 0xB2, 411},
    {0x2190, 0xAC, 987},
    {0x2191, 0xAD, 603},
    {0x2192, 0xAE, 987},
    {0x2193, 0xAF, 603},
    {0x2248, 0xBB, 549},
    {0x2264, 0xA3, 549},
    {0x2265, 0xB3, 549},
}};

constexpr std::array<Glyph, 4> kDingbats{{
    {0x2701, 0x21, 974},
    {0x2702, 0x22, 961},
    {0x2703, 0x23, 974},
    {0x2704, 0x24, 980},
}};

// The pointer leads into the table passed in, so it stays valid for the constexpr tables above;
// null means the font lacks the character.
template <std::size_t N>
const Glyph* find_glyph(const std::array<Glyph, N>& table, char32_t cp) {
  for (const Glyph& g : table)
    if (g.cp == cp) return &g;
  return nullptr;
}

// `length` is at least 1 even for invalid input, which guarantees that the loop in decode_utf8
// advances and ends.
struct Step {
  char32_t cp;
  std::size_t length;
};

constexpr char32_t kReplacement = 0xFFFD;

/// The code point at `at` and the bytes it takes; U+FFFD over one byte for anything invalid
/// (stray continuation, overlong form, surrogate, beyond U+10FFFF, truncation).
Step next_code_point(std::string_view s, std::size_t at) {
  // The caller must make sure that `at` lies inside `s`. The unsigned type keeps bytes above 127
  // from turning negative in the comparisons.
  const auto b0 = static_cast<unsigned char>(s[at]);
  if (b0 < 0x80) return {b0, 1};
  std::size_t n = 0;
  char32_t cp = 0;
  // The smallest code point that really needs n bytes. C0 AF decodes to 0x2F, below 0x80, and is
  // refused as overlong.
  char32_t min = 0;
  if ((b0 & 0xE0) == 0xC0)
    n = 2, cp = b0 & 0x1F, min = 0x80;
  else if ((b0 & 0xF0) == 0xE0)
    n = 3, cp = b0 & 0x0F, min = 0x800;
  else if ((b0 & 0xF8) == 0xF0)
    n = 4, cp = b0 & 0x07, min = 0x10000;
  else
    return {kReplacement, 1};
  // Just the lead byte is consumed, and what follows is read afresh: a text ending in E2 82 gives
  // two U+FFFD, one for the cut-off lead and one for the stray continuation.
  if (at + n > s.size()) return {kReplacement, 1};
  for (std::size_t i = 1; i < n; ++i) {
    const auto b = static_cast<unsigned char>(s[at + i]);
    if ((b & 0xC0) != 0x80) return {kReplacement, 1};
    // Each continuation byte adds six bits: E2 82 AC goes 0x02, 0x82, 0x20AC.
    cp = (cp << 6) | (b & 0x3F);
  }
  // Refusing surrogates here also keeps info_string from writing an unpaired half into its UTF-16.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return {kReplacement, 1};
  return {cp, n};
}

}  // namespace

std::string fmt(double v) {
  // "nan" or "inf" would break the file for every reader.
  if (!std::isfinite(v)) return "0";
  // Fixed notation matters because PDF numbers have no exponent form.
  std::string s = fmt::format("{:.4f}", v);
  // Zeros are stripped only behind a decimal point, where the point itself stops the loop:
  // "10.0000" becomes "10." and then "10", never "1".
  if (s.find('.') != std::string::npos) {
    while (!s.empty() && s.back() == '0') s.pop_back();
    if (!s.empty() && s.back() == '.') s.pop_back();
  }
  if (s.empty() || s == "-0") return "0";
  return s;
}

std::string pdf_string(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() + 2);
  out.push_back('(');
  for (const char ch : bytes) {
    const auto b = static_cast<unsigned char>(ch);
    if (b == '(' || b == ')' || b == '\\') {
      out.push_back('\\');
      out.push_back(ch);
    } else if (b < 32 || b > 126) {
      // Always three digits, so a digit that follows is not read as part of the escape: byte 10
      // before '1' gives \0121.
      out += fmt::format("\\{:03o}", b);
    } else {
      out.push_back(ch);
    }
  }
  out.push_back(')');
  return out;
}

std::optional<std::uint8_t> winansi(char32_t cp) {
  if ((cp >= 0x20 && cp <= 0x7E) || (cp >= 0xA0 && cp <= 0xFF)) return static_cast<std::uint8_t>(cp);
  for (const Mapped& m : kWinAnsiHigh)
    if (m.cp == cp) return m.byte;
  return std::nullopt;
}

std::optional<std::string_view> substitute(char32_t cp) {
  switch (cp) {
    case 0x2032: return "'";
    case 0x2033: return "\"";
    case 0x2190: return "<-";
    case 0x2191: return "^";
    case 0x2192: return "->";
    case 0x2193: return "v";
    case 0x2212: return "-";
    case 0x2248: return "~";
    case 0x2264: return "<=";
    case 0x2265: return ">=";
    default: return std::nullopt;
  }
}

// Only neighbours merge: a Symbol character between two Helvetica stretches leaves three runs,
// which keeps the text in order.
void append_run(std::vector<Run>& runs, Font font, std::string_view bytes, double width) {
  if (!runs.empty() && runs.back().font == font) {
    runs.back().bytes += bytes;
    runs.back().width += width;
    return;
  }
  runs.push_back(Run{std::string(bytes), width, font});
}

std::u32string decode_utf8(std::string_view utf8) {
  std::u32string out;
  out.reserve(utf8.size());
  for (std::size_t at = 0; at < utf8.size();) {
    const Step step = next_code_point(utf8, at);
    out.push_back(step.cp);
    at += step.length;
  }
  return out;
}

// The first match wins: WinAnsi, Symbol, ZapfDingbats, substitute, then "?". "5 ≤ 7" gives "5 " in
// Helvetica (556 + 278 = 834), byte 0xA3 in Symbol (549) and " 7" in Helvetica (834).
std::vector<Run> encode_runs(std::string_view utf8, bool bold) {
  const Font text_font = bold ? Font::HelveticaBold : Font::Helvetica;
  std::vector<Run> runs;
  for (const char32_t cp : decode_utf8(utf8)) {
    if (const auto b = winansi(cp)) {
      append_run(runs, text_font, std::string(1, static_cast<char>(*b)), byte_width(*b, bold));
    } else if (const Glyph* g = find_glyph(kSymbol, cp)) {
      append_run(runs, Font::Symbol, std::string(1, static_cast<char>(g->byte)), g->width);
    } else if (const Glyph* d = find_glyph(kDingbats, cp)) {
      append_run(runs, Font::ZapfDingbats, std::string(1, static_cast<char>(d->byte)), d->width);
    } else if (const auto ascii = substitute(cp)) {
      double w = 0;
      for (const char ch : *ascii) w += byte_width(static_cast<std::uint8_t>(ch), bold);
      append_run(runs, text_font, *ascii, w);
    } else {
      // U+FFFD from invalid input ends here too. The widths equal the table entries of '?'.
      append_run(runs, text_font, "?", bold ? 611 : 556);
    }
  }
  return runs;
}

// Sums the same runs that encode_runs gives for output, so fallbacks are measured as they are set:
// "5 ≤ 7" is 834 + 549 + 834 = 2217.
double text_width(std::string_view utf8, bool bold) {
  double w = 0;
  for (const Run& r : encode_runs(utf8, bold)) w += r.width;
  return w;
}

std::string info_string(std::string_view utf8) {
  const std::u32string cps = decode_utf8(utf8);
  bool plain = true;
  // Tabs, line breaks and other control characters also count as not plain and send the whole
  // title to UTF-16.
  for (const char32_t cp : cps) plain = plain && cp >= 0x20 && cp <= 0x7E;
  if (plain) return pdf_string(utf8);
  // PDF text strings are PDFDocEncoding or UTF-16BE with a byte-order mark; the latter holds
  // every character.
  std::string bytes = "\xFE\xFF";
  const auto put16 = [&bytes](char32_t unit) {
    bytes.push_back(static_cast<char>((unit >> 8) & 0xFF));
    bytes.push_back(static_cast<char>(unit & 0xFF));
  };
  for (const char32_t cp : cps) {
    if (cp < 0x10000) {
      put16(cp);
    } else {
      // Beyond U+FFFF a surrogate pair is needed: U+1F600 gives v = 0xF600, so the units are
      // 0xD800 + 0x3D = 0xD83D and 0xDC00 + 0x200 = 0xDE00.
      const char32_t v = cp - 0x10000;
      put16(0xD800 + (v >> 10));
      put16(0xDC00 + (v & 0x3FF));
    }
  }
  // The octal escapes turn the zero and high bytes of UTF-16 into plain ASCII in the file.
  return pdf_string(bytes);
}

}  // namespace zuv::pdfwrite
