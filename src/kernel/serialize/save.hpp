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
enum class SaveError : std::uint8_t { NonFinite, InvalidText, TooLarge, UnreadableGeometry };

inline constexpr ErrorText kSaveErrorTexts[] = {
    {"NonFinite", "document holds a non-finite number that a .zuv file cannot store"},
    {"InvalidText", "document holds text that is not valid UTF-8"},
    {"TooLarge", "document is too large for a .zuv file (over 65535 entries or 1024 MiB)"},
    {"UnreadableGeometry", "document holds a solid whose saved geometry would not open again"},
};
constexpr std::span<const ErrorText> error_texts(SaveError) { return kSaveErrorTexts; }

/// Most entries a .zuv container holds (it has no ZIP64 records).
inline constexpr std::size_t kMaxSavedEntries = 65535;

/// Largest .zuv file that is opened (1024 MiB), and so the largest a save writes.
inline constexpr std::uint64_t kMaxFileBytes = std::uint64_t{1} << 30;

/// The entries `save_document` writes for the document as it stands: the manifest, one geometry
/// buffer per live object (world and definition objects alike) and one per textured material.
/// Counted from the count the document keeps (`Document::keep_entry_count`) by the slots
/// rewritten since its state, so the cost follows what changed since the last count; reads
/// every object and material record once when none is kept. Keeps the count it answers.
[[nodiscard]] std::size_t saved_entry_count(const Document& doc);

/// The bytes of the texture entries `save_document` writes: each textured material's image
/// whole, however many materials share it. Reads every material record.
[[nodiscard]] std::uint64_t saved_texture_bytes(const Document& doc);

/// The entries `doc` saves beyond those `before` saved (negative when fewer), where `doc` is
/// `before` edited: read from the object and material slots written since the copy, so the cost
/// follows what the edit changed, not the document's size. Exact for any two documents.
[[nodiscard]] std::int64_t saved_entries_gained(const Document& doc, const Document& before);

/// The complete bytes of a .zuv file (format version 16, geometry version 6) for the document's
/// live records: "manifest.json", one geometry buffer per object, one entry per texture.
/// Deterministic: the same document state gives the same bytes. Only reads the document; the
/// caller saves a copy with every editing session closed and writes the bytes itself.
/// Refuses a document holding a non-finite number or a name that is not UTF-8 text, one whose
/// container would pass what a file may hold (`kMaxSavedEntries`, `kMaxFileBytes`; found from
/// the entries' sizes before the container is built), and one with a geometry buffer that the
/// loader's own decode and checks refuse (`UnreadableGeometry`): a save never answers bytes that
/// would not open again.
[[nodiscard]] std::expected<std::vector<std::uint8_t>, SaveError> save_document(const Document& doc);

}  // namespace zuv::kernel
