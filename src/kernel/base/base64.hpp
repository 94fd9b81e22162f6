// Base64 with the standard alphabet and '=' padding (RFC 4648 section 4), read by one of the
// rules the inputs of this program have always been read by.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kernel/base/error.hpp"

namespace zuv::kernel {

enum class Base64Error { BadCharacter, BadLength, BadPadding };

inline constexpr ErrorText kBase64ErrorTexts[] = {
    {"BadCharacter", "base64 text holds a character outside the alphabet"},
    {"BadLength", "base64 text length is not a multiple of 4"},
    {"BadPadding", "base64 text has misplaced or non-canonical padding"},
};
constexpr std::span<const ErrorText> error_texts(Base64Error) { return kBase64ErrorTexts; }

/// How a decoder reads its text. The rules differ because their inputs do: the bytes this
/// program writes, a peer's reply and a data URI in someone else's file.
enum class Base64Rule {
  /// Canonical text only: no white space, a length that is a multiple of 4, one or two '=' only
  /// at the end of the last group, and zero bits under the padding.
  Canonical,
  /// Groups of four, each of which may end in one or two '=' with more groups after it; the bits
  /// under a group's padding are dropped unread. No white space.
  Groups,
  /// Tab, line feed, form feed, carriage return and space are skipped anywhere; '=' may only
  /// end the text, any number of them, and a digit after one is `BadPadding`. The digits and
  /// '=' together must fill whole groups; the output is the whole bytes the digits carry.
  Lenient,
};

/// Encodes bytes; the output length is 4 * ceil(n / 3), padded with '='.
[[nodiscard]] std::string base64_encode(std::span<const std::uint8_t> bytes);

/// Decodes `text` by `rule`. A character outside the alphabet is `BadCharacter`; a length (or,
/// leniently, a digit count) that does not fill whole groups is `BadLength`, checked before
/// anything else except leniently; an '=' the rule does not allow where it stands, or a digit
/// after it in its group (leniently, anywhere after it), is `BadPadding`.
[[nodiscard]] std::expected<std::vector<std::uint8_t>, Base64Error> base64_decode(
    std::string_view text, Base64Rule rule = Base64Rule::Canonical);

}  // namespace zuv::kernel
