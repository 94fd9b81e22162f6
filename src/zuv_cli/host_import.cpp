// Import through the headless host.
#include "zuv_cli/host_import.hpp"

#include <fmt/format.h>

#include "api/entry_limit.hpp"
#include "kernel/document/document.hpp"
#include "kernel/document/ingest.hpp"
#include "zuv_cli/atomic_file.hpp"
#include "zuv_cli/host.hpp"
#include "zuv_cli/text_util.hpp"

#include "gltf_import/import.hpp"
#include "stl_import/import.hpp"
#include "skp_import/import.hpp"
#include "dae_import/import.hpp"

namespace zuv::zuv_cli::host {

namespace {

// The last component of a path, trailing slashes ignored.
std::string_view file_name(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  const auto slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// Only the bytes A to Z change, so the result does not depend on the locale, and the bytes of
// non-ASCII characters pass through as they are.
std::string lower_ascii(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// Metres per file unit for the STL unit rule.
api::host::Outcome<double> stl_scale(const api::host::Json& options) {
  // Stays null when the options are not an object, when "units" is absent and when it is not a
  // string. These cases share the first refusal, while a string that is not a known unit is quoted
  // back in the second.
  const api::host::Json* units = nullptr;
  if (options.is_object()) {
    auto it = options.find("units");
    if (it != options.end() && it->is_string()) units = &*it;
  }
  if (!units)
    return std::unexpected(api::Refusal::api(
        "units_required", "STL carries no units of its own; pass units: \"m\" | \"mm\" | \"cm\" | \"in\"."));
  const std::string& u = units->get_ref<const std::string&>();
  // The match is exact, so "MM" is refused. As an example of the factors, 100 file units under
  // "in" stand for 100 * 0.0254 = 2.54 metres.
  if (u == "m") return 1.0;
  if (u == "mm") return 0.001;
  if (u == "cm") return 0.01;
  if (u == "in") return 0.0254;
  return std::unexpected(
      api::Refusal::api("units_required", fmt::format("Unknown units \"{}\". Use one of m, mm, cm, in.", u)));
}

}  // namespace

// Looks at the last path component only, so a dot in a directory name does not count: "/a.b/part"
// has no extension, while "/x/Part.STL" gives "stl".
std::optional<std::string> import_extension(std::string_view path) {
  const std::string_view name = file_name(path);
  if (name.empty() || name == "." || name == "..") return std::nullopt;
  const auto dot = name.rfind('.');
  // A leading dot marks a hidden file, so ".stl" has no extension. A name that ends in a dot, such
  // as "part.", passes with an empty extension, which import_by_extension then refuses as
  // unsupported.
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  const std::string_view ext = name.substr(dot + 1);
  if (utf8_error(ext)) return std::nullopt;
  return lower_ascii(ext);
}

// Picks the importer by extension alone, never by content. An absent extension compares unequal to
// each literal below, so such a path falls through to the final refusal. The path serves only for
// the choice, the STL name and the messages, and only the STL branch reads the options.
api::host::Outcome<kernel::import::ImportResult> import_by_extension(const std::string& path, const std::string& bytes,
                                                                     const api::host::Json& options) {
  const auto ext = import_extension(path);
  if (ext == "stl") {
    // The scale is settled before the bytes are parsed, so missing units are refused without any
    // work on the geometry.
    auto scale = stl_scale(options);
    if (!scale) return std::unexpected(scale.error());
    const std::string_view name = file_name(path);
    // The extension matched, so the name is known to hold a dot. Only the last part is cut:
    // "a.b.stl" gives "a.b".
    const std::string_view stem = name.substr(0, name.rfind('.'));
    std::optional<std::string> stem_text;
    // A stem that is not valid UTF-8 does not fail the import; the importer just receives no name.
    if (!utf8_error(stem)) stem_text = std::string(stem);
    auto result = stl_import::import(
        std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()), stem_text,
        *scale);
    if (!result) return std::unexpected(path_refusal("load_failed", path, kernel::error_message(result.error())));
    return std::move(*result);
  }
  if (ext == "gltf" || ext == "glb") {
    auto result = gltf_import::import(
        std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
    // This test has to come before the general one below, which would report the same error as
    // load_failed.
    if (!result && result.error().kind == gltf_import::GltfErrorKind::ExpansionExceeded) {
      // The same refusal the merge gives for a scene past the part budget, without building it first.
      return std::unexpected(api::Refusal::from_document_error(kernel::DocErrorKind::ComponentExpansionExceeded));
    }
    if (!result) return std::unexpected(path_refusal("load_failed", path, result.error().display()));
    return std::move(*result);
  }
  if (ext == "dae") {
    // The headless host supplies no texture files: every texture the file names is reported missing.
    auto result = dae_import::import(
        std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()), {});
    if (!result) return std::unexpected(path_refusal("load_failed", path, result.error().display()));
    return std::move(*result);
  }
  if (ext == "skp") {
    auto result = skp_import::import(
        std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
    if (!result) return std::unexpected(path_refusal("load_failed", path, result.error().text()));
    return std::move(*result).into_result();
  }
  return std::unexpected(api::Refusal::api(
      "unsupported_format",
      fmt::format("Unrecognized import extension for \"{}\" — expected .stl, .gltf/.glb, .dae, or .skp.", path)));
}

// The skipped list starts as an explicit array, so that an import that skipped nothing reports []
// and not null.
api::host::Json report_to_json(const kernel::import::ImportReport& report) {
  api::host::Json skipped = api::host::Json::array();
  for (const auto& s : report.skipped) skipped.push_back({{"name", s.name}, {"reason", s.reason}});
  return api::host::Json{{"leaky", report.leaky},
                         {"objects_created", report.objects_created},
                         {"skipped", std::move(skipped)},
                         {"textures_missing", report.textures_missing},
                         {"watertight", report.watertight}};
}

// Reads, parses, checks the entry limit and only then ingests, so a failure in an earlier step
// never reaches ingest. The entry count is taken while the scene is still whole, before it is
// moved into ingest.
api::host::Outcome<api::host::Json> import_into(kernel::Document& doc, const std::string& path,
                                                const api::host::Json& options) {
  // The read is bounded by max_document_bytes. Its error is plain text and is wrapped in a refusal
  // here, whereas import_by_extension already returns finished refusals that are passed on
  // unchanged.
  auto bytes = read_file(path, max_document_bytes);
  if (!bytes) return std::unexpected(path_refusal("load_failed", path, bytes.error()));
  auto imported = import_by_extension(path, *bytes, options);
  if (!imported) return std::unexpected(imported.error());
  // A scene past what the document can save is refused before any record is built.
  if (auto refused = api::refuse_entries_past_limit(doc, imported->scene.saved_entries()))
    return std::unexpected(std::move(refused->refusal));
  // The importer's warnings are not passed on by the headless host.
  auto ingested = kernel::ingest(doc, std::move(imported->scene), std::move(imported->textures_missing));
  if (!ingested) return std::unexpected(api::Refusal::from_document_error(ingested.error()));
  return report_to_json(ingested->first);
}

}  // namespace zuv::zuv_cli::host
