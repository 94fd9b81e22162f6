// The PDF writer: pages of lines, rectangles, text and RGB images, placed in millimetres from the
// top-left corner of each page, written as one PDF 1.4 file.
//
// Deterministic: the same spec and blobs give the same bytes. Objects are numbered contiguously:
// 1 catalog, 2 page tree, 3 document information, 4–7 the fonts F1–F4 (standard Type 1 faces,
// nothing embedded), then per page its page object, its content stream and its images in item
// order. Content streams and images are FlateDecode streams at zlib level 6.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "pdfwrite/deflate.hpp"

namespace zuv::pdfwrite {

/// Points per millimetre (72 / 25.4).
inline constexpr double kPointsPerMm = 2.834645669291339;

/// A rectangle on the sheet: top-left corner and size, mm.
struct Box {
  double x = 0, y = 0, w = 0, h = 0;
  friend bool operator==(const Box&, const Box&) = default;
};

/// An RGB image filling (x, y, w, h); its samples are blob `blob`, px_w · px_h · 3 bytes before
/// compression, rows from the top.
struct Rgb {
  double x = 0, y = 0, w = 0, h = 0;
  std::size_t blob = 0;
  std::uint32_t px_w = 0, px_h = 0;
};

struct Segment {
  double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
};

/// Stroked segments with round caps and joins, optionally clipped and dashed (dash and gap
/// lengths, mm). Grey 0 is black, 1 white.
struct Lines {
  std::optional<Box> clip;
  std::vector<Segment> segments;
  std::optional<std::vector<double>> dash;
  double width = 0;
  double grey = 0;
};

/// One line of text at a baseline anchor. `size` is the font size in mm; `angle` in degrees on the
/// sheet, positive clockwise; `align` 0 starts at x, 1 is centred on x, 2 ends at x.
struct Text {
  std::string text;  ///< UTF-8
  double x = 0, y = 0;
  double size = 0;
  double grey = 0;
  double angle = 0;
  bool bold = false;
  std::uint8_t align = 0;
};

/// A rectangle, stroked with `stroke` width when given and filled with `fill` grey when given.
struct Rect {
  std::optional<double> stroke;
  std::optional<double> fill;
  double x = 0, y = 0, w = 0, h = 0;
  double stroke_grey = 0;
};

using Item = std::variant<Rgb, Lines, Text, Rect>;

/// One page: items drawn in order (later on top) on a sheet of width × height mm.
struct PageSpec {
  std::vector<Item> items;
  double width = 0, height = 0;
};

struct PdfSpec {
  std::string title;  ///< UTF-8, for the document information
  std::vector<PageSpec> pages;
};

/// Why a spec gives no file.
class PdfError {
 public:
  struct MissingBlob {
    std::size_t index = 0;
    friend bool operator==(const MissingBlob&, const MissingBlob&) = default;
  };
  struct RgbSizeMismatch {
    std::size_t index = 0, actual = 0, expected = 0;
    friend bool operator==(const RgbSizeMismatch&, const RgbSizeMismatch&) = default;
  };
  struct NoPages {
    friend bool operator==(const NoPages&, const NoPages&) = default;
  };
  using Variant = std::variant<MissingBlob, RgbSizeMismatch, NoPages>;

  template <class Alt>
  requires std::is_constructible_v<Variant, Alt> PdfError(Alt alt) : v_(std::move(alt)) {}

  [[nodiscard]] const Variant& variant() const { return v_; }
  /// "pdf: blob {} is missing", "pdf: rgb blob {} has {} bytes, expected {}", "pdf: no pages".
  [[nodiscard]] std::string message() const;

  friend bool operator==(const PdfError&, const PdfError&) = default;

 private:
  Variant v_;
};

/// "MissingBlob", "RgbSizeMismatch" or "NoPages".
[[nodiscard]] std::string_view error_name(const PdfError& e);
[[nodiscard]] inline std::string error_message(const PdfError& e) { return e.message(); }

/// The file of `spec`, with images taken from `blobs` by index. Fails with NoPages for a spec
/// without pages, MissingBlob for an index past the blobs, RgbSizeMismatch when a blob's raw size
/// is not px_w · px_h · 3; checked before anything is built.
[[nodiscard]] std::expected<std::vector<std::uint8_t>, PdfError> build(const PdfSpec& spec,
                                                                       std::span<const Blob> blobs);

/// One indirect object: "{n} 0 obj\n", the dictionary, "\n", for a stream "stream\n", its bytes and
/// "\nendstream\n", then "endobj\n".
[[nodiscard]] std::string obj_body(std::uint64_t number, std::string_view dict,
                                   std::optional<std::string_view> stream = std::nullopt);

/// The content stream text of one page (before compression); `image_names[k]` names the k-th
/// image of the page.
[[nodiscard]] std::string page_content(const PageSpec& page, std::span<const std::string> image_names);

}  // namespace zuv::pdfwrite
