// The PDF writer: objects written in number order straight into the file, offsets kept for the
// cross-reference table.
#include "pdfwrite/pdf.hpp"

#include <fmt/format.h>

#include "pdfwrite/text.hpp"

namespace zuv::pdfwrite {

// The index of the active alternative picks the name, so kNames must keep the order of
// PdfError::Variant: MissingBlob 0, RgbSizeMismatch 1, NoPages 2.
std::string_view error_name(const PdfError& e) {
  static constexpr std::string_view kNames[] = {"MissingBlob", "RgbSizeMismatch", "NoPages"};
  return kNames[e.variant().index()];
}

std::string PdfError::message() const {
  if (const auto* m = std::get_if<MissingBlob>(&v_)) return fmt::format("pdf: blob {} is missing", m->index);
  if (const auto* r = std::get_if<RgbSizeMismatch>(&v_))
    return fmt::format("pdf: rgb blob {} has {} bytes, expected {}", r->index, r->actual, r->expected);
  return "pdf: no pages";
}

// The dictionary is written as given: for a stream the caller must already have put a matching
// /Length in it. The newline before "endstream" is not part of that length.
std::string obj_body(std::uint64_t number, std::string_view dict, std::optional<std::string_view> stream) {
  std::string out = fmt::format("{} 0 obj\n", number);
  out += dict;
  out += '\n';
  if (stream) {
    out += "stream\n";
    out += *stream;
    out += "\nendstream\n";
  }
  out += "endobj\n";
  return out;
}

namespace {

// Reports the first fault in page and item order. build relies on it: after a pass, each image's
// blob index can be used without another bounds check.
std::optional<PdfError> check(const PdfSpec& spec, std::span<const Blob> blobs) {
  if (spec.pages.empty()) return PdfError(PdfError::NoPages{});
  for (const PageSpec& page : spec.pages)
    for (const Item& item : page.items) {
      const auto* im = std::get_if<Rgb>(&item);
      if (!im) continue;
      if (im->blob >= blobs.size()) return PdfError(PdfError::MissingBlob{im->blob});
      // Widening the first factor makes the whole product a size_t. In 32 bits, 40000 × 40000 × 3
      // = 4,800,000,000 would wrap and a correct blob would be refused.
      const std::size_t expected = std::size_t{im->px_w} * im->px_h * 3;
      if (blobs[im->blob].raw_size != expected)
        return PdfError(PdfError::RgbSizeMismatch{im->blob, blobs[im->blob].raw_size, expected});
    }
  return std::nullopt;
}

// build numbers the objects from this count and later writes one object per Rgb item, so both must
// pick the same items or the references point at wrong objects.
std::size_t image_count(const PageSpec& page) {
  std::size_t n = 0;
  for (const Item& item : page.items) n += std::holds_alternative<Rgb>(item);
  return n;
}

/// The file under construction: bytes and the offset of every object written so far.
struct Writer {
  std::vector<std::uint8_t> bytes;
  // Entry k belongs to object k + 1. The number passed to object or stream_object is not stored
  // here, so objects must be written in number order from 1 without gaps.
  std::vector<std::size_t> offsets;

  void raw(std::string_view text) { bytes.insert(bytes.end(), text.begin(), text.end()); }
  void object(std::uint64_t number, std::string_view dict) {
    // Taken before the object's bytes go in, so it points at the first digit of "n 0 obj".
    offsets.push_back(bytes.size());
    raw(obj_body(number, dict));
  }
  /// A stream object without an intermediate copy of the stream bytes.
  void stream_object(std::uint64_t number, std::string_view dict, std::span<const std::uint8_t> data) {
    offsets.push_back(bytes.size());
    raw(fmt::format("{} 0 obj\n{}\nstream\n", number, dict));
    bytes.insert(bytes.end(), data.begin(), data.end());
    raw("\nendstream\nendobj\n");
  }
};

}  // namespace

std::expected<std::vector<std::uint8_t>, PdfError> build(const PdfSpec& spec, std::span<const Blob> blobs) {
  if (auto error = check(spec, blobs)) return std::unexpected(std::move(*error));

  // Page object numbers first: the page tree lists them all.
  std::vector<std::uint64_t> page_numbers;
  page_numbers.reserve(spec.pages.size());
  // Objects 1 to 7 are the fixed ones written below. A first page with two images takes 8 (page),
  // 9 (content), 10 and 11 (images), so the second page starts at 12.
  std::uint64_t next = 8;
  for (const PageSpec& page : spec.pages) {
    page_numbers.push_back(next);
    next += 2 + image_count(page);
  }

  Writer w;
  // Only an estimate to limit reallocation; the vector still grows when page contents need more.
  std::size_t reserve = 4096;
  for (const Blob& b : blobs) reserve += b.deflated.size() + 256;
  w.bytes.reserve(reserve);
  // The comment line with four bytes above 127 tells transfer tools that the file is binary.
  w.raw("%PDF-1.4\n%\xE2\xE3\xCF\xD3\n");

  std::string kids;
  for (std::size_t i = 0; i < page_numbers.size(); ++i) kids += fmt::format("{}{} 0 R", i ? " " : "", page_numbers[i]);
  w.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
  w.object(2, fmt::format("<< /Type /Pages /Kids [{}] /Count {} >>", kids, spec.pages.size()));
  w.object(3, fmt::format("<< /Title {} /Producer (Zuv) /Creator (Zuv) >>", info_string(spec.title)));
  w.object(4, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>");
  w.object(5, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica-Bold /Encoding /WinAnsiEncoding >>");
  w.object(6, "<< /Type /Font /Subtype /Type1 /BaseFont /Symbol >>");
  w.object(7, "<< /Type /Font /Subtype /Type1 /BaseFont /ZapfDingbats >>");

  for (std::size_t p = 0; p < spec.pages.size(); ++p) {
    const PageSpec& page = spec.pages[p];
    const std::uint64_t number = page_numbers[p];
    std::vector<std::string> names;
    std::string xobjects;
    // Names carry the object number, so they differ across the whole file: page object 8 with two
    // images gives Im10 and Im11, in the item order page_content expects.
    for (std::size_t i = 0, n = image_count(page); i < n; ++i) {
      names.push_back(fmt::format("Im{}", number + 2 + i));
      xobjects += fmt::format("/{} {} 0 R ", names.back(), number + 2 + i);
    }
    // The page size turns from millimetres into points here: a sheet 210 mm wide gives 210 ×
    // 2.834645669 = 595.2756.
    w.object(number, fmt::format("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 {} {}] /Contents {} 0 R /Resources << "
                                 "/Font << /F1 4 0 R /F2 5 0 R /F3 6 0 R /F4 7 0 R >> /XObject << {}>> /ProcSet "
                                 "[/PDF /Text /ImageC] >> >>",
                                 pdfwrite::fmt(page.width * kPointsPerMm), pdfwrite::fmt(page.height * kPointsPerMm),
                                 number + 1, xobjects));
    const std::string content = page_content(page, names);
    const std::vector<std::uint8_t> packed =
        deflate(std::span(reinterpret_cast<const std::uint8_t*>(content.data()), content.size()));
    w.stream_object(number + 1, fmt::format("<< /Length {} /Filter /FlateDecode >>", packed.size()), packed);
    // Counts up through the Rgb items in the same order as the names above, which is what ties
    // each /Im name to its picture. A blob used by two items is written twice, once under each
    // number.
    std::uint64_t image = number + 2;
    for (const Item& item : page.items) {
      const auto* im = std::get_if<Rgb>(&item);
      if (!im) continue;
      const Blob& blob = blobs[im->blob];
      w.stream_object(image++,
                      fmt::format("<< /Type /XObject /Subtype /Image /Width {} /Height {} /ColorSpace /DeviceRGB "
                                  "/BitsPerComponent 8 /Filter /FlateDecode /Length {} >>",
                                  im->px_w, im->px_h, blob.deflated.size()),
                      blob.deflated);
    }
  }

  // Must be read before the table is appended, as startxref has to give the table's own position.
  const std::size_t xref = w.bytes.size();
  // One more than the objects written, because entry 0 is the head of the free list, with
  // generation 65535.
  std::string table = fmt::format("xref\n0 {}\n0000000000 65535 f \n", w.offsets.size() + 1);
  // The format asks for entries of exactly 20 bytes, hence the zero padding and the space before
  // the newline. The header takes 15 bytes, so object 1 gets "0000000015 00000 n ".
  for (const std::size_t offset : w.offsets) table += fmt::format("{:010} 00000 n \n", offset);
  table += fmt::format("trailer\n<< /Size {} /Root 1 0 R /Info 3 0 R >>\nstartxref\n{}\n%%EOF\n", w.offsets.size() + 1,
                       xref);
  w.raw(table);
  // A member of a local object is not moved implicitly on return; without std::move the whole file
  // would be copied.
  return std::move(w.bytes);
}

}  // namespace zuv::pdfwrite
