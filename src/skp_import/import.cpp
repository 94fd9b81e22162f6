// SketchUp import driver: header, version gate, model, conversion.
#include "skp_import/import.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <limits>

#include "skp_import/convert.hpp"
#include "skp_reader/header.hpp"
#include "skp_reader/model.hpp"

namespace zuv::skp_import {

namespace {
/// The one file layout this importer reads: SketchUp 2017.
constexpr std::uint32_t kSupportedMajor = 17;
}  // namespace

// Picks the display pattern by kind and fills its "{}": the stored detail for UnsupportedVersion
// and Parse, the malformed count for NothingSurvived. The patterns are looked up at run time, so
// fmt cannot check them at compile time, and an edited pattern must still match the argument
// passed here.
std::string SkpError::text() const {
  const std::string_view pattern = kernel::error_message(kind);
  switch (kind) {
    case SkpErrorKind::NotSkp: return std::string(pattern);
    case SkpErrorKind::UnsupportedVersion:
    case SkpErrorKind::Parse: return fmt::format(fmt::runtime(pattern), detail);
    case SkpErrorKind::NothingSurvived: return fmt::format(fmt::runtime(pattern), malformed);
  }
  // Reached only when kind holds a value outside the enum; the pattern then goes out unformatted.
  return std::string(pattern);
}

kernel::import::ImportResult SkpScene::into_result() && {
  kernel::import::ImportResult r;
  r.scene.materials = std::move(materials);
  r.scene.definitions = std::move(definitions);
  r.scene.roots = std::move(roots);
  r.scene.guides = std::move(guides);
  r.scene.tags = std::move(tags);
  r.textures_missing = std::move(textures_missing);
  r.warnings = std::move(warnings);
  return r;
}

// For "{17.0.1}" the brace is dropped, the cut leaves "17", and the result is 17. Text without "."
// or "}" is kept whole.
std::optional<std::uint32_t> major_version(std::string_view version) {
  while (version.starts_with('{')) version.remove_prefix(1);
  version = version.substr(0, version.find_first_of(".}"));
  if (version.starts_with('+')) version.remove_prefix(1);
  if (version.empty()) return std::nullopt;
  std::uint64_t n = 0;
  for (const char c : version) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + static_cast<std::uint64_t>(c - '0');
    // Tested after each digit, so the 64-bit n cannot wrap however long the text is; "4294967296"
    // gives none.
    if (n > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  }
  return static_cast<std::uint32_t>(n);
}

std::expected<SkpScene, SkpError> import(std::span<const std::uint8_t> bytes) {
  const auto header = tarvik::header::parse_header(bytes);
  if (!header) return std::unexpected(SkpError{SkpErrorKind::NotSkp, {}, 0});
  // An unreadable version compares unequal as well, so it is refused here with its text as stored,
  // before any model parsing.
  if (major_version(header->version) != kSupportedMajor) {
    return std::unexpected(SkpError{SkpErrorKind::UnsupportedVersion, header->version, 0});
  }
  auto model = tarvik::model::Model::parse(bytes);
  if (!model) {
    return std::unexpected(SkpError{SkpErrorKind::Parse, std::string(kernel::error_message(model.error())), 0});
  }
  return from_model(*model);
}

std::expected<SkpScene, SkpError> from_model(const tarvik::model::Model& model) {
  convert::Output out = convert::convert(model);
  const auto malformed = static_cast<std::size_t>(
      std::count_if(model.diagnostics.begin(), model.diagnostics.end(), tarvik::is_malformed_section));
  // Both conditions are needed: a model without malformed sections that converts to nothing is
  // still a success with an empty scene.
  if (malformed > 0 && out.roots.empty() && out.definitions.empty() && out.guides.empty()) {
    return std::unexpected(SkpError{SkpErrorKind::NothingSurvived, {}, malformed});
  }
  // Filled by position, so the order must follow the fields of SkpScene.
  return SkpScene{std::move(out.materials), std::move(out.definitions), std::move(out.roots),
                  std::move(out.guides),    std::move(out.tags),        std::move(out.textures_missing),
                  std::move(out.warnings)};
}

}  // namespace zuv::skp_import
