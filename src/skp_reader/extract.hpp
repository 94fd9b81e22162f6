// Parts of a .skp model recognised directly in the file's bytes: attribute values, scene names,
// construction lines, embedded images and materials, mostly around MFC string records.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "skp_reader/records.hpp"

namespace zuv::tarvik::extract {

using Bytes = std::span<const std::uint8_t>;

/// A string record found anywhere: the offset of FF FE FF, its one-byte length and the text offset.
struct StrMarker {
  std::size_t m = 0, n = 0, t = 0;
};

/// A material whose image bytes live in another texture object (its 16-bit key).
struct SharedTextureRef {
  std::size_t material = 0;
  std::uint16_t key = 0;
};

std::vector<StrMarker> str_markers(Bytes d);
/// The marker's text decoded strictly (nullopt when it runs past the data or holds an unpaired surrogate).
std::optional<std::string> marker_name(Bytes d, std::size_t n, std::size_t t);
/// UTF-16LE decoded strictly: an unpaired surrogate gives nullopt.
std::optional<std::string> decode_strict(Bytes units);
/// No control characters and no white space other than the plain space.
bool is_printable(const std::string& s);

std::vector<Attribute> attributes(Bytes d);
std::vector<std::string> scenes(Bytes d);
std::vector<Guide> guides(Bytes d);
std::vector<Image> images(Bytes d);
/// The materials and the shared-texture references among them. The image bytes copied into
/// materials never total more than the file's size, whatever the markers claim.
std::pair<std::vector<Material>, std::vector<SharedTextureRef>> materials(Bytes d);

/// Offset just after the text of the string record at `off` (the text is not checked to fit).
std::optional<std::size_t> mfc_str_end_at(Bytes d, std::size_t off);
/// The opacity stored behind a textured material's string record ending at x, else 1.
double textured_opacity(Bytes d, std::size_t x);

/// round(x · scale) / scale, halves away from zero.
double round_to(double x, double scale);

}  // namespace zuv::tarvik::extract

namespace zuv::tarvik::matwalk {
/// The string record at `off` decoded leniently, and its end; nullopt when none fits there.
std::optional<std::pair<std::string, std::size_t>> utf16(std::span<const std::uint8_t> d, std::size_t off);
/// End of one attribute value of type `type` at p (nullopt at depth ≥ 9 or an unknown type).
/// Fixed-size values are not checked against the data; the caller checks.
std::optional<std::size_t> attr_value_end(std::span<const std::uint8_t> d, std::size_t p, std::uint8_t type,
                                          std::uint32_t depth);
}  // namespace zuv::tarvik::matwalk
