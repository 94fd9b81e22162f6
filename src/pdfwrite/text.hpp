// Text of PDF files: numbers, literal strings, the document title, and page text split into runs
// of the four standard fonts (Helvetica, Helvetica-Bold, Symbol, ZapfDingbats) with their widths.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zuv::pdfwrite {

/// The number with 4 decimals, trailing zeros and a trailing '.' removed; "0" for an empty text or
/// a minus zero (2.834645669 → "2.8346", 10.0 → "10", −0.00001 → "0"); "0" for a value that is not
/// finite.
[[nodiscard]] std::string fmt(double v);

/// A PDF literal string: "(", the bytes with '(', ')' and '\' escaped by a backslash and every byte
/// outside 32…126 as a backslash and three octal digits, ")".
[[nodiscard]] std::string pdf_string(std::string_view bytes);

/// The WinAnsi byte of a code point: 0x20–0x7E and 0xA0–0xFF as themselves, 27 code points in
/// 0x80–0x9F; none for anything else (control characters included).
[[nodiscard]] std::optional<std::uint8_t> winansi(char32_t cp);

/// The ASCII stand-in of a few symbols (primes, arrows, minus, approximately, ≤, ≥); none otherwise.
[[nodiscard]] std::optional<std::string_view> substitute(char32_t cp);

/// The fonts of page text, in resource order F1…F4.
enum class Font : std::uint8_t { Helvetica = 0, HelveticaBold = 1, Symbol = 2, ZapfDingbats = 3 };

/// A stretch of text in one font: its bytes in the font's encoding and its advance width in
/// 1/1000 of the font size.
struct Run {
  std::string bytes;
  double width = 0;
  Font font = Font::Helvetica;
  friend bool operator==(const Run&, const Run&) = default;
};

/// Appends bytes of one font: they join the last run when it has the same font, else they start
/// a new run.
void append_run(std::vector<Run>& runs, Font font, std::string_view bytes, double width);

/// The runs of UTF-8 text (invalid sequences read as U+FFFD): WinAnsi characters in Helvetica
/// (bold: Helvetica-Bold), a few symbols in Symbol and ZapfDingbats, `substitute`'s ASCII, else "?".
[[nodiscard]] std::vector<Run> encode_runs(std::string_view utf8, bool bold);

/// The advance width of UTF-8 text in 1/1000 of the font size.
[[nodiscard]] double text_width(std::string_view utf8, bool bold);

/// The title of the document information as a PDF text string: printable ASCII as itself, any
/// other title in UTF-16BE after a byte-order mark, so every character reads back as written.
[[nodiscard]] std::string info_string(std::string_view utf8);

/// The code points of UTF-8 text; an invalid or truncated sequence gives U+FFFD and reading
/// resumes at the next byte.
[[nodiscard]] std::u32string decode_utf8(std::string_view utf8);

}  // namespace zuv::pdfwrite
