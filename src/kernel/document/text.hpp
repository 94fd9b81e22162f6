// Text rules the document's edits share.
#pragma once

#include <string_view>

namespace zuv::kernel {

/// Whether a text holds nothing but Unicode white space (the empty text included).
[[nodiscard]] bool is_blank_text(std::string_view text);

}  // namespace zuv::kernel
