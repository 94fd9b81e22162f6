// The STL importer's error: the file is no STL at all, or holds nothing to import.
#pragma once

#include <span>

#include "kernel/base/error.hpp"

namespace zuv::stl_import {

enum class StlError { Invalid, Empty };
inline constexpr kernel::ErrorText kStlErrorTexts[] = {
    {"Invalid", "This file isn't a valid STL."},
    {"Empty", "This STL is empty."},
};
constexpr std::span<const kernel::ErrorText> error_texts(StlError) { return kStlErrorTexts; }

}  // namespace zuv::stl_import
