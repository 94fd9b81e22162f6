// Ingesting an import scene into a document: the checks that refuse a scene whole, then the
// records built from it, recorded as one undoable import action.
#pragma once

#include <expected>
#include <string>
#include <utility>
#include <vector>

#include "kernel/document/document.hpp"
#include "kernel/model/import_scene.hpp"

namespace zuv::kernel {

/// Merges an import scene (consumed) as one undoable action. Checks first, touching nothing:
/// `ExplodeSessionScope` while a component is open for editing, `ComponentCycle` when
/// definitions place each other in a cycle, `ComponentDepthExceeded` past 64 levels,
/// `ComponentExpansionExceeded` when a definition or the roots expand to more than 1,000,000
/// parts. Then nothing fails: meshes that cannot be built, degenerate guides and placements
/// with a non-finite or singular transform are listed under `skipped`. Materials are added,
/// definitions built in dependency order (one without any built node is removed again), roots
/// placed at world level, guides and new tags added; the action is recorded even when it
/// created nothing. Every walk over the scene's trees is iterative.
[[nodiscard]] std::expected<std::pair<import::ImportReport, DocChange>, DocumentError> ingest(
    Document& doc, import::ImportScene scene, std::vector<std::string> textures_missing);

}  // namespace zuv::kernel
