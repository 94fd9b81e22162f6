// SketchUp import: the bytes of a .skp file (SketchUp 2017) to an import scene.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kernel/base/error.hpp"
#include "kernel/model/import_scene.hpp"
#include "skp_reader/model.hpp"

namespace zuv::skp_import {

enum class SkpErrorKind { NotSkp, UnsupportedVersion, Parse, NothingSurvived };
/// Name and display pattern of each kind; "{}" stands for the error's detail.
inline constexpr kernel::ErrorText kSkpErrorTexts[] = {
    {"NotSkp", "not a SketchUp .skp file"},
    {"UnsupportedVersion",
     "unsupported SketchUp version {}: open it in SketchUp and File ▸ Save As ▸ SketchUp Version 2017, then import "
     "that"},
    {"Parse", ".skp parse error: {}"},
    {"NothingSurvived",
     "no importable geometry survived parsing ({} malformed sections skipped) — the file may be damaged; re-saving it "
     "from SketchUp usually rewrites it cleanly"},
};
constexpr std::span<const kernel::ErrorText> error_texts(SkpErrorKind) { return kSkpErrorTexts; }

/// Why a .skp file cannot be imported.
struct SkpError {
  SkpErrorKind kind = SkpErrorKind::NotSkp;
  /// UnsupportedVersion: the header's version text as stored; Parse: the reader's text.
  std::string detail;
  /// NothingSurvived: the number of malformed sections (above 0).
  std::size_t malformed = 0;

  /// The display text every caller shows.
  [[nodiscard]] std::string text() const;
  friend bool operator==(const SkpError&, const SkpError&) = default;
};

/// What a successful import gives: the scene (the first five fields), the texture names whose
/// images the file does not hold, and warnings on what the reader and the conversion worked around.
struct SkpScene {
  std::vector<kernel::Material> materials;
  std::vector<kernel::import::DefRecipe> definitions;
  std::vector<kernel::import::ImportNode> roots;
  std::vector<kernel::Guide> guides;
  std::vector<kernel::import::ImportTag> tags;
  std::vector<std::string> textures_missing;
  std::vector<std::string> warnings;

  /// The common importer result (scene, missing textures, warnings), moved out.
  [[nodiscard]] kernel::import::ImportResult into_result() &&;
};

/// The major version of a header version text: leading "{" dropped, cut at the first "." or
/// "}", read as an unsigned 32-bit decimal number with an optional "+". None when it does not
/// read.
[[nodiscard]] std::optional<std::uint32_t> major_version(std::string_view version);

/// Converts a parsed model; `NothingSurvived` when it had malformed sections and nothing but
/// tags and materials came out of it.
[[nodiscard]] std::expected<SkpScene, SkpError> from_model(const tarvik::model::Model& model);

/// Reads the header, accepts SketchUp 2017 files only, parses the model (damaged sections are
/// skipped with warnings) and converts it. Pure: the same bytes give the same scene.
[[nodiscard]] std::expected<SkpScene, SkpError> import(std::span<const std::uint8_t> bytes);

}  // namespace zuv::skp_import
