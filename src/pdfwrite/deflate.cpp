// zlib streams for PDF streams.
#include "pdfwrite/deflate.hpp"

#include <algorithm>
#include <array>

#include <zlib.h>

#include "kernel/base/error.hpp"

namespace zuv::pdfwrite {

struct BlobDeflater::State {
  z_stream z{};
  Blob blob;
  bool done = false;

  /// Runs deflate over the pending input with `flush`, growing the output in fixed steps.
  void pump(int flush) {
    std::array<Bytef, 1 << 16> chunk;
    for (;;) {
      z.next_out = chunk.data();
      z.avail_out = static_cast<uInt>(chunk.size());
      const int rc = ::deflate(&z, flush);
      ZUV_INVARIANT(rc == Z_OK || rc == Z_STREAM_END || rc == Z_BUF_ERROR, "deflate failed on a valid stream");
      blob.deflated.insert(blob.deflated.end(), chunk.data(), chunk.data() + (chunk.size() - z.avail_out));
      // A full output chunk may leave more output pending; a partly filled one means all is out.
      if (flush == Z_FINISH ? rc == Z_STREAM_END : z.avail_out != 0) return;
    }
  }
};

BlobDeflater::BlobDeflater() : state_(std::make_unique<State>()) {
  ZUV_INVARIANT(deflateInit(&state_->z, kDeflateLevel) == Z_OK, "zlib could not start a stream");
}

BlobDeflater::~BlobDeflater() {
  if (state_) deflateEnd(&state_->z);
}

void BlobDeflater::append(std::span<const std::uint8_t> piece) {
  ZUV_INVARIANT(!state_->done, "a finished blob deflater was fed");
  state_->blob.raw_size += piece.size();
  // zlib counts input in uInt; long pieces go in slices.
  constexpr std::size_t kSlice = std::size_t{1} << 30;
  for (std::size_t at = 0; at < piece.size(); at += kSlice) {
    const std::size_t n = std::min(kSlice, piece.size() - at);
    state_->z.next_in = const_cast<Bytef*>(piece.data() + at);
    state_->z.avail_in = static_cast<uInt>(n);
    state_->pump(Z_NO_FLUSH);
  }
}

Blob BlobDeflater::finish() {
  ZUV_INVARIANT(!state_->done, "a blob deflater was finished twice");
  state_->z.next_in = nullptr;
  state_->z.avail_in = 0;
  state_->pump(Z_FINISH);
  state_->done = true;
  Blob out = std::move(state_->blob);
  out.deflated.shrink_to_fit();
  return out;
}

Blob deflate_blob(std::span<const std::uint8_t> raw) {
  BlobDeflater d;
  d.append(raw);
  return d.finish();
}

std::vector<std::uint8_t> deflate(std::span<const std::uint8_t> raw) { return deflate_blob(raw).deflated; }

}  // namespace zuv::pdfwrite
