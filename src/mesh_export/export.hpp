// Export driver: picks the format, gathers the document's watertight solids, re-facets them and
// hands them to the format's writer. Reads the document only; records nothing for undo.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "kernel/document/document.hpp"
#include "kernel/base/ids.hpp"
#include "mesh_export/sink.hpp"
#include "tessellate/refacet.hpp"
#include "tessellate/tessellate.hpp"

namespace zuv::mesh_export {

/// One exported solid, for the writers of the formats with materials.
struct ExportSolid {
  std::string name;
  std::vector<double> positions;                             ///< nine per triangle, world coordinates in metres
  std::vector<kernel::Rgba> colours;                         ///< one per triangle
  std::vector<std::optional<kernel::MaterialId>> materials;  ///< one per triangle
  std::vector<std::array<float, 2>> uvs;                     ///< three per triangle (one per corner)
};

/// Why an export produced nothing.
class ExportError {
 public:
  struct NoSolids {
    friend bool operator==(const NoSolids&, const NoSolids&) = default;
  };
  struct Tessellate {
    tessellate::TessellateError error;
    friend bool operator==(const Tessellate&, const Tessellate&) = default;
  };
  struct UnknownFormat {
    std::string name;
    friend bool operator==(const UnknownFormat&, const UnknownFormat&) = default;
  };
  /// A coordinate that the format's numbers cannot hold in its units (it would be written as an
  /// infinity): `max_coordinate` is the largest distance from the origin, in metres, they hold.
  struct OutOfReach {
    std::string format;
    double max_coordinate = 0.0;
    friend bool operator==(const OutOfReach&, const OutOfReach&) = default;
  };
  using Variant = std::variant<NoSolids, Tessellate, UnknownFormat, OutOfReach>;

  template <class Alt>
  requires std::is_constructible_v<Variant, Alt> ExportError(Alt alt) : v_(std::move(alt)) {}

  const Variant& variant() const { return v_; }
  template <class Alt>
  bool is() const {
    return std::holds_alternative<Alt>(v_);
  }
  /// "no watertight solids to export", "re-faceting object failed: {}", "unknown export format \"{}\"",
  /// "a coordinate does not fit the format's numbers".
  std::string message() const;
  /// The refusal the host answers with: "nothing_to_export", "export_failed", "host_capability_missing"
  /// or "coordinates_out_of_reach".
  std::string_view refusal_code() const;
  /// The refusal's explanation for the user.
  std::string explanation() const;

  friend bool operator==(const ExportError&, const ExportError&) = default;

 private:
  Variant v_;
};

/// "NoSolids", "Tessellate", "UnknownFormat" or "OutOfReach".
[[nodiscard]] std::string_view error_name(const ExportError& e);
[[nodiscard]] inline std::string error_message(const ExportError& e) { return e.message(); }

/// The file bytes of the document's watertight solids in `format`: "stl", "3mf", "glb" (also
/// "gltf", which writes GLB bytes) or "usdz". Works on the document with every editing session
/// closed. `segments_per_turn` 0 keeps the modelled facets. An unknown format fails before the
/// document is looked at.
[[nodiscard]] std::expected<std::vector<std::uint8_t>, ExportError> export_document(const kernel::Document& doc,
                                                                                    std::string_view format,
                                                                                    std::uint32_t segments_per_turn);

/// `export_document` handing the bytes to `sink` as they are made: an STL file goes in pieces
/// of a bounded size, so its bytes are never held whole; the other formats go in one piece.
/// On failure the sink may have received part of a file, which the caller discards.
[[nodiscard]] std::expected<void, ExportError> export_document_to(const kernel::Document& doc, std::string_view format,
                                                                  std::uint32_t segments_per_turn, ByteSink& sink);

/// Every exported solid with names, colours, materials and texture coordinates: world objects,
/// then every instance's placed objects; empty solids are skipped.
[[nodiscard]] std::expected<std::vector<ExportSolid>, ExportError> collect_export_solids(
    const kernel::Document& doc, std::uint32_t segments_per_turn);

/// Colours, materials and corner texture coordinates of an object's triangles. `corner_order`
/// is {0, 1, 2} or {0, 2, 1} (a mirrored placement); coordinates are the object's own.
struct TriangleMaterials {
  std::vector<kernel::Rgba> colours;
  std::vector<std::optional<kernel::MaterialId>> materials;
  std::vector<std::array<float, 2>> uvs;
};
TriangleMaterials resolve_triangle_materials(const kernel::Object& object, const kernel::MaterialStore& materials,
                                             std::span<const double> triangles, std::span<const kernel::FaceId> faces,
                                             std::array<int, 3> corner_order);

/// The (object, world transform) pairs a world instance's definition places, in expansion order.
std::vector<std::pair<kernel::ObjectId, kernel::Transform>> instance_placements(const kernel::Document& doc,
                                                                                kernel::InstanceId instance);

}  // namespace zuv::mesh_export
