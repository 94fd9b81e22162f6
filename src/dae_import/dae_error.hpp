// The COLLADA importer's error: the file cannot be read as a COLLADA 1.4.1 document, or it is
// more than the importer takes on.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "kernel/base/error.hpp"

namespace zuv::dae_import {

/// `Parse` and `Unsupported` are the file's faults. The other two are counted before anything is
/// built and say that the merge of the scene would be refused: the host refuses them as it refuses
/// a scene past the part budget or a document past what a file holds.
enum class DaeErrorKind { Parse, Unsupported, ExpansionExceeded, TooManyEntries };
/// Names and display formats; the message fills the braces.
inline constexpr kernel::ErrorText kDaeErrorTexts[] = {
    {"Parse", "COLLADA parse error: {}"},
    {"Unsupported", "unsupported COLLADA feature: {}"},
    {"ExpansionExceeded", "{}"},
    {"TooManyEntries", "{}"},
};
constexpr std::span<const kernel::ErrorText> error_texts(DaeErrorKind) { return kDaeErrorTexts; }

struct DaeError {
  DaeErrorKind kind = DaeErrorKind::Parse;
  std::string message;
  /// `TooManyEntries`: the saved entries the scene would add (one per mesh and per texture).
  std::uint64_t entries = 0;
  /// The kind's format with the message in place of the braces.
  [[nodiscard]] std::string display() const;
};

}  // namespace zuv::dae_import
