// COLLADA import entry: the size limit, then the whole import.
#include "dae_import/import.hpp"

#include <fmt/format.h>

#include "dae_import/parse.hpp"

namespace zuv::dae_import {

// Compares the byte count with the limit before any parsing, so an oversized file is refused
// early; a file of exactly kMaxFileBytes passes, and parse_dae's result or error is returned
// unchanged.
std::optional<DaeError> size_error(std::size_t size) {
  if (size <= kMaxFileBytes) return std::nullopt;
  return DaeError{DaeErrorKind::Unsupported,
                  fmt::format("COLLADA file is {} bytes, over the {} byte import limit", size, kMaxFileBytes)};
}

std::expected<DaeScene, DaeError> import(std::span<const std::uint8_t> bytes, const TextureFiles& files) {
  if (auto e = size_error(bytes.size())) return std::unexpected(std::move(*e));
  return parse::parse_dae(bytes, files);
}

}  // namespace zuv::dae_import
