// Colour palette, colour texts and the stored entries of the 3MF and USDZ packages.
#include "mesh_export/palette.hpp"

#include <cmath>

namespace zuv::mesh_export {

namespace {

// High digit first, always two digits: 204 is 12 * 16 + 12 and gives "CC", 5 gives "05".
void append_hex_byte(std::string& out, std::uint8_t b) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  out.push_back(kDigits[b >> 4]);
  out.push_back(kDigits[b & 15]);
}

}  // namespace

std::string colour_text(kernel::Rgba c) {
  std::string out = "#";
  append_hex_byte(out, c.r);
  append_hex_byte(out, c.g);
  append_hex_byte(out, c.b);
  if (c.a != 255) append_hex_byte(out, c.a);
  return out;
}

float srgb_to_linear(std::uint8_t byte) {
  const float c = static_cast<float>(byte) / 255.0f;
  // The straight part covers bytes 0 to 10 (10 / 255 is about 0.039); from 11 on the power curve
  // applies.
  return c <= 0.04045f ? c / 12.92f : std::pow((c + 0.055f) / 1.055f, 2.4f);
}

std::uint32_t ColorPalette::index_of(kernel::Rgba c) {
  // Each byte has its own eight bits, so different colours cannot share a key: (204, 204, 204,
  // 255) packs to 0xCCCCCCFF.
  const std::uint32_t key = std::uint32_t{c.r} << 24 | std::uint32_t{c.g} << 16 | std::uint32_t{c.b} << 8 | c.a;
  // The stored index is where the text lands on the next line, which keeps index_ and texts_ in
  // step.
  const auto [it, added] = index_.try_emplace(key, static_cast<std::uint32_t>(texts_.size()));
  if (added) texts_.push_back(colour_text(c));
  return it->second;
}

void zip_add_stored_entry(kernel::ZipWriter& zip, std::string_view name, std::span<const std::uint8_t> bytes,
                          std::size_t align) {
  zip.add(name, bytes, align);
}

void zip_add_stored_entry(kernel::ZipWriter& zip, std::string_view name, std::string_view text, std::size_t align) {
  // The text's bytes are viewed in place, without a terminator.
  zip.add(name, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()), align);
}

}  // namespace zuv::mesh_export
