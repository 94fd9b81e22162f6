// The headless host's import: read a foreign file, pick its importer by extension, ingest the
// scene into the document as one undoable action, and answer the import report.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "api/host.hpp"
#include "api/host_error.hpp"
#include "kernel/model/import_scene.hpp"

namespace zuv::kernel {
class Document;
}

namespace zuv::zuv_cli::host {

/// The lower-cased (ASCII letters) extension of the path's last component: the text after its
/// last dot, when that dot is not the name's first character; none for "..", for a name without
/// such a dot, or for an extension that is not valid UTF-8.
[[nodiscard]] std::optional<std::string> import_extension(std::string_view path);

/// Runs the importer the extension names on the file's bytes. Errors: UnsupportedImportExtension
/// for an unknown extension; for STL without a known unit, the refusal `options` carries;
/// LoadFailed (the importer's own text) when the importer fails; the document's
/// ComponentExpansionExceeded and the refusal of the entry limit (counted with `doc`'s entries)
/// when the importer finds, before building it, a scene the merge or the save would refuse. The
/// bytes are let go as soon as the importer has read them.
[[nodiscard]] api::host::HostResult<kernel::import::ImportResult> import_by_extension(
    const kernel::Document& doc, const std::string& path, std::string bytes, const api::host::ImportOptions& options);

/// The whole import: read, import, ingest, report. The file is read before its name is looked
/// at; every refusal leaves the document untouched.
[[nodiscard]] api::host::HostResult<api::host::ImportReport> import_into(kernel::Document& doc, const std::string& path,
                                                                         const api::host::ImportOptions& options);

}  // namespace zuv::zuv_cli::host
