// The COLLADA importer's error: the file cannot be read as a COLLADA 1.4.1 document, or it is
// more than the importer takes on.
#pragma once

#include <span>
#include <string>

#include "kernel/base/error.hpp"

namespace zuv::dae_import {

enum class DaeErrorKind { Parse, Unsupported };
/// Names and display formats; the message fills the braces.
inline constexpr kernel::ErrorText kDaeErrorTexts[] = {
    {"Parse", "COLLADA parse error: {}"},
    {"Unsupported", "unsupported COLLADA feature: {}"},
};
constexpr std::span<const kernel::ErrorText> error_texts(DaeErrorKind) { return kDaeErrorTexts; }

struct DaeError {
  DaeErrorKind kind = DaeErrorKind::Parse;
  std::string message;
  /// The kind's format with the message in place of the braces.
  [[nodiscard]] std::string display() const;
};

}  // namespace zuv::dae_import
