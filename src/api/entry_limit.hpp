// The entry budget of a saved document: edits that would leave a document with more entries
// than a .zuv file holds are refused, so every success leaves a document that saves.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "api/refusal.hpp"
#include "kernel/model/doc_refs.hpp"

namespace zuv::kernel {
class Document;
}

namespace zuv::api {

/// Live objects under `nodes`: an object counts itself, a group every object below it at any
/// depth, an instance nothing (a copy of an instance shares its definition's objects). Walks
/// with an explicit stack; saturates rather than wrapping.
[[nodiscard]] std::uint64_t objects_under(const kernel::Document& doc, std::span<const kernel::NodeId> nodes);

/// "too_many_entries": a result of `entries` entries passes the 65,535 a .zuv file holds. The
/// explanation is the catalogue's one sentence; the detail names both numbers.
[[nodiscard]] Refusal too_many_entries(std::uint64_t entries);

/// The refusal when the document's saved entries plus `added` pass what a .zuv file holds;
/// none otherwise. Counts what the saver counts (manifest, objects, textures).
[[nodiscard]] std::optional<CmdError> refuse_entries_past_limit(const kernel::Document& doc, std::uint64_t added);

/// The refusal when `doc`, as an edit left it, holds more entries than a .zuv file holds and more
/// than `start` (the document before the edit, which `doc` was copied from) held; none otherwise.
/// The last guard of every step of a transaction, for edits whose new objects are known only once
/// made (the pieces of a boolean or a through-cut, a sweep), and of undo and redo. Reads the
/// store sizes only, unless their bound passes the limit; then the slots written since the count
/// the document kept at the step before (its whole stores once, for its first count there).
[[nodiscard]] std::optional<CmdError> refuse_entries_grown_past_limit(const kernel::Document& doc,
                                                                      const kernel::Document& start);

}  // namespace zuv::api
