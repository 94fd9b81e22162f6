// Base64 with the standard alphabet and '=' padding.
#include "api/base64.hpp"

#include <array>

namespace zuv::api {
namespace {

// Converts between bytes and text by packing three bytes into a 24-bit value and reading it as
// four 6-bit indices, or the reverse. The encoder indexes this alphabet directly, and the decoder
// uses a reverse table computed from it at compile time, so the two cannot disagree.
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Maps each byte value to its 6-bit index, or to -1 when it is outside the alphabet. '=' also maps
// to -1, so the decoder must handle it before the lookup.
constexpr std::array<std::int8_t, 256> make_reverse() {
  std::array<std::int8_t, 256> table{};
  for (auto& v : table) v = -1;
  for (int i = 0; i < 64; ++i) table[static_cast<unsigned char>(kAlphabet[i])] = static_cast<std::int8_t>(i);
  return table;
}
constexpr auto kReverse = make_reverse();

}  // namespace

std::string base64_encode(std::span<const std::uint8_t> bytes) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const std::uint32_t v = (std::uint32_t{bytes[i]} << 16) | (std::uint32_t{bytes[i + 1]} << 8) | bytes[i + 2];
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  const std::size_t rest = bytes.size() - i;
  // A single left-over byte fills two characters, the second with four zero bits at its end: 'M'
  // (77) gives indices 19 and 16, so "TQ==".
  if (rest == 1) {
    const std::uint32_t v = std::uint32_t{bytes[i]} << 16;
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += "==";
  } else if (rest == 2) {
    const std::uint32_t v = (std::uint32_t{bytes[i]} << 16) | (std::uint32_t{bytes[i + 1]} << 8);
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += '=';
  }
  return out;
}

std::expected<std::vector<std::uint8_t>, Base64Error> base64_decode(std::string_view text) {
  if (text.size() % 4 != 0) return std::unexpected(Base64Error::BadLength);
  std::vector<std::uint8_t> out;
  out.reserve(text.size() / 4 * 3);
  for (std::size_t i = 0; i < text.size(); i += 4) {
    const bool last = i + 4 == text.size();
    int pad = 0;
    std::uint32_t v = 0;
    for (std::size_t j = 0; j < 4; ++j) {
      const char c = text[i + j];
      if (c == '=') {
        // Padding only in the last quantum, only in its last two places, and only trailing.
        if (!last || j < 2) return std::unexpected(Base64Error::BadPadding);
        ++pad;
        // Shifts in zero bits so that the bytes still sit at the same places in the 24-bit value.
        v <<= 6;
        continue;
      }
      if (pad != 0) return std::unexpected(Base64Error::BadPadding);
      const int d = kReverse[static_cast<unsigned char>(c)];
      if (d < 0) return std::unexpected(Base64Error::BadCharacter);
      v = (v << 6) | static_cast<std::uint32_t>(d);
    }
    // Bits that no output byte carries must be zero, so each byte string has one accepted text.
    // "TQ==" decodes to 'M', but "TR==" leaves 0x1000 in the low 16 bits and is refused.
    if ((pad == 1 && (v & 0xFF) != 0) || (pad == 2 && (v & 0xFFFF) != 0))
      return std::unexpected(Base64Error::BadPadding);
    out.push_back(static_cast<std::uint8_t>(v >> 16));
    if (pad < 2) out.push_back(static_cast<std::uint8_t>(v >> 8));
    if (pad < 1) out.push_back(static_cast<std::uint8_t>(v));
  }
  return out;
}

}  // namespace zuv::api
