// Base64 with the standard alphabet and '=' padding (RFC 4648 section 4).
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zuv::api {

enum class Base64Error { BadCharacter, BadLength, BadPadding };

/// Fixed message of each variant.
[[nodiscard]] std::string_view base64_error_message(Base64Error e);
/// Variant name, e.g. "BadPadding".
[[nodiscard]] std::string_view base64_error_name(Base64Error e);

/// Encodes bytes; the output length is 4 * ceil(n / 3), padded with '='.
[[nodiscard]] std::string base64_encode(std::span<const std::uint8_t> bytes);

/// Decodes padded standard base64. Refuses characters outside the alphabet (no white space),
/// a length that is not a multiple of 4, misplaced '=' and non-zero bits under the padding.
[[nodiscard]] std::expected<std::vector<std::uint8_t>, Base64Error> base64_decode(std::string_view text);

}  // namespace zuv::api
