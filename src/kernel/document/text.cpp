// Text rules the document's edits share: what counts as blank.
#include "kernel/document/text.hpp"

#include <cstddef>

namespace zuv::kernel {

namespace {

// Unicode White_Space code points, read from UTF-8. A byte that does not start a valid sequence
// counts as content, so malformed text is never taken for blank.
bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

bool blank_utf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    const auto b0 = static_cast<unsigned char>(s[i]);
    char32_t c = 0;
    std::size_t len = 0;
    if (b0 < 0x80) {
      c = b0;
      len = 1;
    } else if ((b0 & 0xE0) == 0xC0) {
      c = b0 & 0x1F;
      len = 2;
    } else if ((b0 & 0xF0) == 0xE0) {
      c = b0 & 0x0F;
      len = 3;
    } else {
      return false;  // four-byte sequences hold no white space; anything else is content
    }
    if (i + len > s.size()) return false;
    for (std::size_t k = 1; k < len; ++k) {
      const auto b = static_cast<unsigned char>(s[i + k]);
      if ((b & 0xC0) != 0x80) return false;
      c = (c << 6) | (b & 0x3F);
    }
    if (!is_white_space(c)) return false;
    i += len;
  }
  return true;
}

}  // namespace

bool is_blank_text(std::string_view text) { return blank_utf8(text); }

}  // namespace zuv::kernel
