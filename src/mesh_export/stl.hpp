// Binary STL writer (millimetres).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "mesh_export/sink.hpp"

namespace zuv::mesh_export {

/// The 80-byte header: "Zuv 1.0.0 binary STL, millimeters", each byte masked to 7 bits, zero padded.
std::string stl_header_text();

/// Binary STL of `triangles` (nine coordinates each, metres): coordinates are scaled to
/// millimetres; a triangle two of whose corners are one point as written (32-bit floats) is
/// dropped, and so is one whose area is not a number. The others are kept, so triangles that
/// meet edge to edge still do in the file; each gets the unit normal of (b − a) × (c − a), or a
/// zero normal when that product is zero.
std::vector<std::uint8_t> write_stl(std::span<const double> triangles);

/// `write_stl` fed one triangle at a time into `sink`: `add` keeps or drops each as `write_stl`
/// does, and the file goes to the sink in pieces of at most `kStlChunkBytes` as it fills, so
/// only one piece is held; `finish` hands over the rest and then the triangle count, which
/// overwrites its four bytes after the header.
class StlWriter {
 public:
  static constexpr std::size_t kStlChunkBytes = std::size_t{1} << 18;

  explicit StlWriter(ByteSink& sink);
  /// A triangle with a corner whose millimetres a 32-bit float cannot hold is not written; it
  /// marks the file as one the format cannot hold (`all_fit`).
  void add(std::span<const double, 9> triangle);
  void finish() &&;
  /// Whether every corner given fitted a 32-bit float in millimetres.
  [[nodiscard]] bool all_fit() const { return all_fit_; }

 private:
  ByteSink& sink_;
  std::vector<std::uint8_t> chunk_;
  std::uint32_t kept_ = 0;
  bool all_fit_ = true;
};

/// The largest coordinate, in metres, that an STL file holds: a 32-bit float of millimetres.
inline constexpr double kStlMaxCoordinate = 3.4028234663852886e38 / 1000.0;

}  // namespace zuv::mesh_export
