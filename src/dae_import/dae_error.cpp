// Display text of the COLLADA importer's error.
#include "dae_import/dae_error.hpp"

#include <fmt/format.h>

namespace zuv::dae_import {

std::string DaeError::display() const { return fmt::format(fmt::runtime(kernel::error_message(kind)), message); }

}  // namespace zuv::dae_import
