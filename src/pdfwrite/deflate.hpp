// zlib streams (RFC 1950) for PDF streams: one-shot for page contents, incremental for images,
// so a picture is compressed while it is made and its raw samples never have to exist at once.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace zuv::pdfwrite {

/// The compression level of page contents and pictures; with a fixed level the same input always
/// gives the same bytes.
inline constexpr int kDeflateLevel = 6;

/// The samples of one image, already deflated. `raw_size` is the length of the samples before
/// compression (what the image's pixel size is checked against).
struct Blob {
  std::vector<std::uint8_t> deflated;
  std::size_t raw_size = 0;
};

/// The zlib stream of `raw` at `kDeflateLevel`.
[[nodiscard]] std::vector<std::uint8_t> deflate(std::span<const std::uint8_t> raw);

/// A blob of `raw` in one step.
[[nodiscard]] Blob deflate_blob(std::span<const std::uint8_t> raw);

/// Builds a blob from pieces handed over in order; holds only the compressed output and zlib's
/// window. It gives the same bytes as `deflate_blob` of the concatenated pieces.
class BlobDeflater {
 public:
  BlobDeflater();
  ~BlobDeflater();
  BlobDeflater(const BlobDeflater&) = delete;
  BlobDeflater& operator=(const BlobDeflater&) = delete;

  /// Compresses the next piece of the samples.
  void append(std::span<const std::uint8_t> piece);
  /// Ends the stream and hands over the blob; the deflater is spent afterwards.
  [[nodiscard]] Blob finish();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace zuv::pdfwrite
