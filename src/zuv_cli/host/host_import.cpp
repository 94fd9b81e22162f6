// Import through the headless host.
#include "zuv_cli/host/host_import.hpp"

#include <functional>
#include <span>
#include <variant>

#include "api/entry_limit.hpp"
#include "kernel/base/error.hpp"
#include "kernel/base/free_pages.hpp"
#include "kernel/document/document.hpp"
#include "kernel/document/ingest.hpp"
#include "kernel/serialize/save.hpp"
#include "zuv_cli/host/atomic_file.hpp"
#include "zuv_cli/host/text_util.hpp"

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

std::string lower_ascii(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

enum class ImportFormat { Stl, Gltf, Dae, Skp };

// The importer a path's extension names.
std::optional<ImportFormat> import_format(std::string_view path) {
  const auto ext = import_extension(path);
  if (ext == "stl") return ImportFormat::Stl;
  if (ext == "gltf" || ext == "glb") return ImportFormat::Gltf;
  if (ext == "dae") return ImportFormat::Dae;
  if (ext == "skp") return ImportFormat::Skp;
  return std::nullopt;
}

// A failure of one of the importers, as the importer gave it.
using ImporterError =
    std::variant<stl_import::StlError, gltf_import::GltfError, dae_import::DaeError, skp_import::SkpError>;

// The one conversion of an importer's failure into a host error: LoadFailed with the importer's
// own display text. A glTF or COLLADA scene past the part budget gets the document error the merge
// gives for it, and a COLLADA scene past what a file holds the refusal of the entry check below,
// without building either first.
api::host::HostError importer_error(const kernel::Document& doc, const std::string& path, const ImporterError& error) {
  using api::host::HostError;
  if (const auto* gltf = std::get_if<gltf_import::GltfError>(&error);
      gltf && gltf->kind == gltf_import::GltfErrorKind::ExpansionExceeded)
    return HostError::document(kernel::DocErrorKind::ComponentExpansionExceeded);
  if (const auto* dae = std::get_if<dae_import::DaeError>(&error)) {
    if (dae->kind == dae_import::DaeErrorKind::ExpansionExceeded)
      return HostError::document(kernel::DocErrorKind::ComponentExpansionExceeded);
    if (dae->kind == dae_import::DaeErrorKind::TooManyEntries) {
      auto refused = api::refuse_entries_past_limit(doc, dae->entries);
      ZUV_INVARIANT(refused.has_value(), "a scene past the entry limit on its own fits a document");
      return HostError::refused(std::move(refused->refusal));
    }
  }
  struct DisplayText {
    std::string operator()(stl_import::StlError e) const { return std::string(kernel::error_message(e)); }
    std::string operator()(const gltf_import::GltfError& e) const { return e.display(); }
    std::string operator()(const dae_import::DaeError& e) const { return e.display(); }
    std::string operator()(const skp_import::SkpError& e) const { return e.text(); }
  };
  return HostError::load_failed(path, std::visit(DisplayText{}, error));
}

// Runs the importer of `format`; `metres` is the length of an STL file unit; `release` lets the file's bytes go once
// the importer no longer reads them.
std::expected<kernel::import::ImportResult, ImporterError> run_importer(ImportFormat format, const std::string& path,
                                                                        std::span<const std::uint8_t> bytes,
                                                                        double metres,
                                                                        const std::function<void()>& release) {
  switch (format) {
    case ImportFormat::Stl: {
      const std::string_view name = file_name(path);
      const std::string_view stem = name.substr(0, name.rfind('.'));
      std::optional<std::string> stem_text;
      if (!utf8_error(stem)) stem_text = std::string(stem);
      auto result = stl_import::import(bytes, stem_text, metres, release);
      if (!result) return std::unexpected(result.error());
      return std::move(*result);
    }
    case ImportFormat::Gltf: {
      auto result = gltf_import::import(bytes);
      if (!result) return std::unexpected(std::move(result.error()));
      return std::move(*result);
    }
    case ImportFormat::Dae: {
      // The headless host supplies no texture files: every texture the file names is reported missing.
      auto result = dae_import::import(bytes, {});
      if (!result) return std::unexpected(std::move(result.error()));
      return std::move(*result);
    }
    case ImportFormat::Skp: {
      auto result = skp_import::import(bytes);
      if (!result) return std::unexpected(std::move(result.error()));
      return std::move(*result).into_result();
    }
  }
  kernel::invariant_failed("an import format outside its enumeration");
}

}  // namespace

std::optional<std::string> import_extension(std::string_view path) {
  const std::string_view name = file_name(path);
  if (name.empty() || name == "." || name == "..") return std::nullopt;
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  const std::string_view ext = name.substr(dot + 1);
  if (utf8_error(ext)) return std::nullopt;
  return lower_ascii(ext);
}

api::host::HostResult<kernel::import::ImportResult> import_by_extension(const kernel::Document& doc,
                                                                        const std::string& path, std::string bytes,
                                                                        const api::host::ImportOptions& options) {
  const auto format = import_format(path);
  if (!format) return std::unexpected(api::host::HostError::unsupported_import_extension(path));
  // Only STL carries no units of its own.
  double metres = 1.0;
  if (*format == ImportFormat::Stl) {
    if (!options.units) return std::unexpected(api::host::HostError::refused(options.units.error()));
    metres = api::host::metres_per(*options.units);
  }
  auto imported = run_importer(
      *format, path, std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()),
      metres, [&bytes] { std::string().swap(bytes); });  // a swap hands the buffer back
  if (!imported) return std::unexpected(importer_error(doc, path, imported.error()));
  return std::move(*imported);
}

api::host::HostResult<api::host::ImportReport> import_into(kernel::Document& doc, const std::string& path,
                                                           const api::host::ImportOptions& options) {
  auto bytes = read_file(path, max_document_bytes);
  if (!bytes) return std::unexpected(api::host::HostError::load_failed(path, bytes.error()));
  // The bytes go with the import, which lets them go once they are read.
  auto imported = import_by_extension(doc, path, std::move(*bytes), options);
  if (!imported) return std::unexpected(imported.error());
  // A scene past what the document can save is refused before any record is built.
  if (auto refused = api::refuse_entries_past_limit(doc, imported->scene.saved_entries()))
    return std::unexpected(api::host::HostError::refused(std::move(refused->refusal)));
  // So is one whose textures would make the file too large to open: a save writes each textured
  // material's image whole, however many materials share it. The document's materials are read
  // only for a scene that brings textures.
  if (const std::uint64_t added = imported->scene.saved_texture_bytes();
      added > 0 && added + kernel::saved_texture_bytes(doc) > kernel::kMaxFileBytes)
    return std::unexpected(
        api::host::HostError::load_failed(path, std::string(kernel::error_message(kernel::SaveError::TooLarge))));
  // Healing a large mesh frees several times the healed mesh just before the solid is built.
  kernel::return_free_heap_pages();
  // The importer's warnings are not passed on by the headless host.
  auto ingested = kernel::ingest(doc, std::move(imported->scene), std::move(imported->textures_missing));
  if (!ingested) return std::unexpected(api::host::HostError::document(ingested.error()));
  return std::move(ingested->first);
}

}  // namespace zuv::zuv_cli::host
