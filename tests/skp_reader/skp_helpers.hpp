// Byte builders for hand-made .skp fragments, and access to the real SketchUp 2017 sample files.
#pragma once

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace zuv::tarvik::testing {

/// Little-endian byte writer.
struct Bytes {
  std::vector<std::uint8_t> b;

  Bytes& u8(std::uint8_t v) {
    b.push_back(v);
    return *this;
  }
  Bytes& u16(std::uint16_t v) { return u8(v & 0xFF).u8(v >> 8); }
  Bytes& u32(std::uint32_t v) { return u16(v & 0xFFFF).u16(v >> 16); }
  Bytes& f64(double v) {
    const auto u = std::bit_cast<std::uint64_t>(v);
    return u32(static_cast<std::uint32_t>(u)).u32(static_cast<std::uint32_t>(u >> 32));
  }
  Bytes& raw(std::string_view s) {
    b.insert(b.end(), s.begin(), s.end());
    return *this;
  }
  Bytes& zeros(std::size_t n) {
    b.insert(b.end(), n, 0);
    return *this;
  }
  /// An MFC string record of ASCII text (one-byte length).
  Bytes& str(std::string_view s) {
    u8(0xFF).u8(0xFE).u8(0xFF).u8(static_cast<std::uint8_t>(s.size()));
    for (char c : s) u16(static_cast<unsigned char>(c));
    return *this;
  }
  /// A new-class tag with schema and name.
  Bytes& new_class(std::string_view name, std::uint16_t schema) {
    return u16(0xFFFF).u16(schema).u16(static_cast<std::uint16_t>(name.size())).raw(name);
  }
  Bytes& append(const Bytes& o) {
    b.insert(b.end(), o.b.begin(), o.b.end());
    return *this;
  }
  std::size_t size() const { return b.size(); }
};

/// The folder of the SketchUp 2017 sample files, kept in the repository beside this header.
inline std::filesystem::path fixtures_dir() {
  const char* src = std::getenv("ZUV_SOURCE_DIR");
  const std::filesystem::path root =
      src ? src : std::filesystem::path(__FILE__).parent_path().parent_path().parent_path();
  return root / "tests" / "skp_reader" / "samples-2017";
}

/// The bytes of a sample file. A missing file throws, which fails the test that asked for it with
/// the file's name, instead of letting it go on with no bytes.
inline std::vector<std::uint8_t> fixture(const std::string& name) {
  const auto path = fixtures_dir() / name;
  std::ifstream f(path, std::ios::binary);
  if (!f.good()) throw std::runtime_error("missing sample file " + path.string());
  return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

inline const std::vector<std::string>& fixture_names() {
  static const std::vector<std::string> names = {"default_materials.skp", "deleted.skp",      "empty.skp",
                                                 "face_with_holes.skp",   "small_square.skp", "small_square_window.skp",
                                                 "ugly_workplane.skp",    "window_group.skp"};
  return names;
}

}  // namespace zuv::tarvik::testing
