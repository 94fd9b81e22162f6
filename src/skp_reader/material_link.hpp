// Linking the materials found in the bytes to the material keys that faces use, after a
// structured walk.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "skp_reader/diagnostic.hpp"
#include "skp_reader/extract.hpp"
#include "skp_reader/records.hpp"

namespace zuv::tarvik::matwalk {

/// One record of the file's material list, numbered relative to the list's first object.
struct MatSlot {
  bool textured = false;
  std::size_t index = 0, start = 0;
  std::string name;
};

/// Offset of the first "CMaterial" class name with its length in front (09 00 'CMaterial').
std::optional<std::size_t> find_material_class(std::span<const std::uint8_t> d);

/// The material list walked record by record; empty when any check fails.
std::vector<MatSlot> walk_materials(std::span<const std::uint8_t> d);

}  // namespace zuv::tarvik::matwalk

namespace zuv::tarvik::model {

struct MaterialLink {
  std::vector<std::pair<std::uint16_t, std::size_t>> keys;
  std::vector<Diagnostic> diagnostics;
};

/// Gives the face material keys `used` (ascending, unique) their materials: by the material
/// list when it can be walked, else by the consecutive layout in front of `base`, else by the
/// fallback. Shared textures that can be resolved receive their bytes in `materials`.
MaterialLink link_materials(std::span<const std::uint8_t> d, std::vector<Material>& materials,
                            const std::vector<extract::SharedTextureRef>& shared,
                            const std::vector<std::uint16_t>& used, std::size_t base);

}  // namespace zuv::tarvik::model
