// Base64 with the standard alphabet and '=' padding.
#include "kernel/base/base64.hpp"

#include <array>

namespace zuv::kernel {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Inverts kAlphabet at compile time. The elements are signed so that -1 can mark every byte that
// is not a digit; '=' is among them, so the decoder has to handle it before the lookup.
constexpr std::array<std::int8_t, 256> make_reverse() {
  std::array<std::int8_t, 256> table{};
  for (auto& v : table) v = -1;
  for (int i = 0; i < 64; ++i) table[static_cast<unsigned char>(kAlphabet[i])] = static_cast<std::int8_t>(i);
  return table;
}
constexpr auto kReverse = make_reverse();

bool lenient_space(char c) { return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' '; }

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
  if (rest == 1) {
    // The second digit carries the byte's last two bits above four zero bits: 0xFF becomes "/w==".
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

std::expected<std::vector<std::uint8_t>, Base64Error> base64_decode(std::string_view text, Base64Rule rule) {
  const bool lenient = rule == Base64Rule::Lenient;
  if (!lenient && text.size() % 4 != 0) return std::unexpected(Base64Error::BadLength);
  std::vector<std::uint8_t> out;
  out.reserve(text.size() / 4 * 3);
  std::uint32_t group = 0;
  std::size_t digits = 0;  // places of the current group read, '=' included
  int pad = 0;             // '=' ending the current group (strict rules)
  std::size_t padded = 0;  // '=' read in all (lenient rule)
  std::size_t read = 0;    // digits read in all (lenient rule)
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (lenient && lenient_space(c)) continue;
    if (c == '=') {
      if (lenient) {
        ++padded;
      } else {
        // Only in a group's last two places (and, canonically, in the last group), and trailing.
        const bool last_group = i - digits + 4 == text.size();
        if (digits < 2 || (rule == Base64Rule::Canonical && !last_group))
          return std::unexpected(Base64Error::BadPadding);
        ++pad;
      }
      // Padding shifts in six zero bits, so a full group is 24 bits wide whatever its padding.
      group <<= 6;
    } else {
      // pad is reset with each group, which lets Groups go on after a padded one; padded is never
      // reset, so under Lenient no digit may follow any '='.
      if (pad != 0 || padded != 0) return std::unexpected(Base64Error::BadPadding);
      const int d = kReverse[static_cast<unsigned char>(c)];
      if (d < 0) return std::unexpected(Base64Error::BadCharacter);
      group = (group << 6) | static_cast<std::uint32_t>(d);
      ++read;
    }
    if (++digits < 4) continue;
    // The bits no output byte takes must be zero: "AB==" gives the group 0x001000, whose low 16
    // bits are not zero, and is rejected.
    if (rule == Base64Rule::Canonical && ((pad == 1 && (group & 0xFF) != 0) || (pad == 2 && (group & 0xFFFF) != 0)))
      return std::unexpected(Base64Error::BadPadding);
    out.push_back(static_cast<std::uint8_t>(group >> 16));
    // Under Lenient pad stays 0, so padded groups also write their filler bytes here, and the
    // resize after the loop drops them.
    if (pad < 2) out.push_back(static_cast<std::uint8_t>(group >> 8));
    if (pad < 1) out.push_back(static_cast<std::uint8_t>(group));
    group = 0;
    digits = 0;
    pad = 0;
  }
  // Only Lenient can fail here, since the strict rules checked the length up front and count every
  // character as a place.
  if (digits != 0) return std::unexpected(Base64Error::BadLength);
  // Every '=' stands after the last digit: the digits carry 6 bits each, whole bytes are kept.
  if (lenient) out.resize(read * 6 / 8);
  return out;
}

}  // namespace zuv::kernel
