// Saving a document as the bytes of a .zuv file.
#pragma once

#include <cstdint>
#include <expected>
#include <string_view>
#include <vector>

#include "kernel/base/error.hpp"
#include "kernel/document/document.hpp"

namespace zuv::kernel {

/// Why a document cannot be written. The file format has no text for these values, so the save
/// is refused rather than writing a file that would not read back.
enum class SaveError : std::uint8_t { NonFinite, InvalidText, TooLarge };

inline constexpr ErrorText kSaveErrorTexts[] = {
    {"NonFinite", "document holds a non-finite number that a .zuv file cannot store"},
    {"InvalidText", "document holds text that is not valid UTF-8"},
    {"TooLarge", "document is too large for a .zuv file (over 65535 entries or 4 GiB)"},
};
constexpr std::span<const ErrorText> error_texts(SaveError) { return kSaveErrorTexts; }

/// The complete bytes of a .zuv file (format version 16, geometry version 6) for the document's
/// live records: "manifest.json", one geometry buffer per object, one entry per texture.
/// Deterministic: the same document state gives the same bytes. Only reads the document; the
/// caller saves a copy with every editing session closed and writes the bytes itself.
/// Refuses a document holding a non-finite number or a name that is not UTF-8 text, and one whose
/// container would pass the plain ZIP limits (65,535 entries, 4 GiB).
[[nodiscard]] std::expected<std::vector<std::uint8_t>, SaveError> save_document(const Document& doc);

}  // namespace zuv::kernel
