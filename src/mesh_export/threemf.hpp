// 3MF writer: an OPC package with one mesh object per solid and one base-materials group that
// holds every distinct triangle colour. Units are metres; coordinates are written as stored.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "mesh_export/export.hpp"
#include "mesh_export/palette.hpp"

namespace zuv::mesh_export {

/// One mesh object of the model part. The element lines are kept as one text each (every
/// element on its own line, indented, ended by a line feed) so that no triangle allocates.
struct Model3mfObject {
  std::string name;
  std::string vertices;      ///< "     <vertex x=… y=… z=…/>\n" per vertex
  std::string triangles;     ///< "     <triangle v1=… v2=… v3=…[ p1=…]/>\n" per kept triangle
  std::uint32_t id = 0;      ///< resource id: 2 for the first object (1 is the base materials)
  std::uint32_t pindex = 0;  ///< the palette index of the first kept triangle
};

/// The objects of the solids, in order: solids with fewer than nine coordinates or with no
/// triangle of three distinct vertices leave no object and use up no id. Fills `palette`.
std::vector<Model3mfObject> build_3mf_objects(std::span<const ExportSolid> solids, ColorPalette& palette);

/// The model part "3D/3dmodel.model".
std::string render_3mf_model(std::span<const Model3mfObject> objects, const ColorPalette& palette);

/// XML attribute escaping: & < > and the double quote.
std::string xml_escape(std::string_view text);

/// `text` without what XML 1.0 cannot carry: characters outside its Char production (control
/// characters other than tab, line feed and carriage return; U+FFFE; U+FFFF) and bytes that
/// are not well-formed UTF-8. Imported names reach the writer unrestricted.
std::string xml_allowed_chars(std::string_view text);

/// The 3MF package of the solids, or none when no object results.
std::optional<std::vector<std::uint8_t>> write_3mf(std::span<const ExportSolid> solids);

}  // namespace zuv::mesh_export
