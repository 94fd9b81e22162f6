// Numbers, literal strings, the title string and text runs of the PDF writer.
#include <gtest/gtest.h>

#include <cmath>

#include "pdfwrite/text.hpp"

namespace zuv::pdfwrite {
namespace {

TEST(PdfText, NumbersHaveAtMostFourDecimalsAndNoMinusZero) {
  struct Case {
    double v;
    const char* text;
  };
  // Values are rounded to four places and lose their trailing zeros. A small negative value that
  // rounds to nothing must drop its sign too. NaN and infinity, which PDF cannot write as numbers,
  // become 0.
  const Case cases[] = {
      {2.834645669, "2.8346"}, {10.0, "10"},     {-0.00001, "0"},     {0.00004, "0"},
      {-0.00004, "0"},         {0.5, "0.5"},     {-12.25, "-12.25"},  {100, "100"},
      {841.8898, "841.8898"},  {1e-4, "0.0001"}, {std::nan(""), "0"}, {1.0 / 0.0, "0"},
  };
  for (const Case& c : cases) EXPECT_EQ(fmt(c.v), c.text) << c.v;
}

TEST(PdfText, LiteralStringsEscapeDelimitersAndNonPrintingBytes) {
  EXPECT_EQ(pdf_string("a(b)c\\"), "(a\\(b\\)c\\\\)");
  // Bytes outside printable ASCII become three octal digits: 0xE9 is 351 and the newline 012. The
  // tilde, the last printable character, stays as it is.
  EXPECT_EQ(pdf_string("\xE9\n~"), "(\\351\\012~)");
  EXPECT_EQ(pdf_string(""), "()");
}

TEST(PdfText, WinAnsiAndSubstitutes) {
  struct Case {
    char32_t cp;
    int byte;  ///< -1: none
  };
  // Code points and bytes differ between 0x80 and 0x9F: U+009F has no byte, while byte 0x9F
  // belongs to U+0178.
  const Case cases[] = {{U'A', 'A'},    {U'~', '~'},    {0x7F, -1},   {0x1F, -1},     {0x9F, -1},
                        {0xA0, 0xA0},   {U'é', 0xE9},   {0xFF, 0xFF}, {0x20AC, 0x80}, {0x2014, 0x97},
                        {0x0178, 0x9F}, {0x017E, 0x9E}, {0x2192, -1}, {0x0100, -1}};
  for (const Case& c : cases) {
    const auto b = winansi(c.cp);
    if (c.byte < 0)
      EXPECT_FALSE(b) << std::hex << static_cast<std::uint32_t>(c.cp);
    else
      EXPECT_EQ(b, std::optional<std::uint8_t>(static_cast<std::uint8_t>(c.byte)));
  }
  EXPECT_EQ(substitute(0x2192), std::optional<std::string_view>("->"));
  EXPECT_EQ(substitute(0x2033), std::optional<std::string_view>("\""));
  EXPECT_EQ(substitute(0x2265), std::optional<std::string_view>(">="));
  EXPECT_FALSE(substitute(U'x'));
}

TEST(PdfText, RunsSplitByFontAndCarryWidths) {
  // An arrow in Symbol, then the space, B and 2 in Helvetica.
  const std::vector<pdfwrite::Run> arrow = encode_runs("\u2192 B2", false);
  ASSERT_EQ(arrow.size(), 2u);
  EXPECT_EQ(arrow[0], (pdfwrite::Run{"\xAE", 987, Font::Symbol}));
  // Widths are in thousandths of the font size and add up over the run, here to 1501.
  EXPECT_EQ(arrow[1], (pdfwrite::Run{" B2", 278 + 667 + 556, Font::Helvetica}));
  EXPECT_EQ(pdf_string(arrow[0].bytes), "(\\256)");

  const std::vector<pdfwrite::Run> trim = encode_runs("\u2702 trim", false);
  ASSERT_EQ(trim.size(), 2u);
  EXPECT_EQ(trim[0], (pdfwrite::Run{"\x22", 961, Font::ZapfDingbats}));

  // Bold widths, a substitute, an unknown character and a broken UTF-8 byte.
  EXPECT_EQ(encode_runs("A", true), (std::vector<pdfwrite::Run>{{"A", 722, Font::HelveticaBold}}));
  // The minus sign is replaced by a hyphen of width 333. The unknown character and the broken byte
  // each become one question mark of width 556, so all three share a run.
  EXPECT_EQ(encode_runs("\u2212\u4E2D\xFF", false),
            (std::vector<pdfwrite::Run>{{"-??", 333 + 556 + 556, Font::Helvetica}}));
  EXPECT_EQ(text_width("ZUV", true), 611 + 722 + 667);
  EXPECT_TRUE(encode_runs("", false).empty());
}

TEST(PdfText, RunsJoinOnlyTheSameFont) {
  std::vector<pdfwrite::Run> runs;
  append_run(runs, Font::Helvetica, "ab", 10);
  append_run(runs, Font::Helvetica, "c", 5);
  append_run(runs, Font::Symbol, "\xAE", 987);
  // Only the last run can be extended. The Symbol run lies between, so "d" starts a third run and
  // does not join "abc".
  append_run(runs, Font::Helvetica, "d", 1);
  ASSERT_EQ(runs.size(), 3u);
  EXPECT_EQ(runs[0], (pdfwrite::Run{"abc", 15, Font::Helvetica}));
  EXPECT_EQ(runs[2], (pdfwrite::Run{"d", 1, Font::Helvetica}));
}

// The mark FE FF is written as \376\377, then two bytes per unit, high byte first. For U+1F3E0 the
// pair is D83C DFE0; 3C is printable and so appears as "<".
TEST(PdfText, TitlesOutsidePrintableAsciiAreUtf16WithByteOrderMark) {
  EXPECT_EQ(info_string("Plan (v2)"), "(Plan \\(v2\\))");
  EXPECT_EQ(info_string("é"), "(\\376\\377\\000\\351)");
  // A character beyond the basic plane takes a surrogate pair.
  EXPECT_EQ(info_string("\U0001F3E0"), "(\\376\\377\\330<\\337\\340)");
  // U+0150 is the bytes 01 and 50: the first is escaped, the second is the letter P.
  EXPECT_EQ(info_string("\u0150"), "(\\376\\377\\001P)");
}

}  // namespace
}  // namespace zuv::pdfwrite
