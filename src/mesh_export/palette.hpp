// Colours shared by the 3MF and USDZ writers: a palette of distinct triangle colours, their
// texts, the sRGB-to-linear conversion, and the stored ZIP entry both packages are made of.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "kernel/model/material.hpp"
#include "kernel/serialize/zip_write.hpp"

namespace zuv::mesh_export {

/// "#RRGGBB" in upper-case hexadecimal, with "AA" appended when alpha is below 255
/// (204, 204, 204, 255 -> "#CCCCCC"; 255, 0, 0, 128 -> "#FF000080").
std::string colour_text(kernel::Rgba c);

/// Linear value of an sRGB byte, in single precision: c = byte / 255, then c / 12.92 when
/// c ≤ 0.04045, else ((c + 0.055) / 1.055)^2.4.
float srgb_to_linear(std::uint8_t byte);

/// The distinct colours of one package, indexed in order of first request.
class ColorPalette {
 public:
  /// The colour's index, adding it when it is new.
  std::uint32_t index_of(kernel::Rgba c);
  /// Colour texts in index order.
  const std::vector<std::string>& texts() const { return texts_; }

 private:
  // Keyed by the packed bytes: two colours share a text exactly when all four bytes agree.
  std::unordered_map<std::uint32_t, std::uint32_t> index_;
  std::vector<std::string> texts_;
};

/// Adds one stored entry to an in-memory archive with the fixed metadata of the ZIP writer
/// (1980-01-01 00:00:00, mode 0644), its data starting at a multiple of `align`.
void zip_add_stored_entry(kernel::ZipWriter& zip, std::string_view name, std::span<const std::uint8_t> bytes,
                          std::size_t align);

/// The same for text.
void zip_add_stored_entry(kernel::ZipWriter& zip, std::string_view name, std::string_view text, std::size_t align);

}  // namespace zuv::mesh_export
