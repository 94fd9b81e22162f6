// Text helpers of the COLLADA importer: byte texts made safe as UTF-8.
#pragma once

#include <string>
#include <string_view>

namespace zuv::dae_import::text {

/// The bytes read as UTF-8, each maximal invalid subsequence replaced by U+FFFD.
[[nodiscard]] std::string utf8_lossy(std::string_view bytes);

}  // namespace zuv::dae_import::text
