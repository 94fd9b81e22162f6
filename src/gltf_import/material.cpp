// Material conversion: sRGB-encoded colours, textures from buffer views and data URIs.
#include "gltf_import/material.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <tuple>
#include <utility>

#include "gltf_import/buffers.hpp"

namespace zuv::gltf_import::material {
namespace {

using Bytes = std::vector<std::uint8_t>;

/// The image bytes read so far, shared by every material that shows them: by image, and for an
/// image in a buffer view by the stretch of the buffer it covers. A file may name one image from
/// any number of materials, and one stretch of its buffer from any number of images; each is
/// copied once.
struct ReadImages {
  std::map<doc::Index, kernel::Texture> by_image;
  std::map<std::pair<const std::uint8_t*, std::size_t>, std::shared_ptr<const Bytes>> by_stretch;
};

/// The texture of image `i`, when its bytes can be had; `missing` gets unreadable URIs.
std::optional<kernel::Texture> image_texture(const doc::Document& d, const accessor::BufferList& buffers, doc::Index i,
                                             ReadImages& read, std::vector<std::string>& missing) {
  const doc::Image& im = d.images[i];
  std::optional<kernel::ImageFormat> format;
  std::shared_ptr<const Bytes> bytes;
  if (im.buffer_view) {
    format = im.mime_type ? mime_to_format(*im.mime_type) : std::nullopt;
    const doc::BufferView& v = d.buffer_views[*im.buffer_view];
    if (format && v.buffer && *v.buffer < buffers.size() && buffers[*v.buffer] && v.byte_length) {
      const std::span<const std::uint8_t> b = *buffers[*v.buffer];
      if (v.byte_offset <= b.size() && *v.byte_length <= b.size() - v.byte_offset) {
        const std::span<const std::uint8_t> stretch = b.subspan(v.byte_offset, *v.byte_length);
        std::shared_ptr<const Bytes>& held = read.by_stretch[{stretch.data(), stretch.size()}];
        if (!held) held = std::make_shared<const Bytes>(stretch.begin(), stretch.end());
        bytes = held;
      }
    }
    if (!bytes) return std::nullopt;
  } else if (im.uri) {
    const std::string& uri = *im.uri;
    format = im.mime_type ? mime_to_format(*im.mime_type) : std::nullopt;
    if (!format && uri.size() > 4 && uri.starts_with("data:")) {
      const std::size_t end = uri.find_first_of(";,", 5);
      format = mime_to_format(std::string_view(uri).substr(5, end == std::string::npos ? end : end - 5));
    }
    std::optional<Bytes> decoded;
    if (format) decoded = buffers::decode_data_uri(uri);
    if (!decoded) {
      missing.push_back(uri);
      return std::nullopt;
    }
    bytes = std::make_shared<const Bytes>(std::move(*decoded));
  } else {
    return std::nullopt;
  }
  kernel::Texture t;
  t.bytes = std::move(bytes);
  t.format = *format;
  t.size = {1.0, 1.0};
  read.by_image.emplace(i, t);
  return t;
}

}  // namespace

std::optional<kernel::ImageFormat> mime_to_format(std::string_view mime) {
  if (mime == "image/png") return kernel::ImageFormat::Png;
  if (mime == "image/jpeg") return kernel::ImageFormat::Jpg;
  return std::nullopt;
}

std::uint8_t linear_to_srgb_byte(double factor) {
  if (!(factor > 0.0)) return 0;
  if (!(factor < 1.0)) return 255;
  const double s = factor <= 0.0031308 ? factor * 12.92 : 1.055 * std::pow(factor, 1.0 / 2.4) - 0.055;
  return static_cast<std::uint8_t>(std::round(std::clamp(s, 0.0, 1.0) * 255.0));
}

Converted convert(const doc::Document& d, const accessor::BufferList& buffers, std::vector<std::string>& missing) {
  Converted out;
  out.map.reserve(d.materials.size());
  // Reuse key: packed colour and the base-colour image (-1 for none).
  std::map<std::tuple<std::uint32_t, std::int64_t>, std::uint32_t> reuse;
  // An image that cannot be read is listed as missing for each material that names it.
  ReadImages read;
  for (std::size_t i = 0; i < d.materials.size(); ++i) {
    const doc::Material& m = d.materials[i];
    kernel::Rgba colour;
    colour.r = linear_to_srgb_byte(m.base_color_factor[0]);
    colour.g = linear_to_srgb_byte(m.base_color_factor[1]);
    colour.b = linear_to_srgb_byte(m.base_color_factor[2]);
    // Alpha is linear in both worlds.
    const double a = m.base_color_factor[3];
    colour.a = !(a > 0.0) ? 0 : !(a < 1.0) ? 255 : static_cast<std::uint8_t>(std::round(a * 255.0));
    std::optional<doc::Index> image;
    if (m.base_color_texture) image = d.textures[*m.base_color_texture].source;
    const auto key = std::tuple{
        std::uint32_t{colour.r} << 24 | std::uint32_t{colour.g} << 16 | std::uint32_t{colour.b} << 8 | colour.a,
        image ? std::int64_t{*image} : std::int64_t{-1}};
    if (const auto it = reuse.find(key); it != reuse.end()) {
      out.map.push_back(it->second);
      continue;
    }
    kernel::Material made;
    made.name = m.name ? *m.name : fmt::format("material_{}", i);
    made.color = colour;
    if (image) {
      const auto it = read.by_image.find(*image);
      made.texture = it != read.by_image.end() ? it->second : image_texture(d, buffers, *image, read, missing);
    }
    const auto index = static_cast<std::uint32_t>(out.materials.size());
    out.materials.push_back(std::move(made));
    reuse.emplace(key, index);
    out.map.push_back(index);
  }
  return out;
}

}  // namespace zuv::gltf_import::material
