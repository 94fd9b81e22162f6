// The SketchUp classes the readers know, as the records their object bodies become.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "skp_reader/child.hpp"

namespace zuv::tarvik::carchive {
class CArchive;
}

namespace zuv::tarvik::entity {

using carchive::Child;

struct Vertex {
  std::array<double, 3> position{};  // inches
  std::uint32_t pid = 0;
};
struct Edge {
  Child start, end, third;
  std::uint32_t pid = 0;
  std::uint16_t layer = 0;
  bool flag2 = false;
  std::uint8_t flag5 = 0, flag6 = 0;
};
struct Face {
  std::vector<Child> loops;
  std::array<double, 4> plane{};  // a, b, c, d
  std::uint32_t pid = 0;
  Child attrs;
  std::uint16_t material = 0, back_material = 0, layer = 0;
  bool flag2 = false;
};
struct Loop {
  std::vector<Child> edge_uses;
};
struct EdgeUse {
  Child edge;
  std::uint8_t byte = 0;
  Child other;
};
struct ArcCurve {
  std::array<double, 14> values{};
  std::uint32_t pid = 0;
};
struct DimensionLinear {
  std::uint32_t pid = 0;
};
struct Text {
  std::string text;
  std::uint32_t pid = 0;
};
struct SkFont {
  std::string name;
};
/// A CComponentInstance or a CGroup.
struct Instance {
  /// Archive index of the definition reference; 0 for a null reference.
  std::uint32_t definition = 0;
  std::array<double, 13> transform{};
  /// File offset of the first transform value.
  std::size_t transform_at = 0;
  std::string name;
  std::uint32_t pid = 0;
  Child attrs;
  std::uint16_t material = 0, layer = 0;
  bool flag2 = false;
  bool is_group = false;
};
struct SectionPlane {
  std::array<double, 4> plane{};
  std::uint32_t pid = 0;
};
struct ConstructionPoint {
  std::array<double, 3> position{};
  std::uint32_t pid = 0;
};
struct ConstructionLine {
  std::array<double, 8> values{};
  std::uint32_t pid = 0;
};
struct Image {
  std::uint32_t pid = 0;
};
struct VersionMap {
  std::vector<std::pair<std::string, std::uint32_t>> entries;
};
struct Layer {
  std::string name;
  std::uint32_t pid = 0;
  std::array<std::uint8_t, 4> colour{};
  bool hidden = false;
};
struct ComponentDefinition {
  std::string name, description;
  std::string guid;  // 32 lower-case hexadecimal digits
  std::vector<Child> entities;
  std::uint32_t number = 0;        // the stored definition number minus one
  std::uint32_t entity_count = 0;  // as declared
  std::uint32_t pid = 0;
  std::uint32_t value = 0;
};
struct Thumbnail {
  Child camera, image;
};
struct Camera {
  std::string name;
};
struct Dib {
  std::size_t data_offset = 0, data_len = 0;
  std::uint32_t k = 0;
};
struct AttributeContainer {
  std::vector<Child> children;
};
struct AttributeNamed {
  std::string name;
  std::size_t entry_count = 0;
};
struct FaceTextureCoords {
  std::vector<double> values;  // 24, in file order
  std::vector<std::array<double, 4>> front_pins, back_pins;
  std::array<std::uint32_t, 2> tail{};
  std::uint32_t pid = 0;
};
struct Curve {
  std::uint32_t pid = 0;
  std::uint32_t value = 0;
};
struct Relationship {
  std::string guid, first, second;
  std::uint32_t pid = 0;
  std::uint32_t value = 0;
};
/// Stands in for an object whose body is being read or could not be read.
struct Placeholder {
  std::string class_name;
};

/// One object body. The alternatives keep their fixed order.
using Entity =
    std::variant<Vertex, Edge, Face, Loop, EdgeUse, ArcCurve, DimensionLinear, Text, SkFont, Instance, SectionPlane,
                 ConstructionPoint, ConstructionLine, Image, VersionMap, Layer, ComponentDefinition, Thumbnail, Camera,
                 Dib, AttributeContainer, AttributeNamed, FaceTextureCoords, Curve, Relationship, Placeholder>;

/// The class text of an entity: "CGroup" or "CComponentInstance" for instances, the stored name
/// for a placeholder.
std::string_view class_name(const Entity& e);

/// Reads the body of one object of class `cls` at the archive's cursor. Returns the entity, or
/// nullopt when no reader accepts the class (unknown class or a version other than the one the
/// reader knows), or the reader's stall.
[[nodiscard]] std::expected<std::optional<Entity>, carchive::Stall> read_body(carchive::CArchive& ar,
                                                                              std::string_view cls);

/// Bytes as two lower-case hexadecimal digits each, concatenated.
std::string hex_text(const std::uint8_t* bytes, std::size_t n);

}  // namespace zuv::tarvik::entity
