// Binary STL: 80-byte header, little-endian triangle count, 50 bytes per triangle.
#include "mesh_export/stl.hpp"

#include <bit>
#include <cmath>
#include <cstring>

#include "kernel/base/version.hpp"
#include "mesh_export/bytes.hpp"

namespace zuv::mesh_export {

namespace {

static_assert(std::endian::native == std::endian::little || std::endian::native == std::endian::big);

void put_f32(std::vector<std::uint8_t>& out, double v) {
  put_u32(out, std::bit_cast<std::uint32_t>(static_cast<float>(v)));
}

}  // namespace

std::string stl_header_text() { return std::string("Zuv ") + kVersion + " binary STL, millimeters"; }

namespace {

/// |(b − a) × (c − a)|² of the triangle with its corners rounded to 32-bit floats.
double written_area_squared(const double (&c)[9]) {
  double r[9];
  for (int i = 0; i < 9; ++i) r[i] = static_cast<double>(static_cast<float>(c[i]));
  const double e1[3] = {r[3] - r[0], r[4] - r[1], r[5] - r[2]};
  const double e2[3] = {r[6] - r[0], r[7] - r[1], r[8] - r[2]};
  const double n[3] = {e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2], e1[0] * e2[1] - e1[1] * e2[0]};
  return n[0] * n[0] + n[1] * n[1] + n[2] * n[2];
}

/// Whether two of the triangle's corners are the same point once written as 32-bit floats.
bool written_corners_coincide(const double (&c)[9]) {
  const auto same = [&](int a, int b) {
    for (int i = 0; i < 3; ++i) {
      if (static_cast<float>(c[a * 3 + i]) != static_cast<float>(c[b * 3 + i])) return false;
    }
    return true;
  };
  return same(0, 1) || same(1, 2) || same(2, 0);
}

}  // namespace

StlWriter::StlWriter(ByteSink& sink) : sink_(sink) {
  // Triangles are written straight after the header as they are kept; the count goes in last.
  chunk_.reserve(kStlChunkBytes);
  const std::string header = stl_header_text();
  for (std::size_t i = 0; i < 80; ++i) {
    chunk_.push_back(i < header.size() ? static_cast<std::uint8_t>(header[i] & 0x7F) : 0);
  }
  put_u32(chunk_, 0);
}

void StlWriter::add(std::span<const double, 9> triangle) {
  double c[9];
  for (std::size_t i = 0; i < 9; ++i) {
    c[i] = triangle[i] * 1000.0;
    // A corner past what a 32-bit float holds would be written as an infinity.
    if (!std::isfinite(static_cast<float>(c[i]))) all_fit_ = false;
  }
  if (!all_fit_) return;
  const double e1[3] = {c[3] - c[0], c[4] - c[1], c[5] - c[2]};
  const double e2[3] = {c[6] - c[0], c[7] - c[1], c[8] - c[2]};
  const double n[3] = {e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2], e1[0] * e2[1] - e1[1] * e2[0]};
  const double nn = n[0] * n[0] + n[1] * n[1] + n[2] * n[2];
  // Only a triangle that collapses as written (two corners on one 32-bit point) is dropped:
  // its neighbours across the collapsed edge collapse with it and the rest still meet edge to
  // edge. A needle whose three corners stay apart is kept even with no area left, since its
  // edges are the ones its neighbours meet; dropping it would leave a slit along its long
  // side. Nor is there a fixed area limit, which would drop every triangle of a finely faceted
  // sub-millimetre part. NaN-safe: a triangle whose area is not a number is dropped.
  if (!(nn >= 0.0) || written_corners_coincide(c)) return;
  // A needle flattened by the rounding gets the zero normal a reader derives from its corners.
  const double len = written_area_squared(c) > 0.0 ? std::sqrt(nn) : 0.0;
  if (chunk_.size() + 50 > kStlChunkBytes) {
    sink_.append(chunk_);
    chunk_.clear();
  }
  for (int i = 0; i < 3; ++i) put_f32(chunk_, len > 0.0 ? n[i] / len : 0.0);
  for (double v : c) put_f32(chunk_, v);
  chunk_.push_back(0);
  chunk_.push_back(0);
  ++kept_;
}

void StlWriter::finish() && {
  sink_.append(chunk_);
  chunk_ = std::vector<std::uint8_t>();
  std::vector<std::uint8_t> count;
  put_u32(count, kept_);
  sink_.overwrite(80, count);
}

std::vector<std::uint8_t> write_stl(std::span<const double> triangles) {
  VectorSink sink(84 + triangles.size() / 9 * 50);
  StlWriter writer(sink);
  for (std::size_t t = 0; t + 9 <= triangles.size(); t += 9) writer.add(triangles.subspan(t).first<9>());
  std::move(writer).finish();
  return std::move(sink).take();
}

}  // namespace zuv::mesh_export
