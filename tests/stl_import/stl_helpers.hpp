// STL byte builders for the importer tests.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "kernel/geom/math.hpp"

namespace zuv::stl_import::testing {

using Tri = std::array<kernel::Point3, 3>;

/// A binary STL of the triangles, declaring `declared` records (default: their count).
inline std::vector<std::uint8_t> binary_stl(const std::vector<Tri>& tris, std::int64_t declared = -1,
                                            const std::string& header = "test") {
  // 80 header bytes and a 4-byte count, so the records start at offset 84.
  std::vector<std::uint8_t> out(84, 0);
  // At most 80 bytes are copied, so a long header cannot run into the count.
  std::memcpy(out.data(), header.data(), std::min<std::size_t>(header.size(), 80));
  const auto n = static_cast<std::uint32_t>(declared < 0 ? static_cast<std::int64_t>(tris.size()) : declared);
  // Shifting writes the lowest byte first on any host, as STL requires.
  for (int i = 0; i < 4; ++i) out[80 + i] = static_cast<std::uint8_t>(n >> (8 * i));
  auto put = [&](float f) {
    std::uint32_t b;
    std::memcpy(&b, &f, 4);
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(b >> (8 * i)));
  };
  for (const Tri& t : tris) {
    // The normal is left zero; with nine coordinates and the two bytes at the end, a record is 12
    // × 4 + 2 = 50 bytes.
    for (int i = 0; i < 3; ++i) put(0.0f);
    for (const auto& p : t) {
      put(static_cast<float>(p.x));
      put(static_cast<float>(p.y));
      put(static_cast<float>(p.z));
    }
    out.push_back(0);
    out.push_back(0);
  }
  return out;
}

/// An ASCII STL of the triangles.
inline std::string ascii_stl(const std::vector<Tri>& tris) {
  std::string s = "solid t\n";
  for (const Tri& t : tris) {
    s += "facet normal 0 0 0\nouter loop\n";
    // `std::to_string` prints six decimals, so finer detail is lost in the text form.
    for (const auto& p : t)
      s += "vertex " + std::to_string(p.x) + " " + std::to_string(p.y) + " " + std::to_string(p.z) + "\n";
    s += "endloop\nendfacet\n";
  }
  return s + "endsolid t\n";
}

inline std::vector<std::uint8_t> bytes_of(const std::string& s) { return {s.begin(), s.end()}; }

/// The twelve outward triangles of the box [lo, hi].
inline std::vector<Tri> box(const kernel::Point3& lo, const kernel::Point3& hi, bool inward = false) {
  // Bits 0, 1 and 2 of the index pick hi over lo for x, y and z: corner 3 is (hi.x, hi.y, lo.z).
  auto c = [&](int i) { return kernel::Point3{(i & 1) ? hi.x : lo.x, (i & 2) ? hi.y : lo.y, (i & 4) ? hi.z : lo.z}; };
  // Corners run counter-clockwise seen from outside; 0, 2, 3, 1 gives a normal along -z.
  // Reordering a row would flip or twist that side.
  const int quads[6][4] = {{0, 2, 3, 1}, {4, 5, 7, 6}, {0, 1, 5, 4}, {2, 6, 7, 3}, {0, 4, 6, 2}, {1, 3, 7, 5}};
  std::vector<Tri> out;
  for (const auto& q : quads) {
    // Both triangles share the diagonal q[0] to q[2] and keep the quad's winding.
    out.push_back({c(q[0]), c(q[1]), c(q[2])});
    out.push_back({c(q[0]), c(q[2]), c(q[3])});
  }
  if (inward)
    for (Tri& t : out) std::swap(t[1], t[2]);
  return out;
}

// Argument-dependent lookup does not search this namespace for vectors of `Tri`, so callers need
// its using-directive. `a` is a copy, so the left operand stays unchanged.
inline std::vector<Tri> operator+(std::vector<Tri> a, const std::vector<Tri>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

}  // namespace zuv::stl_import::testing
