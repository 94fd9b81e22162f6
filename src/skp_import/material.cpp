// Scene materials from the materials a SketchUp file holds.
#include "skp_import/material.hpp"

#include <algorithm>
#include <cmath>
#include <memory>

namespace zuv::skp_import::material {
namespace {

// Texture sizes come in inches and are divided by this, so a tile 78.74 inches wide becomes about
// 2 metres.
constexpr double kInchesPerMetre = 39.37007874015748;

/// round(opacity × alpha) with opacity clamped to 0…1, halves away from zero, at most 255.
std::uint8_t scaled_alpha(double opacity, std::uint8_t alpha) {
  // NaN is caught first because clamp would pass it through and converting it to an integer is
  // undefined; it counts as fully transparent. Opacity 0.5 with alpha 255 gives 127.5, rounded to
  // 128.
  const double o = std::isnan(opacity) ? 0.0 : std::clamp(opacity, 0.0, 1.0);
  return static_cast<std::uint8_t>(std::min(255.0, std::round(o * alpha)));
}

// Shared by scene_material and build, so the textures listed as missing are the same ones that
// fall back to a flat colour.
bool has_image_bytes(const tarvik::Texture& t) { return t.bytes && !t.bytes->empty(); }

bool is_png(const std::vector<std::uint8_t>& b) {
  return b.size() >= 4 && b[0] == 0x89 && b[1] == 0x50 && b[2] == 0x4E && b[3] == 0x47;
}

}  // namespace

std::optional<std::uint32_t> MatTable::find(std::uint16_t key) const {
  const auto it = by_key.find(key);
  if (it == by_key.end()) return std::nullopt;
  return it->second;
}

kernel::Material scene_material(const tarvik::Material& m) {
  kernel::Material out;
  out.name = m.name;
  if (!m.texture) {
    const auto c = m.colour.value_or(std::array<std::uint8_t, 4>{255, 255, 255, 255});
    out.color = {c[0], c[1], c[2], scaled_alpha(m.opacity, c[3])};
    return out;
  }
  const tarvik::Texture& t = *m.texture;
  if (!has_image_bytes(t)) {
    // A textured material without its image becomes a flat colour, light grey if it has none of
    // its own, where an untextured one defaults to white.
    const auto c = m.colour.value_or(std::array<std::uint8_t, 4>{200, 200, 200, 255});
    out.color = {c[0], c[1], c[2], scaled_alpha(m.opacity, c[3])};
    return out;
  }
  kernel::Texture tex;
  tex.bytes = std::make_shared<const std::vector<std::uint8_t>>(*t.bytes);
  tex.format = is_png(*t.bytes) ? kernel::ImageFormat::Png : kernel::ImageFormat::Jpg;
  // Both sides must be positive; otherwise tex.size keeps its default value.
  if (t.size && t.size->first > 0.0 && t.size->second > 0.0) {
    tex.size = {t.size->first / kInchesPerMetre, t.size->second / kInchesPerMetre};
  }
  out.texture = std::move(tex);
  // With an image present the material's own colour is not used: the base is white and only the
  // opacity carries over.
  out.color = {255, 255, 255, scaled_alpha(m.opacity, 255)};
  return out;
}

MatTable build(const tarvik::model::Model& model) {
  MatTable table;
  for (const auto& [key, pos] : model.material_keys) {
    if (pos >= model.materials.size()) continue;
    const tarvik::Material& m = model.materials[pos];
    // The index is the table size before the push_back below, so this must come first. When a key
    // repeats, the earlier material stays in the list but the key no longer leads to it.
    table.by_key.insert_or_assign(key, static_cast<std::uint32_t>(table.materials.size()));
    if (m.texture && !has_image_bytes(*m.texture)) {
      std::string missing = m.texture->file_name ? *m.texture->file_name : m.name;
      if (std::find(table.textures_missing.begin(), table.textures_missing.end(), missing) ==
          table.textures_missing.end()) {
        table.textures_missing.push_back(std::move(missing));
      }
    }
    table.materials.push_back(scene_material(m));
    // Pushed for untextured materials too, as none, so that texture_sizes and materials share one
    // index.
    table.texture_sizes.push_back(m.texture ? m.texture->size : std::nullopt);
  }
  return table;
}

}  // namespace zuv::skp_import::material
