// Material conversion: sRGB-encoded colours, textures from buffer views and data URIs.
#include "gltf_import/material.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <tuple>

#include "gltf_import/buffers.hpp"

namespace zuv::gltf_import::material {
namespace {

using Bytes = std::vector<std::uint8_t>;

/// The texture of image `i`, when its bytes can be had; `missing` gets unreadable URIs.
std::optional<kernel::Texture> image_texture(const doc::Document& d, const accessor::BufferList& buffers, doc::Index i,
                                             std::vector<std::string>& missing) {
  const doc::Image& im = d.images[i];
  std::optional<kernel::ImageFormat> format;
  std::optional<Bytes> bytes;
  if (im.buffer_view) {
    format = im.mime_type ? mime_to_format(*im.mime_type) : std::nullopt;
    const doc::BufferView& v = d.buffer_views[*im.buffer_view];
    if (format && v.buffer && *v.buffer < buffers.size() && buffers[*v.buffer] && v.byte_length) {
      const std::span<const std::uint8_t> b = *buffers[*v.buffer];
      if (v.byte_offset <= b.size() && *v.byte_length <= b.size() - v.byte_offset) {
        const auto first = b.begin() + static_cast<std::ptrdiff_t>(v.byte_offset);
        bytes = Bytes(first, first + static_cast<std::ptrdiff_t>(*v.byte_length));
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
    if (format) bytes = buffers::decode_data_uri(uri);
    if (!bytes) {
      missing.push_back(uri);
      return std::nullopt;
    }
  } else {
    return std::nullopt;
  }
  kernel::Texture t;
  t.bytes = std::make_shared<const Bytes>(std::move(*bytes));
  t.format = *format;
  t.size = {1.0, 1.0};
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
  // The texture of each image read so far: materials of one image share its bytes, however many
  // there are (a file may name one image from every material). An image that cannot be read is
  // listed as missing for each material that names it.
  std::map<doc::Index, kernel::Texture> read;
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
      if (const auto it = read.find(*image); it != read.end()) {
        made.texture = it->second;
      } else {
        made.texture = image_texture(d, buffers, *image, missing);
        if (made.texture) read.emplace(*image, *made.texture);
      }
    }
    const auto index = static_cast<std::uint32_t>(out.materials.size());
    out.materials.push_back(std::move(made));
    reuse.emplace(key, index);
    out.map.push_back(index);
  }
  return out;
}

}  // namespace zuv::gltf_import::material
