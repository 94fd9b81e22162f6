// The refusal of a file-system failure, shared by the host's open, save and import.
#pragma once

#include <string>
#include <string_view>

#include "api/refusal.hpp"

namespace zuv::zuv_cli::host {

/// The refusal of a file-system failure: code and the explanation "{path}: {message}".
[[nodiscard]] api::Refusal path_refusal(std::string_view code, const std::string& path, std::string_view message);

}  // namespace zuv::zuv_cli::host
