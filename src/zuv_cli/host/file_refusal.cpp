// The refusal of a file-system failure.
#include "zuv_cli/host/file_refusal.hpp"

#include <fmt/format.h>

namespace zuv::zuv_cli::host {

api::Refusal path_refusal(std::string_view code, const std::string& path, std::string_view message) {
  return api::Refusal::api(std::string(code), fmt::format("{}: {}", path, message));
}

}  // namespace zuv::zuv_cli::host
