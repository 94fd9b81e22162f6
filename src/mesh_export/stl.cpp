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

}  // namespace

std::vector<std::uint8_t> write_stl(std::span<const double> triangles) {
  struct Kept {
    double n[3];
    double c[9];
  };
  std::vector<Kept> kept;
  kept.reserve(triangles.size() / 9);
  for (std::size_t t = 0; t + 9 <= triangles.size(); t += 9) {
    Kept k;
    for (int i = 0; i < 9; ++i) k.c[i] = triangles[t + static_cast<std::size_t>(i)] * 1000.0;
    const double e1[3] = {k.c[3] - k.c[0], k.c[4] - k.c[1], k.c[5] - k.c[2]};
    const double e2[3] = {k.c[6] - k.c[0], k.c[7] - k.c[1], k.c[8] - k.c[2]};
    const double n[3] = {e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2], e1[0] * e2[1] - e1[1] * e2[0]};
    const double nn = n[0] * n[0] + n[1] * n[1] + n[2] * n[2];
    // A triangle is dropped when it has no area as written (its corners rounded to 32-bit
    // floats), not below a fixed area: that would drop every triangle of a finely faceted
    // sub-millimetre part and leave holes in a closed mesh. NaN-safe: a triangle whose area is
    // not a number is dropped too.
    if (!(nn > 0.0) || !(written_area_squared(k.c) > 0.0)) continue;
    const double len = std::sqrt(nn);
    for (int i = 0; i < 3; ++i) k.n[i] = n[i] / len;
    kept.push_back(k);
  }
  std::vector<std::uint8_t> out;
  out.reserve(84 + kept.size() * 50);
  const std::string header = stl_header_text();
  for (std::size_t i = 0; i < 80; ++i) {
    out.push_back(i < header.size() ? static_cast<std::uint8_t>(header[i] & 0x7F) : 0);
  }
  put_u32(out, static_cast<std::uint32_t>(kept.size()));
  for (const Kept& k : kept) {
    for (double v : k.n) put_f32(out, v);
    for (double v : k.c) put_f32(out, v);
    out.push_back(0);
    out.push_back(0);
  }
  return out;
}

}  // namespace zuv::mesh_export
