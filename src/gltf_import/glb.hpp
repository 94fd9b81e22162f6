// GLB container: the 12-byte header and the JSON and BIN chunks of a binary glTF file.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace zuv::gltf_import::glb {

/// The two parts of a glTF input, viewing the caller's bytes (no copies).
struct Container {
  std::string_view json;                             ///< the JSON text
  std::optional<std::span<const std::uint8_t>> bin;  ///< the BIN chunk, when the file has one
};

/// True when `bytes` start with the GLB magic "glTF" (a shorter input is JSON text).
[[nodiscard]] bool is_glb(std::span<const std::uint8_t> bytes);

/// Splits a glTF input into its JSON text and BIN chunk. Input that does not start with "glTF"
/// is taken whole as JSON text. For a GLB container, all numbers are unsigned 32-bit
/// little-endian; the chunks' 4-byte alignment is not enforced and bytes after the second chunk
/// are ignored. Fails with the container's message ("unsupported version", "was not expecting
/// BIN\0 chunk", ...; the backslash and the zero are two characters of the text).
[[nodiscard]] std::expected<Container, std::string> read_container(std::span<const std::uint8_t> bytes);

}  // namespace zuv::gltf_import::glb
