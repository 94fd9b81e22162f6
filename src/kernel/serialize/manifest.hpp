// Manifest records of .zuv files as read from "manifest.json": plain data, no model types.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kernel/base/json_strict.hpp"

namespace zuv::kernel {

using TagPathDto = std::vector<std::string>;
using Vec3Dto = std::array<double, 3>;
using PlaneDto = std::array<double, 4>;
/// namespace -> key -> value; values point into the parsed JSON tree, which must outlive them.
/// A repeated namespace or key keeps its last occurrence.
using AttrDictDto = std::map<std::string, std::map<std::string, const JsonValue*>>;

struct NodeRefDto {
  std::string kind;
  std::uint32_t id = 0;
};
/// A component member: a node reference, or (older files) the bare position of an object.
struct MemberDto {
  bool bare = false;
  NodeRefDto ref;  // a bare member is {"object", n}
};
struct TextureDto {
  std::string asset;
  std::string format;
  std::array<double, 2> world_size{};
};
struct MaterialDto {
  std::uint32_t id = 0;
  std::optional<std::uint64_t> sid;
  AttrDictDto attrs;
  std::string name;
  std::array<std::uint8_t, 4> color{};
  std::optional<TextureDto> texture;
};
struct ObjectDto {
  std::uint32_t id = 0;
  std::optional<std::uint64_t> sid;
  AttrDictDto attrs;
  std::string geometry;
  std::optional<std::uint32_t> base_material;
  std::optional<std::string> name;
  std::vector<TagPathDto> tags;
  bool hidden = false;
};
struct GroupDto {
  std::uint32_t id = 0;
  std::optional<std::uint64_t> sid;
  AttrDictDto attrs;
  std::vector<NodeRefDto> members;
  std::optional<std::string> name;
  std::vector<TagPathDto> tags;
  bool hidden = false;
  std::optional<std::uint32_t> owner;
};
struct ComponentDto {
  std::uint32_t id = 0;
  std::optional<std::uint64_t> sid;
  AttrDictDto attrs;
  std::vector<MemberDto> members;
  std::optional<std::string> name;
};
struct InstanceDto {
  std::uint32_t id = 0;
  std::optional<std::uint64_t> sid;
  AttrDictDto attrs;
  std::uint32_t def = 0;
  std::array<double, 12> pose{};
  std::optional<std::string> name;
  std::vector<TagPathDto> tags;
  bool hidden = false;
  std::optional<std::uint32_t> owner;
};
struct SketchVertexDto {
  std::uint32_t id = 0;
  Vec3Dto p{};
};
struct SketchEdgeDto {
  std::uint32_t id = 0, from = 0, to = 0;
  std::optional<std::uint32_t> curve;
};
struct SketchRegionDto {
  std::uint32_t id = 0;
  std::vector<std::uint32_t> outer;
  std::vector<std::vector<std::uint32_t>> holes;
};
struct SketchCurveDto {
  std::uint32_t id = 0;
  Vec3Dto center{};
  double radius = 0;
  std::optional<std::string> kind;
};
struct SketchDto {
  std::uint32_t id = 0;
  std::optional<std::uint64_t> sid;
  AttrDictDto attrs;
  PlaneDto plane{};
  std::vector<SketchVertexDto> vertices;
  std::vector<SketchEdgeDto> edges;
  std::vector<SketchRegionDto> regions;
  std::vector<SketchCurveDto> curves;
  std::optional<std::uint32_t> owner;
};
struct GuideDto {
  std::uint32_t id = 0;
  std::optional<std::uint64_t> sid;
  AttrDictDto attrs;
  std::string kind;
  Vec3Dto p{};
  std::optional<Vec3Dto> dir;
};
struct TagDto {
  TagPathDto path;
  std::optional<std::uint64_t> sid;
  AttrDictDto attrs;
  bool hidden = false;
};
struct AnchorDto {
  std::optional<NodeRefDto> node;
  Vec3Dto p{};
};
struct CapturedCurveDto {
  Vec3Dto center{};
  double radius = 0;
  PlaneDto plane{};
};
struct AnnotationDto {
  std::uint32_t id = 0;
  std::string kind;
  AnchorDto a;
  std::optional<AnchorDto> b;
  std::optional<Vec3Dto> offset;
  std::optional<PlaneDto> plane;
  std::optional<std::string> radial_kind;
  std::optional<CapturedCurveDto> curve;
  std::optional<Vec3Dto> leader_dir;
  std::optional<std::string> text;
  std::optional<std::string> text_override;
  bool detached = false;
};
struct CameraDto {
  std::string projection;
  double fov_deg = 0;
  Vec3Dto eye{}, target{}, up{};
};
struct AxesFrameDto {
  Vec3Dto origin{}, x{}, y{};
};
struct SectionPlaneDto {
  Vec3Dto origin{}, normal{};
  bool active = false;
};
struct DisplayDto {
  bool grid = false, axes = false, guides = false;
};
/// A scene's section state as written: key absent, `null`, or a plane.
enum class SectionStateDto : std::uint8_t { Absent, Null, Plane };
struct SceneDto {
  std::uint64_t sid = 0;
  std::string name;
  std::string description;
  std::optional<CameraDto> camera;
  std::optional<std::vector<std::uint64_t>> hidden_nodes;
  std::optional<std::vector<std::uint64_t>> hidden_tags;
  SectionStateDto section_state = SectionStateDto::Absent;
  SectionPlaneDto section;
  std::optional<DisplayDto> display;
};
struct Manifest {
  std::uint32_t format_version = 0;
  std::uint32_t geometry_version = 0;
  std::string app;
  std::string app_version;
  std::vector<MaterialDto> materials;
  std::vector<ObjectDto> objects;
  std::vector<GroupDto> groups;
  std::vector<ComponentDto> components;
  std::vector<InstanceDto> instances;
  std::vector<SketchDto> sketches;
  std::vector<NodeRefDto> roots;
  std::vector<std::array<std::uint32_t, 2>> consumed;
  std::vector<GuideDto> guides;
  std::vector<TagDto> tags;
  std::optional<CameraDto> camera;
  std::optional<AxesFrameDto> axes;
  std::vector<AnnotationDto> annotations;
  AttrDictDto attrs;
  std::optional<SectionPlaneDto> section_plane;
  std::vector<SceneDto> scenes;
};

/// Reads the parsed manifest text into records by the keyed or positional form. The error is
/// the reader's message with its position (" at line L column C"); `text` is the source of
/// `root`, used for positions. Attribute values in the result point into `root`.
[[nodiscard]] std::expected<Manifest, std::string> read_manifest(const JsonValue& root, std::string_view text);

}  // namespace zuv::kernel
