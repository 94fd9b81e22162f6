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
/// namespace -> key -> value. A repeated namespace or key keeps its last occurrence.
using AttrDictDto = std::map<std::string, std::map<std::string, JsonValue>>;

// A reference to a node, kept as the file writes it. Reading checks that `kind` is a string and
// that `id` fits 32 bits, but not that the kind is a known one or that the id is in range.
struct NodeRefDto {
  std::string kind;
  std::uint32_t id = 0;
  friend bool operator==(const NodeRefDto&, const NodeRefDto&) = default;
};
/// A component member: a node reference, or (older files) the bare position of an object.
struct MemberDto {
  // Keeps the two written forms apart once `ref` is filled: the member 7 and the member
  // {"kind":"object","id":7} both give the reference {"object", 7} and differ in this flag alone.
  bool bare = false;
  NodeRefDto ref;  // a bare member is {"object", n}
  friend bool operator==(const MemberDto&, const MemberDto&) = default;
};
struct TextureDto {
  std::string asset;
  std::string format;
  // Exactly two numbers; the reader checks their count, not their sign or size.
  std::array<double, 2> world_size{};
  friend bool operator==(const TextureDto&, const TextureDto&) = default;
};
struct MaterialDto {
  std::uint32_t id = 0;
  // Empty both when the key is absent and when it is written as null, here and in the other
  // records with an optional `sid`.
  std::optional<std::uint64_t> sid;
  AttrDictDto attrs;
  std::string name;
  // Four integers, each from 0 to 255; a shorter or longer array is refused.
  std::array<std::uint8_t, 4> color{};
  std::optional<TextureDto> texture;
  friend bool operator==(const MaterialDto&, const MaterialDto&) = default;
};
struct ObjectDto {
  std::uint32_t id = 0;
  std::optional<std::uint64_t> sid;
  AttrDictDto attrs;
  std::string geometry;
  // The keyed form may leave this out, but the positional form has to write at least null in its
  // place.
  std::optional<std::uint32_t> base_material;
  std::optional<std::string> name;
  std::vector<TagPathDto> tags;
  bool hidden = false;
  friend bool operator==(const ObjectDto&, const ObjectDto&) = default;
};
struct GroupDto {
  std::uint32_t id = 0;
  std::optional<std::uint64_t> sid;
  AttrDictDto attrs;
  // Node references only. Unlike a component's members, a bare number is refused here.
  std::vector<NodeRefDto> members;
  std::optional<std::string> name;
  std::vector<TagPathDto> tags;
  bool hidden = false;
  std::optional<std::uint32_t> owner;
  friend bool operator==(const GroupDto&, const GroupDto&) = default;
};
struct ComponentDto {
  std::uint32_t id = 0;
  std::optional<std::uint64_t> sid;
  AttrDictDto attrs;
  // Both member forms may be mixed in one list, since each entry is tried on its own.
  std::vector<MemberDto> members;
  std::optional<std::string> name;
  friend bool operator==(const ComponentDto&, const ComponentDto&) = default;
};
struct InstanceDto {
  std::uint32_t id = 0;
  std::optional<std::uint64_t> sid;
  AttrDictDto attrs;
  std::uint32_t def = 0;
  // Exactly twelve numbers in file order; the reader does not check what transform they make.
  std::array<double, 12> pose{};
  std::optional<std::string> name;
  std::vector<TagPathDto> tags;
  bool hidden = false;
  std::optional<std::uint32_t> owner;
  friend bool operator==(const InstanceDto&, const InstanceDto&) = default;
};
struct SketchVertexDto {
  std::uint32_t id = 0;
  Vec3Dto p{};
  friend bool operator==(const SketchVertexDto&, const SketchVertexDto&) = default;
};
struct SketchEdgeDto {
  std::uint32_t id = 0, from = 0, to = 0;
  std::optional<std::uint32_t> curve;
  friend bool operator==(const SketchEdgeDto&, const SketchEdgeDto&) = default;
};
struct SketchRegionDto {
  std::uint32_t id = 0;
  // Plain lists of numbers: one for the outer boundary and one inner list per hole. Empty lists
  // pass the reader, and no number is looked up in the sketch's other lists.
  std::vector<std::uint32_t> outer;
  std::vector<std::vector<std::uint32_t>> holes;
  friend bool operator==(const SketchRegionDto&, const SketchRegionDto&) = default;
};
struct SketchCurveDto {
  std::uint32_t id = 0;
  Vec3Dto center{};
  double radius = 0;
  std::optional<std::string> kind;
  friend bool operator==(const SketchCurveDto&, const SketchCurveDto&) = default;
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
  friend bool operator==(const SketchDto&, const SketchDto&) = default;
};
struct GuideDto {
  std::uint32_t id = 0;
  std::optional<std::uint64_t> sid;
  AttrDictDto attrs;
  std::string kind;
  Vec3Dto p{};
  // Read without regard to `kind`, so whoever converts a guide has to check whether a direction
  // must be there.
  std::optional<Vec3Dto> dir;
  friend bool operator==(const GuideDto&, const GuideDto&) = default;
};
// The one entry of the manifest's record lists that has neither an `id` nor a `sid` it must carry:
// its path, a list of strings, is the only field it requires.
struct TagDto {
  TagPathDto path;
  std::optional<std::uint64_t> sid;
  AttrDictDto attrs;
  bool hidden = false;
  friend bool operator==(const TagDto&, const TagDto&) = default;
};
struct AnchorDto {
  // Empty for an anchor that names no node. In the positional form the null must still be written,
  // because `p` comes after it.
  std::optional<NodeRefDto> node;
  Vec3Dto p{};
  friend bool operator==(const AnchorDto&, const AnchorDto&) = default;
};
struct CapturedCurveDto {
  Vec3Dto center{};
  double radius = 0;
  PlaneDto plane{};
  friend bool operator==(const CapturedCurveDto&, const CapturedCurveDto&) = default;
};
// One record for all annotation kinds, with the fields of each side by side. Reading does not
// compare `kind` with the optional fields that are filled, so the combination has to be checked
// before a value is used.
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
  friend bool operator==(const AnnotationDto&, const AnnotationDto&) = default;
};
struct CameraDto {
  std::string projection;
  double fov_deg = 0;
  Vec3Dto eye{}, target{}, up{};
  friend bool operator==(const CameraDto&, const CameraDto&) = default;
};
struct AxesFrameDto {
  Vec3Dto origin{}, x{}, y{};
  friend bool operator==(const AxesFrameDto&, const AxesFrameDto&) = default;
};
struct SectionPlaneDto {
  Vec3Dto origin{}, normal{};
  bool active = false;
  friend bool operator==(const SectionPlaneDto&, const SectionPlaneDto&) = default;
};
struct DisplayDto {
  bool grid = false, axes = false, guides = false;
  friend bool operator==(const DisplayDto&, const DisplayDto&) = default;
};
/// A scene's section state as written: key absent, `null`, or a plane.
enum class SectionStateDto : std::uint8_t { Absent, Null, Plane };
struct SceneDto {
  // Required here, while the other records may lack it.
  std::uint64_t sid = 0;
  std::string name;
  std::string description;
  std::optional<CameraDto> camera;
  // Absent or null leaves this empty, while [] gives a list with no entries. The two stay
  // distinct, as they do for `hidden_tags`.
  std::optional<std::vector<std::uint64_t>> hidden_nodes;
  std::optional<std::vector<std::uint64_t>> hidden_tags;
  SectionStateDto section_state = SectionStateDto::Absent;
  // Filled only when `section_state` is `Plane`; otherwise it keeps its zero defaults and must not
  // be taken for a real plane.
  SectionPlaneDto section;
  std::optional<DisplayDto> display;
  friend bool operator==(const SceneDto&, const SceneDto&) = default;
};
// The whole file as records, before any reference is resolved. Optional fields left out of the
// text keep the defaults given here, so changing a default changes how files without that key are
// read.
struct Manifest {
  // Any 32-bit value is accepted at this stage; comparing it with `kFormatVersion` is not part of
  // reading the records.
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
  friend bool operator==(const Manifest&, const Manifest&) = default;
};

/// Reads the parsed manifest text into records by the keyed or positional form. The error is
/// the reader's message with its position (" at line L column C"); `text` is the source of
/// `root`, used for positions.
[[nodiscard]] std::expected<Manifest, std::string> read_manifest(const JsonValue& root, std::string_view text);

/// Parses the manifest text and reads it: the result and the error of `parse_json_strict` then
/// `read_manifest` (a fault of the JSON text first), reading each record as it is parsed instead
/// of building the text's whole tree first.
[[nodiscard]] std::expected<Manifest, std::string> read_manifest_text(std::string_view text);

}  // namespace zuv::kernel
