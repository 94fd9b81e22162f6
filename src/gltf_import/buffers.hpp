// Buffer loading: base64 data URIs and the byte payloads of a glTF file's buffers.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "gltf_import/accessor.hpp"
#include "gltf_import/document.hpp"

namespace zuv::gltf_import::buffers {

using Bytes = std::vector<std::uint8_t>;

/// The payload of a base64 data URI ("data:<header>,<payload>" whose header contains "base64").
/// Whitespace in the payload is skipped; "=" may only end it. Nothing for any other URI, an
/// unknown character, a digit after "=" or an incomplete final group of digits.
[[nodiscard]] std::optional<Bytes> decode_data_uri(std::string_view uri);

/// The payloads of a file's buffers. Movable, not copyable: `views` point into `decoded`.
struct Loaded {
  Loaded() = default;
  Loaded(Loaded&&) = default;
  Loaded& operator=(Loaded&&) = default;
  Loaded(const Loaded&) = delete;
  Loaded& operator=(const Loaded&) = delete;

  accessor::BufferList views;  ///< one per buffer, in order
  std::vector<Bytes> decoded;  ///< the decoded data URIs that `views` show
};

/// One view per buffer of `doc`, in order: a buffer without URI shows `bin` itself (absent when
/// there is none), however many buffers do, so a file cannot multiply its BIN chunk; a buffer
/// with a URI shows its decoded data URI, or is absent and its URI is appended to `missing`
/// (external files are never read). The views of `bin` live as long as the caller's bytes.
[[nodiscard]] Loaded load(const doc::Document& doc, std::optional<std::span<const std::uint8_t>> bin,
                          std::vector<std::string>& missing);

}  // namespace zuv::gltf_import::buffers
