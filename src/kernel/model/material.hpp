// Materials of the document's palette: a colour and an optional texture image with its world size.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kernel/base/cow_slotmap.hpp"
#include "kernel/base/ids.hpp"

namespace zuv::kernel {

enum class ImageFormat : std::uint8_t { Png, Jpg };

struct Texture {
  std::shared_ptr<const std::vector<std::uint8_t>> bytes;  ///< the image bytes as stored (shared, immutable)
  ImageFormat format = ImageFormat::Png;
  std::array<double, 2> size{1.0, 1.0};  ///< world size in metres
};

struct Rgba {
  std::uint8_t r = 255, g = 255, b = 255, a = 255;
  friend bool operator==(const Rgba&, const Rgba&) = default;
};

struct Material {
  std::string name;
  std::optional<Texture> texture;
  Rgba color;
};

/// The material palette of a document; copies share it in chunks until written.
using MaterialStore = CowSlotMap<MaterialId, Material>;

}  // namespace zuv::kernel
