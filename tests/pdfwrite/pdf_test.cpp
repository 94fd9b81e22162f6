// The PDF writer: object numbering, cross-references, streams, errors, and files that qpdf and
// poppler read back as written.
#include <regex>

#include <gtest/gtest.h>
#include <zlib.h>

#include "pdfwrite/pdf.hpp"
#include "support/pdf_readers.hpp"

namespace zuv::pdfwrite {
namespace {

using test::PdfFile;

// Copies byte for byte, zeros included, so a position in the string is also an offset in the file.
std::string as_text(const std::vector<std::uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

std::vector<std::uint8_t> inflate(std::span<const std::uint8_t> z) {
  std::vector<std::uint8_t> out(1 << 20);
  // On entry n is the buffer's capacity, 1 MiB; uncompress overwrites it with the size written,
  // and the resize cuts the buffer to that. A longer result would fail the check with Z_BUF_ERROR.
  uLongf n = out.size();
  EXPECT_EQ(uncompress(out.data(), &n, z.data(), z.size()), Z_OK);
  out.resize(n);
  return out;
}

// A failed build is recorded without stopping the test and gives back no bytes, so the caller goes
// on with an empty file.
std::vector<std::uint8_t> build_ok(const PdfSpec& spec, std::span<const Blob> blobs = {}) {
  auto bytes = build(spec, blobs);
  EXPECT_TRUE(bytes) << (bytes ? "" : bytes.error().message());
  return bytes ? *bytes : std::vector<std::uint8_t>{};
}

/// The decompressed stream of object `number`.
std::string stream_of(const std::string& file, std::uint64_t number) {
  const std::string head = std::to_string(number) + " 0 obj\n";
  // The first match counts, so "2 0 obj" would also be found inside "12 0 obj" if that object
  // stood earlier in the file.
  const auto at = file.find(head);
  EXPECT_NE(at, std::string::npos) << number;
  // Skips the 8 characters of the key; stoul then stops at the first character that is not a
  // digit. The length counts compressed bytes, which is what inflate takes.
  const auto len_at = file.find("/Length ", at) + 8;
  const std::size_t len = std::stoul(file.substr(len_at));
  const auto data = file.find("stream\n", at) + 7;
  const auto* p = reinterpret_cast<const std::uint8_t*>(file.data() + data);
  const auto raw = inflate(std::span(p, len));
  return std::string(raw.begin(), raw.end());
}

// Three bytes per pixel, with values that rise by 7 and wrap at 256: 0, 7, 14 and so on. Widening
// w first keeps the product out of 32-bit arithmetic.
Blob grey_image(std::uint32_t w, std::uint32_t h) {
  std::vector<std::uint8_t> px(std::size_t{w} * h * 3);
  for (std::size_t i = 0; i < px.size(); ++i) px[i] = static_cast<std::uint8_t>(i * 7);
  return deflate_blob(px);
}

TEST(PdfWriter, ErrorsComeBeforeAnythingIsBuilt) {
  struct Case {
    const char* name;
    PdfSpec spec;
    std::size_t blobs;
    const char* message;
    std::string_view kind;
  };
  const auto image_page = [](std::size_t blob, std::uint32_t px) {
    return PdfSpec{"t", {PageSpec{{Rgb{0, 0, 10, 10, blob, px, px}}, 100, 100}}};
  };
  // With one blob, index 1 is just past the end. A 10 by 10 image needs 10 * 10 * 3 = 300 bytes,
  // one more than the blob made below holds.
  const Case cases[] = {
      {"no pages", PdfSpec{"t", {}}, 0, "pdf: no pages", "NoPages"},
      {"missing blob", image_page(1, 10), 1, "pdf: blob 1 is missing", "MissingBlob"},
      {"short blob", image_page(0, 10), 1, "pdf: rgb blob 0 has 299 bytes, expected 300", "RgbSizeMismatch"},
  };
  const std::vector<Blob> blobs{deflate_blob(std::vector<std::uint8_t>(299, 9))};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto r = build(c.spec, std::span(blobs).first(c.blobs));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), c.message);
    EXPECT_EQ(error_name(r.error()), c.kind);
  }
}

TEST(PdfWriter, TwoPagesWithAnImageNumberTheirObjectsInOrder) {
  PdfSpec spec{"Plan (v2)", {}};
  // Objects 1 to 7 are the root, the page tree, the info dictionary and four fonts. This page then
  // takes 8, its contents 9 and its image 10; the second page takes 11 and its contents 12.
  spec.pages.push_back(PageSpec{{Rgb{10, 20, 40, 30, 0, 4, 3}, Text{"Hello", 10, 10, 5, 0, 0, false, 0}}, 210, 297});
  spec.pages.push_back(PageSpec{{Rect{0.5, 0.2, 5, 5, 10, 10, 0.1}}, 297, 210});
  const std::vector<Blob> blobs{grey_image(4, 3)};
  const auto bytes = build_ok(spec, blobs);
  const std::string file = as_text(bytes);

  EXPECT_EQ(file.substr(0, 15), "%PDF-1.4\n%\xE2\xE3\xCF\xD3\n");
  EXPECT_NE(file.find("2 0 obj\n<< /Type /Pages /Kids [8 0 R 11 0 R] /Count 2 >>\nendobj\n"), std::string::npos);
  EXPECT_NE(file.find("3 0 obj\n<< /Title (Plan \\(v2\\)) /Producer (Zuv) /Creator (Zuv) >>"), std::string::npos);
  // Millimetres become points by 72 / 25.4, so 210 by 297 gives 595.2756 by 841.8898. The image's
  // resource name carries its object number, 10.
  EXPECT_NE(file.find("8 0 obj\n<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595.2756 841.8898] /Contents 9 0 R "
                      "/Resources << /Font << /F1 4 0 R /F2 5 0 R /F3 6 0 R /F4 7 0 R >> /XObject << /Im10 10 0 R "
                      ">> /ProcSet [/PDF /Text /ImageC] >> >>"),
            std::string::npos);
  EXPECT_NE(file.find("10 0 obj\n<< /Type /XObject /Subtype /Image /Width 4 /Height 3 /ColorSpace /DeviceRGB "
                      "/BitsPerComponent 8 /Filter /FlateDecode /Length "),
            std::string::npos);
  EXPECT_NE(file.find("/XObject << >>"), std::string::npos);
  EXPECT_NE(file.find("xref\n0 13\n0000000000 65535 f \n"), std::string::npos);
  EXPECT_NE(file.find("trailer\n<< /Size 13 /Root 1 0 R /Info 3 0 R >>\nstartxref\n"), std::string::npos);
  EXPECT_TRUE(file.ends_with("\n%%EOF\n"));

  // Every cross-reference entry points at its object's header, and startxref at the table.
  const auto xref = file.rfind("xref\n0 13\n");
  for (std::uint64_t n = 1; n <= 12; ++n) {
    // The table's heading is 10 bytes long and each entry 20, so entry n starts at xref + 10 + 20
    // * n with a ten-digit offset. Entry 0 is the free one, which is why the loop starts at 1.
    const std::size_t offset = std::stoul(file.substr(xref + 10 + 20 * n, 10));
    EXPECT_EQ(file.substr(offset, std::to_string(n).size() + 6), std::to_string(n) + " 0 obj") << n;
  }
  EXPECT_NE(file.find("startxref\n" + std::to_string(xref) + "\n"), std::string::npos);

  // Items are placed from the top of the page, PDF measures from the bottom. The image's lower
  // edge is at 297 - 20 - 30 = 247 mm, or 700.1575 points, and the text's baseline at 297 - 10 =
  // 287 mm, or 813.5433.
  EXPECT_EQ(stream_of(file, 9),
            "q 113.3858 0 0 85.0394 28.3465 700.1575 cm /Im10 Do Q\n"
            "BT 0 g 28.3465 813.5433 Td /F1 14.1732 Tf (Hello) Tj ET\n");
  EXPECT_EQ(stream_of(file, 12), "q 0.1 G 0.2 g 1.4173 w 14.1732 552.7559 28.3465 28.3465 re B Q\n");

  const PdfFile pdf(bytes);
  const auto check = pdf.qpdf_check();
  // qpdf exits with 3 when it has only warnings, so 0 rules those out too.
  EXPECT_EQ(check.exit_code, 0) << check.out;
  EXPECT_NE(pdf.text().find("Hello"), std::string::npos);
  const std::string images = pdf.images();
  EXPECT_NE(images.find("image       4     3  rgb     3   8  image"), std::string::npos) << images;
  EXPECT_NE(pdf.info().find("Title:           Plan (v2)"), std::string::npos) << pdf.info();
}

TEST(PdfWriter, TitleAndPageTextReadBackWithEveryCharacter) {
  const std::string title = "Maison Café – ½ (Ω plan) 🏠";
  // The arrow and the scissors need other fonts than the letters around them, which splits the
  // text into several runs. The checks below therefore look for pieces of it and not for the whole
  // string.
  PdfSpec spec{title, {PageSpec{{Text{"Café 1:50 → ✂ €", 20, 40, 4, 0, 0, true, 0}}, 148, 210}}};
  const auto bytes = build_ok(spec);
  const PdfFile pdf(bytes);
  EXPECT_EQ(pdf.qpdf_check().exit_code, 0) << pdf.qpdf_check().out;
  EXPECT_NE(pdf.info().find("Title:           " + title + "\n"), std::string::npos) << pdf.info();
  EXPECT_NE(pdf.text().find("Café 1:50"), std::string::npos) << pdf.text();
  EXPECT_NE(pdf.text().find("€"), std::string::npos) << pdf.text();
}

TEST(PdfWriter, ContentOperatorsOfEveryItemKind) {
  struct Case {
    const char* name;
    Item item;
    const char* content;
  };
  // The page is 100 mm high, so y becomes 100 - y: the clip box from 10 to 50 mm down starts at 50
  // mm, or 141.7323 points. Greys of 2.0 and -1 are clamped to 1 and 0. Aligned text moves left by
  // its width: "AB" is 2 * 0.667 * 28.3465 = 37.8142 points wide, so it starts at 141.7323 -
  // 37.8142 = 103.9181, while the centred bold "A" moves by half of 0.722 * 28.3465.
  const Case cases[] = {
      {"empty lines", Lines{}, ""},
      {"clipped dashed lines", Lines{Box{10, 10, 50, 40}, {{0, 0, 10, 10}}, std::vector<double>{1.5, 1}, 0.25, 2.0},
       "q 28.3465 141.7323 141.7323 113.3858 re W n 1 G 0.7087 w 1 J 1 j [4.252 2.8346] 0 d 0 283.4646 m 28.3465 "
       "255.1181 l S Q\n"},
      {"solid lines", Lines{std::nullopt, {{0, 100, 10, 100}}, std::vector<double>{}, 0.35, -1},
       "q 0 G 0.9921 w 1 J 1 j [] 0 d 0 0 m 28.3465 0 l S Q\n"},
      {"stroked rect", Rect{0.25, std::nullopt, 0, 0, 10, 10, 0.5},
       "q 0.5 G 0.7087 w 0 255.1181 28.3465 28.3465 re S Q\n"},
      {"filled rect", Rect{std::nullopt, 0.067, 0, 0, 10, 10, 0}, "q 0.067 g 0 255.1181 28.3465 28.3465 re f Q\n"},
      {"bare rect", Rect{std::nullopt, std::nullopt, 0, 0, 10, 10, 0}, "q 0 255.1181 28.3465 28.3465 re n Q\n"},
      {"right-aligned", Text{"AB", 50, 50, 10, 0.3, 0, false, 2},
       "BT 0.3 g 103.9181 141.7323 Td /F1 28.3465 Tf (AB) Tj ET\n"},
      {"centred bold", Text{"A", 50, 50, 10, 0, 0, true, 1}, "BT 0 g 131.4992 141.7323 Td /F2 28.3465 Tf (A) Tj ET\n"},
      // Turned clockwise on the sheet by 90°: reads downwards from its anchor.
      {"90 degrees", Text{"A", 50, 50, 10, 0, 90, false, 0},
       "BT 0 g 0 -1 1 0 141.7323 141.7323 Tm /F1 28.3465 Tf (A) Tj ET\n"},
      {"empty text", Text{"", 50, 50, 10, 0, 0, false, 0}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const PageSpec page{{c.item}, 100, 100};
    EXPECT_EQ(page_content(page, {}), c.content);
    const auto bytes = build_ok(PdfSpec{"x", {page}});
    // With a single page and no image the contents are again object 9. Items that draw nothing
    // must still leave a stream that inflates to an empty string.
    EXPECT_EQ(stream_of(as_text(bytes), 9), c.content);
    const PdfFile pdf(bytes);
    EXPECT_EQ(pdf.qpdf_check().exit_code, 0);
  }
}

TEST(PdfWriter, SameSpecSameBytes) {
  PdfSpec spec{"t", {PageSpec{{Rgb{0, 0, 10, 10, 0, 8, 8}, Text{"x", 1, 2, 3, 0, 0, false, 0}}, 100, 100}}};
  const std::vector<Blob> blobs{grey_image(8, 8)};
  // A value that changed from one call to the next would make the two files differ.
  EXPECT_EQ(build_ok(spec, blobs), build_ok(spec, blobs));
}

TEST(PdfWriter, BlobsDeflatedInPiecesMatchOneShot) {
  std::vector<std::uint8_t> raw(300'000);
  for (std::size_t i = 0; i < raw.size(); ++i) raw[i] = static_cast<std::uint8_t>((i * i) >> 7);
  BlobDeflater d;
  // 300,000 bytes make 42 full pieces and a last one of 5,958, which the min keeps inside the
  // buffer.
  for (std::size_t at = 0; at < raw.size(); at += 7'001)
    d.append(std::span(raw).subspan(at, std::min<std::size_t>(7'001, raw.size() - at)));
  const Blob pieces = d.finish();
  const Blob whole = deflate_blob(raw);
  EXPECT_EQ(pieces.raw_size, raw.size());
  // Equal compressed bytes mean that the piece boundaries leave no trace; a flush after each
  // append would add markers to the stream.
  EXPECT_EQ(pieces.deflated, whole.deflated);
  EXPECT_EQ(inflate(pieces.deflated), raw);
  EXPECT_EQ(deflate_blob({}).raw_size, 0u);
  // Empty input still has to give a complete zlib stream, or uncompress would report an error
  // here.
  EXPECT_TRUE(inflate(deflate_blob({}).deflated).empty());
}

}  // namespace
}  // namespace zuv::pdfwrite
