// glTF materials to document materials: base colour, embedded base-colour textures, reuse.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "gltf_import/accessor.hpp"
#include "gltf_import/document.hpp"
#include "kernel/model/material.hpp"

namespace zuv::gltf_import::material {

/// Exactly "image/png" gives png and "image/jpeg" jpg; anything else nothing.
[[nodiscard]] std::optional<kernel::ImageFormat> mime_to_format(std::string_view mime);

/// One byte of a linear colour factor: clamped to [0, 1], encoded to sRGB (the document's colours
/// are sRGB, glTF factors linear), times 255, rounded half away from zero. NaN gives 0.
[[nodiscard]] std::uint8_t linear_to_srgb_byte(double factor);

/// The document materials of a glTF file and, per glTF material, the index of its material.
struct Converted {
  std::vector<kernel::Material> materials;
  std::vector<std::uint32_t> map;
};

/// Converts every glTF material in order. Materials with the same colour and base-colour image
/// share one document material (the first one's name). URI images that give no texture are
/// appended to `missing`; buffer-view images that give none are dropped silently.
[[nodiscard]] Converted convert(const doc::Document& d, const accessor::BufferList& buffers,
                                std::vector<std::string>& missing);

}  // namespace zuv::gltf_import::material
