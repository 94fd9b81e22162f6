// STL import: the bytes of a binary or ASCII STL file to an import scene of healed bodies.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>

#include "kernel/model/import_scene.hpp"
#include "stl_import/stl_error.hpp"

namespace zuv::stl_import {

/// Detects the flavour (binary when the size matches the declared count; ASCII when short or
/// when UTF-8 text holding "facet"; otherwise binary anyway, with a warning), reads the soup,
/// scales it by `scale` (metres per file unit) and builds the scene (`build::build_scene`).
/// `name` is the file stem. `Empty` when nothing was read or nothing survived healing.
/// The result has no materials, definitions, tags or guides and no missing textures.
/// `bytes_read` is called once the bytes are no longer read (before healing), so that a caller
/// owning them can let them go.
[[nodiscard]] std::expected<kernel::import::ImportResult, StlError> import(
    std::span<const std::uint8_t> bytes, const std::optional<std::string>& name, double scale,
    const std::function<void()>& bytes_read = {});

}  // namespace zuv::stl_import
