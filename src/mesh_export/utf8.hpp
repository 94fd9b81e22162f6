// UTF-8 decoding for the writers that look at names character by character.
#pragma once

#include <cstddef>
#include <string_view>

namespace zuv::mesh_export {

/// One step through UTF-8 text: the scalar value starting at `pos` and its length in bytes, or
/// `valid` false with length 1 for a byte that does not begin a well-formed sequence (stray
/// continuation bytes, overlong forms, surrogates, values past U+10FFFF, truncated sequences).
struct Utf8Step {
  char32_t value = 0;
  std::size_t length = 1;
  bool valid = false;
};
Utf8Step utf8_next(std::string_view text, std::size_t pos);

}  // namespace zuv::mesh_export
