// Plain records of a parsed .skp model: definitions, placements, layers, materials, images,
// attributes and guides. Built once by one parse, then only read.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace zuv::tarvik {

struct Definition {
  /// Archive index of the CComponentDefinition object (absent from the fallback parse).
  std::optional<std::uint32_t> slot;
  std::string name;
  std::string guid;  // 32 lower-case hexadecimal digits
};

/// One component instance or group.
struct Instance {
  std::optional<std::string> definition_name;
  std::optional<std::string> name;
  /// File offset of the first of the 13 transform values.
  std::size_t transform_at = 0;
  /// Transform values 10–12 in metres, rounded to 5 decimals.
  std::array<double, 3> origin{};
  /// The 13 values as stored (a 3×3 block, a translation in inches, a scale).
  std::array<double, 13> transform{};
  std::optional<std::uint16_t> material, layer;
  /// Archive index of the definition the placement refers to.
  std::uint32_t definition = 0;
  std::optional<bool> is_group, flag2;
};

struct Layer {
  std::string name;
  std::array<std::uint8_t, 4> colour{};  // file order
  bool visible = true;
};

struct Texture {
  /// Width and height in inches, rounded to 3 decimals.
  std::optional<std::pair<double, double>> size;
  std::optional<std::string> file_name;
  /// The embedded image (PNG or JPEG) when the file holds it.
  std::optional<std::vector<std::uint8_t>> bytes;
};

struct Material {
  std::string name;
  /// The four colour bytes as stored (red, green, blue, alpha).
  std::optional<std::array<std::uint8_t, 4>> colour;
  double opacity = 1.0;
  std::optional<Texture> texture;
};

struct Image {
  std::string extension;  // "png" or "jpg"
  std::size_t size = 0;
};

struct Attribute {
  std::string name;
  std::variant<std::int32_t, double, bool> value;
};

/// A construction line.
struct Guide {
  std::array<double, 3> point{};  // metres
  std::array<double, 3> direction{};
};

}  // namespace zuv::tarvik
