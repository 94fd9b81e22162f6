// USDZ writer: a stored ZIP holding one USD text layer, "model.usda", whose data starts on a
// 64-byte boundary. One transform prim with one welded mesh per solid under "/Root"; the
// triangle colours become UsdPreviewSurface materials under "/Materials", bound per mesh or,
// when a mesh has several colours, per face subset. Metres, +Y up.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "mesh_export/export.hpp"
#include "mesh_export/palette.hpp"

namespace zuv::mesh_export {

struct UsdPart {
  std::string prim_name;                     ///< unique in the file, ASCII letters, digits and "_"
  std::string display_name;                  ///< the solid's name as given
  std::vector<std::array<float, 3>> points;  ///< (x, z, −y) of the document
  std::vector<std::uint32_t> face_indices;   ///< three per face
  std::vector<std::uint32_t> face_colours;   ///< one palette index per face
};

/// One part per solid that keeps a face, in solid order; fills `palette`.
std::vector<UsdPart> build_usdz_parts(std::span<const ExportSolid> solids, ColorPalette& palette);

/// The prim name a solid's name turns into before it is made unique: "Part" for an empty name;
/// otherwise every character but ASCII letters, digits and "_" becomes "_", and a leading
/// digit gets "_" in front.
std::string usd_prim_name(std::string_view name);

/// The whole layer text, ending with a line feed.
std::string render_usda(std::span<const UsdPart> parts, std::span<const std::string> palette_texts);

/// Escapes a string for a quoted USD value: tab, line feed, carriage return, the double quote
/// and the backslash take a backslash form; a NUL, which no USD text can hold, is left out;
/// everything else is copied.
std::string usda_escape_string(std::string_view text);

/// The USDZ package of the solids, or none when no part results.
std::optional<std::vector<std::uint8_t>> write_usdz(std::span<const ExportSolid> solids);

}  // namespace zuv::mesh_export
