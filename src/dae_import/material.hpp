// COLLADA effects, materials and images to document materials, with texture files looked up
// among those the host supplied and the ones not found listed.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dae_import/document.hpp"
#include "kernel/model/material.hpp"

namespace zuv::dae_import::material {

/// One texture file supplied with the import.
struct TextureFile {
  std::vector<std::uint8_t> bytes;
  kernel::ImageFormat format = kernel::ImageFormat::Png;
};
/// Texture files by file name or path.
using TextureFiles = std::map<std::string, TextureFile, std::less<>>;

/// The materials of a document in order, the texture files not found (no repeats) and the index
/// of each material id (a later material with the same id takes the id over).
struct MaterialTable {
  std::vector<kernel::Material> materials;
  std::vector<std::string> textures_missing;
  std::map<std::string, std::uint32_t, std::less<>> index;
};

/// One material per material with an id, from its effect's first common profile; unknown
/// effects, missing shaders and unresolvable textures give grey (200, 200, 200).
[[nodiscard]] MaterialTable build_material_table(const doc::Document& d, const TextureFiles& files);

/// The alpha byte of a shader: transparency (clamped to [0, 1]) times the transparent colour's
/// alpha when a transparent parameter is given, else the diffuse colour's alpha; rounded half
/// away from zero; not-a-number gives 0.
[[nodiscard]] std::uint8_t opacity_alpha(const std::optional<doc::ColorParam>& diffuse,
                                         const std::optional<doc::ColorParam>& transparent,
                                         const std::optional<doc::FloatParam>& transparency);

/// Each channel times 255, clamped to [0, 255] and truncated; not-a-number gives 0.
[[nodiscard]] kernel::Rgba float4_to_rgba8(const doc::Color& c);

/// The material named `name` for a texture sampled by `sampler` in `profile`: textured white when
/// the image's file is among `files`, else grey with the unresolved name added to `missing`.
[[nodiscard]] kernel::Material resolve_texture(std::string_view sampler, const doc::Profile& profile,
                                               const std::map<std::string, const doc::Image*, std::less<>>& images,
                                               const TextureFiles& files, const std::string& name,
                                               std::vector<std::string>& missing);

/// Appends `text` to `missing` unless it is there already.
void maybe_missing(std::string_view text, std::vector<std::string>& missing);

/// "%" and two hex digits become that byte; the result is read as UTF-8 with invalid sequences
/// replaced by U+FFFD.
[[nodiscard]] std::string percent_decode(std::string_view text);

}  // namespace zuv::dae_import::material
