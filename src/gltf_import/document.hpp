// The glTF 2.0 document model: the parts of a glTF JSON document the importer reads, the
// parser that fills it, and the complete validation that reports each problem with its path.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zuv::gltf_import::doc {

using Index = std::uint32_t;

/// Component type codes as the file stores them.
enum class ComponentType : std::uint32_t { I8 = 5120, U8 = 5121, I16 = 5122, U16 = 5123, U32 = 5125, F32 = 5126 };

struct Buffer {
  std::optional<std::string> uri;
  std::optional<std::uint64_t> byte_length;  ///< required; absent only in a document that fails validation
};

struct BufferView {
  std::optional<Index> buffer;
  std::uint64_t byte_offset = 0;
  std::optional<std::uint64_t> byte_length;
  std::optional<std::uint64_t> byte_stride;
};

struct SparseIndices {
  std::optional<Index> buffer_view;
  std::uint64_t byte_offset = 0;
  std::uint32_t component_type = 0;  ///< raw code; validation admits U8, U16 and U32
};

struct SparseValues {
  std::optional<Index> buffer_view;
  std::uint64_t byte_offset = 0;
};

struct Sparse {
  std::uint64_t count = 0;
  SparseIndices indices;
  SparseValues values;
};

struct Accessor {
  std::optional<Index> buffer_view;  ///< none: all zeros (before sparse substitution)
  std::uint64_t byte_offset = 0;
  std::uint32_t component_type = 0;  ///< raw code; validation admits the `ComponentType` values
  bool normalized = false;
  std::optional<std::uint64_t> count;
  std::string type;  ///< raw text; validation admits "SCALAR", "VEC2" ... "MAT4"
  std::optional<Sparse> sparse;
};

struct Image {
  std::optional<std::string> uri;
  std::optional<std::string> mime_type;
  std::optional<Index> buffer_view;
};

struct Texture {
  std::optional<Index> source;
};

struct Material {
  std::optional<std::string> name;
  std::array<double, 4> base_color_factor{1.0, 1.0, 1.0, 1.0};  ///< linear red, green, blue; alpha
  std::optional<Index> base_color_texture;                      ///< a texture index
};

struct Primitive {
  std::vector<std::pair<std::string, Index>> attributes;  ///< in the file's key order
  std::optional<Index> indices;
  std::optional<Index> material;
  std::uint32_t mode = 4;  ///< raw code; validation admits 0 to 6

  /// The accessor of attribute `name`, when the primitive has it.
  [[nodiscard]] std::optional<Index> attribute(std::string_view name) const;
};

struct Mesh {
  std::optional<std::string> name;
  std::vector<Primitive> primitives;
};

struct Node {
  std::optional<std::string> name;
  std::optional<Index> mesh;
  std::vector<Index> children;
  std::optional<std::array<float, 16>> matrix;  ///< column-major
  std::array<float, 3> translation{0.0f, 0.0f, 0.0f};
  std::array<float, 4> rotation{0.0f, 0.0f, 0.0f, 1.0f};  ///< quaternion x, y, z, w
  std::array<float, 3> scale{1.0f, 1.0f, 1.0f};
};

struct Scene {
  std::vector<Index> nodes;
};

struct Document {
  bool has_asset = false;
  std::vector<std::string> extensions_required;
  std::vector<Buffer> buffers;
  std::vector<BufferView> buffer_views;
  std::vector<Accessor> accessors;
  std::vector<Image> images;
  std::vector<Texture> textures;
  std::vector<Material> materials;
  std::vector<Mesh> meshes;
  std::vector<Node> nodes;
  std::vector<Scene> scenes;
  std::optional<Index> scene;
};

/// One validation problem: the path of the offending value from the root and its text.
struct Problem {
  std::string path;
  std::string text;
  friend bool operator==(const Problem&, const Problem&) = default;
};

/// Problem texts.
inline constexpr std::string_view kIndexOutOfBounds = "Index out of bounds";
inline constexpr std::string_view kInvalidValue = "Invalid value";
inline constexpr std::string_view kMissingData = "Missing data";
inline constexpr std::string_view kSizeExceedsLimits = "Size exceeds system limits";
inline constexpr std::string_view kUnsupportedExtension = "Unsupported extension";

/// Parses a glTF JSON text. Syntax errors fail with their line and column; a value of the wrong
/// JSON kind fails with its path ("accessors[0].count: expected an unsigned integer"). Missing
/// required values are not parse errors: they are left absent for `validate` to report.
[[nodiscard]] std::expected<Document, std::string> parse(std::string_view json);

/// Every problem of a parsed document, in document order: references out of range, missing
/// required values, invalid enumeration values and strides, required extensions (none is
/// supported). An empty list means the document is safe to read by index.
[[nodiscard]] std::vector<Problem> validate(const Document& doc);

/// Number of components of an element type ("VEC3" gives 3); 0 for an unknown type.
[[nodiscard]] std::uint32_t component_count(std::string_view type);
/// Size in bytes of one component; 0 for an unknown code.
[[nodiscard]] std::uint32_t component_size(std::uint32_t component_type);

}  // namespace zuv::gltf_import::doc
