// Base64 with the standard alphabet and '=' padding (RFC 4648 section 4).
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kernel/base/error.hpp"

namespace zuv::api {

enum class Base64Error { BadCharacter, BadLength, BadPadding };

inline constexpr kernel::ErrorText kBase64ErrorTexts[] = {
    {"BadCharacter", "base64 text holds a character outside the alphabet"},
    {"BadLength", "base64 text length is not a multiple of 4"},
    {"BadPadding", "base64 text has misplaced or non-canonical padding"},
};
constexpr std::span<const kernel::ErrorText> error_texts(Base64Error) { return kBase64ErrorTexts; }

/// Encodes bytes; the output length is 4 * ceil(n / 3), padded with '='.
[[nodiscard]] std::string base64_encode(std::span<const std::uint8_t> bytes);

/// Decodes padded standard base64. Refuses characters outside the alphabet (no white space),
/// a length that is not a multiple of 4, misplaced '=' and non-zero bits under the padding.
[[nodiscard]] std::expected<std::vector<std::uint8_t>, Base64Error> base64_decode(std::string_view text);

}  // namespace zuv::api
