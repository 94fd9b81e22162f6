// The COLLADA 1.4.1 document model: the parts of a .dae file the importer reads, as plain values
// built from the XML element tree in one pass.
//
// Only what the import uses is kept: the asset's unit and up axis, mesh geometries, library
// nodes, visual scenes, common-profile effects, materials, images and the scene's visual-scene
// instance. Library elements keep document order within their kind. Every text is valid UTF-8
// (invalid sequences become U+FFFD), so names can travel into JSON unchecked. References are kept
// as written ("#id"); resolving them is the importer's business.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace zuv::dae_import::doc {

/// Deepest nesting of nodes the model accepts; deeper trees are refused rather than walked on the
/// call stack.
inline constexpr std::size_t kMaxNodeDepth = 512;

/// Index values at or above this are stored as it: no position or coordinate list reaches it.
inline constexpr std::uint32_t kIndexCeiling = 0xFFFFFFFFu;

struct Accessor {
  std::uint64_t count = 0;
  std::uint64_t offset = 0;
  std::uint64_t stride = 1;
};

struct Source {
  std::string id;
  std::optional<std::vector<float>> floats;  ///< the float array; none for other arrays
  std::optional<Accessor> accessor;          ///< of the common technique
};

struct Input {
  std::string semantic;
  std::string source;        ///< reference as written
  std::uint32_t offset = 0;  ///< 0 for the unshared inputs of a vertices element
};

enum class PrimitiveKind { Triangles, Polylist, Polygons, Other };

/// One polygon of a polygons element: its outer index array and its hole arrays.
struct PolygonIndices {
  std::vector<std::uint32_t> outer;
  std::vector<std::vector<std::uint32_t>> holes;
};

struct Primitive {
  PrimitiveKind kind = PrimitiveKind::Other;
  std::string material;  ///< the symbol; empty when none
  std::uint64_t count = 0;
  std::vector<Input> inputs;
  std::optional<std::vector<std::uint32_t>> indices;  ///< the p array of triangles and polylists
  std::vector<std::uint64_t> vcount;                  ///< polylists
  std::vector<PolygonIndices> polygons;               ///< polygons, one per p or ph element
};

struct Mesh {
  std::vector<Source> sources;
  std::optional<std::vector<Input>> vertices;  ///< the vertices element's inputs
  std::vector<Primitive> primitives;
};

struct Geometry {
  std::optional<std::string> id;
  std::optional<Mesh> mesh;  ///< a plain mesh; none for convex meshes and splines
};

enum class TransformKind { Matrix, Rotate, Scale, Translate, Identity };

/// One transform element; `values` holds 16, 4 or 3 numbers by kind (none for Identity).
struct TransformElement {
  TransformKind kind = TransformKind::Identity;
  std::vector<float> values;
};

struct InstanceMaterial {
  std::string symbol;
  std::string target;
};

struct InstanceGeometry {
  std::string url;
  std::vector<InstanceMaterial> materials;  ///< of the common technique of its material binding
};

struct Node {
  std::optional<std::string> id;
  std::optional<std::string> name;
  std::vector<TransformElement> transforms;  ///< document order
  std::vector<InstanceGeometry> geometries;
  std::vector<std::string> node_instances;  ///< references as written
  std::vector<Node> children;
};

struct VisualScene {
  std::optional<std::string> id;
  std::vector<Node> nodes;
};

/// A colour parameter: a colour, a reference to a parameter, or a texture naming a sampler.
struct ParamRef {
  std::string ref;
};
struct TextureRef {
  std::string sampler;
};
using Color = std::array<float, 4>;
using ColorParam = std::variant<Color, ParamRef, TextureRef>;
using FloatParam = std::variant<float, ParamRef>;

enum class ShaderKind { Constant, Lambert, Phong, Blinn };

struct Shader {
  ShaderKind kind = ShaderKind::Constant;
  std::optional<ColorParam> diffuse;  ///< never set for constant shaders
  std::optional<ColorParam> transparent;
  std::optional<FloatParam> transparency;
};

struct Surface {
  std::optional<std::string> init_from;  ///< an image id
};
struct Sampler {
  std::string source;  ///< the sid of a surface parameter, or an image id
};
struct OtherParam {};

struct NewParam {
  std::string sid;
  std::variant<Surface, Sampler, OtherParam> value;
};

/// The first common profile of an effect.
struct Profile {
  std::vector<NewParam> params;            ///< the profile's own
  std::vector<NewParam> technique_params;  ///< declared in its technique
  std::optional<Shader> shader;            ///< the technique's first shader
};

struct Effect {
  std::optional<std::string> id;
  std::optional<Profile> profile;
};

struct Material {
  std::optional<std::string> id;
  std::optional<std::string> name;
  std::string effect;  ///< the effect instance's reference as written
};

struct EmbeddedImage {};
struct Image {
  std::optional<std::string> id;
  std::variant<std::string, EmbeddedImage> source;  ///< a file reference, or data in the file
};

struct Document {
  float unit = 1.0f;  ///< metres per unit
  std::optional<std::string> up_axis;
  std::vector<Geometry> geometries;
  std::vector<Node> library_nodes;  ///< top-level nodes of every nodes library
  std::vector<VisualScene> visual_scenes;
  std::vector<Effect> effects;
  std::vector<Material> materials;
  std::vector<Image> images;
  std::optional<std::string> scene;  ///< the scene's visual-scene instance, as written
};

/// Reads the bytes as XML and the element tree as a COLLADA 1.4.1 document. The error is the
/// diagnostic text: the XML reader's description, or "Expected COLLADA root node",
/// "Unsupported COLLADA version", "expected <asset>" and the model's other complaints (numbers
/// that do not read, transform elements of the wrong size, nodes nested too deep), each followed
/// by the line and column where it was found.
[[nodiscard]] std::expected<Document, std::string> read(std::span<const std::uint8_t> bytes);

/// The id a local reference names: the text after a leading "#"; none for any other form.
[[nodiscard]] std::optional<std::string_view> local_ref(std::string_view ref);

}  // namespace zuv::dae_import::doc
