// The headless host: the environment of the command handlers when the tool holds the
// document itself (files on disk; no window, so no viewport operations).
#include "zuv_cli/host/host.hpp"

#include <filesystem>

#include <fmt/format.h>

#include "kernel/base/free_pages.hpp"
#include "kernel/document/document.hpp"
#include "kernel/document/sessions.hpp"
#include "kernel/serialize/load.hpp"
#include "kernel/serialize/save.hpp"
#include "zuv_cli/host/host_import.hpp"
#include "zuv_cli/host/line_drawing.hpp"
#include "zuv_cli/host/print_pdf.hpp"
#include "zuv_cli/host/snapshot.hpp"

#include "mesh_export/export.hpp"

namespace zuv::zuv_cli::host {

static_assert(max_document_bytes == kernel::kMaxFileBytes, "what is opened is what a save may write");

ah::Outcome<void> CliHost::new_document(kernel::Document& doc) {
  doc = kernel::Document();
  path_.reset();
  return {};
}

ah::Outcome<void> CliHost::open_document(kernel::Document& doc, const std::string& path) {
  return ah::worded(load(doc, path));
}

namespace {

/// Whether the file at `path` opens as a document.
bool opens_as_document(const std::string& path) {
  auto bytes = read_file_mapped(path, max_document_bytes);
  if (!bytes) return false;
  auto raw = kernel::decode_document_raw(std::move(*bytes));
  return raw && kernel::rebuild_document(*raw).has_value();
}

/// "load_failed" for the file at `path`; when a save that rewrote it in place was interrupted, the
/// explanation names the complete copy that save left beside it. A file with a recovery name is
/// taken for that copy only when it opens as a document: any other is someone else's.
ah::HostError load_failed(const std::string& path, std::string reason) {
  for (const std::string& copy : recovery_copies_beside(path)) {
    if (!opens_as_document(copy)) continue;
    reason += fmt::format(
        "; a save was interrupted while rewriting this file in place, and the complete document it was writing "
        "is in {}: open that file and save it here to recover it",
        copy);
    break;
  }
  return ah::HostError::load_failed(path, std::move(reason));
}

}  // namespace

ah::HostResult<void> CliHost::load(kernel::Document& doc, const std::string& path) {
  auto supplied = std::exchange(supplied_, std::nullopt);
  kernel::FileBytes bytes;
  std::optional<FileLock> lock;
  if (supplied && supplied->first == path) {
    bytes = std::move(supplied->second);
  } else if (lock_ && lock_use_ == LockUse::edited && !lock_->names(path)) {
    // The lock follows the document to the file it now comes from, the one saved back. The old
    // one is released first, so this process never holds one file while waiting for another.
    lock_.reset();
    auto taken = FileLock::acquire(path, lock_wait, FileLock::KeepBytes::yes);
    if (!taken) return std::unexpected(ah::HostError::load_failed(path, std::move(taken.error())));
    if (*taken) {
      bytes = (*taken)->take_bytes();
      lock = std::move(*taken);
    } else {
      auto read = read_file_mapped(path, max_document_bytes);
      if (!read) return std::unexpected(load_failed(path, read.error()));
      bytes = std::move(*read);
    }
  } else {
    auto read = read_file_mapped(path, max_document_bytes);
    if (!read) return std::unexpected(load_failed(path, read.error()));
    bytes = std::move(*read);
  }
  supplied.reset();
  // The content takes the file's bytes over and decodes the solids from them where they lie,
  // giving the bytes back as their solids are made, so that the file and the solids are never
  // all held. The pages the reading freed go back too: the solids' blocks would reuse only part
  // of them.
  auto raw = kernel::decode_document_raw(std::move(bytes));
  if (!raw) return std::unexpected(load_failed(path, raw.error().message()));
  kernel::return_free_heap_pages();
  auto loaded = kernel::rebuild_document(*raw);
  if (!loaded) return std::unexpected(load_failed(path, loaded.error().message()));
  doc = std::move(*loaded);
  path_ = path;
  if (lock) lock_ = std::move(lock);
  return {};
}

ah::Outcome<std::optional<ah::Bytes>> CliHost::save_document(const kernel::Document& doc,
                                                             const std::optional<std::string>& path) {
  if (auto saved = save(doc, path); !saved) return std::unexpected(ah::refusal_of(saved.error()));
  return std::optional<ah::Bytes>();
}

ah::HostResult<void> CliHost::save(const kernel::Document& doc, const std::optional<std::string>& path) {
  if (path) path_ = *path;
  if (!path_) return std::unexpected(ah::HostErrorKind::PathRequired);
  // A document the format cannot hold is refused before anything is written.
  auto bytes = kernel::save_document(kernel::session_closed(doc));
  if (!bytes)
    return std::unexpected(ah::HostError::save_failed(*path_, std::string(kernel::error_message(bytes.error()))));
  // A save over the locked file, by whatever name, locks the file it writes before the file is
  // seen at the path; where the document was read from it, the file must be as it was read.
  const bool guarded = lock_ && lock_->names(*path_);
  ReplaceCheck check;
  if (guarded) {
    check = [this](int new_file) -> std::expected<void, std::string> {
      if (lock_use_ == LockUse::edited) {
        if (auto same = lock_->unchanged(); !same) return same;
      }
      return lock_->lock_replacement(new_file);
    };
  }
  if (auto written = write_file_atomic(*path_, *bytes, check); !written)
    return std::unexpected(ah::HostError::save_failed(*path_, written.error()));
  if (guarded) lock_->rewritten(*bytes);
  return {};
}

void CliHost::hold_lock(FileLock lock, LockUse use) {
  lock_ = std::move(lock);
  lock_use_ = use;
}

void CliHost::supply_bytes(std::string path, kernel::FileBytes bytes) {
  supplied_.emplace(std::move(path), std::move(bytes));
}

std::optional<ah::HostError> CliHost::refuse_overwriting_document(const std::string& path) const {
  if (!path_ || (path != *path_ && !same_file(path, *path_))) return std::nullopt;
  return ah::HostError::overwrites_open_document(path);
}

namespace {

// An export's bytes into the temporary file of a streamed write.
class FileSink final : public mesh_export::ByteSink {
 public:
  explicit FileSink(StreamedFile& file) : file_(file) {}
  void append(std::span<const std::uint8_t> bytes) override { file_.append(text(bytes)); }
  void overwrite(std::size_t offset, std::span<const std::uint8_t> bytes) override {
    file_.overwrite(offset, text(bytes));
  }

 private:
  static std::string_view text(std::span<const std::uint8_t> bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
  }
  StreamedFile& file_;
};

}  // namespace

ah::Outcome<std::optional<ah::Bytes>> CliHost::export_document(const kernel::Document& doc, const std::string& format,
                                                               const std::optional<std::string>& path,
                                                               std::uint32_t segments_per_turn) {
  return ah::worded(export_to(doc, format, path, segments_per_turn));
}

ah::HostResult<std::optional<ah::Bytes>> CliHost::export_to(const kernel::Document& doc, const std::string& format,
                                                            const std::optional<std::string>& path,
                                                            std::uint32_t segments_per_turn) {
  // The exporter words its own refusals.
  auto export_refusal = [](const mesh_export::ExportError& e) {
    api::Refusal r = api::Refusal::api(std::string(e.refusal_code()), e.explanation());
    if (const auto* far = std::get_if<mesh_export::ExportError::OutOfReach>(&e.variant()))
      r = std::move(r).with_detail(api::Json{{"max_coordinate", far->max_coordinate}});
    return ah::HostError::refused(std::move(r));
  };
  if (!path || format != "stl") {
    auto bytes = mesh_export::export_document(doc, format, segments_per_turn);
    if (!bytes) return std::unexpected(export_refusal(bytes.error()));
    if (!path) return std::optional<ah::Bytes>(std::move(*bytes));
    if (auto refused = refuse_overwriting_document(*path)) return std::unexpected(std::move(*refused));
    if (auto written = write_file_atomic(*path, *bytes); !written)
      return std::unexpected(ah::HostError::save_failed(*path, written.error()));
    return std::optional<ah::Bytes>();
  }
  // An STL file goes to its temporary file piece by piece as the solids are faceted, never held
  // whole. A failed export wins over a refused path or a failed write, as when the bytes came
  // first: where no file is written, the export still runs, into nothing, to find its error.
  std::optional<mesh_export::ExportError> failed;
  bool exported = false;
  auto run_export = [&](mesh_export::ByteSink& sink) {
    exported = true;
    if (auto done = mesh_export::export_document_to(doc, format, segments_per_turn, sink); !done)
      failed = std::move(done.error());
    return !failed;
  };
  std::expected<bool, std::string> written = false;
  std::optional<ah::HostError> refused = refuse_overwriting_document(*path);
  if (!refused) {
    written = write_file_streamed(*path, [&](StreamedFile& file) {
      FileSink sink(file);
      return run_export(sink);
    });
  }
  if (!exported) {
    mesh_export::DiscardSink nowhere;
    run_export(nowhere);
  }
  if (failed) return std::unexpected(export_refusal(*failed));
  if (refused) return std::unexpected(std::move(*refused));
  if (!written) return std::unexpected(ah::HostError::save_failed(*path, written.error()));
  return std::optional<ah::Bytes>();
}

ah::Outcome<ah::ImportReport> CliHost::import_document(kernel::Document& doc, const std::string& path,
                                                       const ah::ImportOptions& options) {
  return ah::worded(import_into(doc, path, options));
}

ah::Outcome<ah::SnapshotResult> CliHost::snapshot(const kernel::Document& doc, const ah::SnapshotRequest& request) {
  return ah::worded(render_snapshot(doc, request));
}

ah::Outcome<void> CliHost::write_snapshot(const std::string& path, const ah::Bytes& bytes) {
  return ah::worded(write_file(path, bytes));
}

ah::HostResult<void> CliHost::write_file(const std::string& path, const ah::Bytes& bytes) {
  if (auto refused = refuse_overwriting_document(path)) return std::unexpected(std::move(*refused));
  if (auto written = write_file_atomic(path, bytes); !written)
    return std::unexpected(ah::HostError::save_failed(path, written.error()));
  return {};
}

ah::Outcome<ah::LineDrawingResult> CliHost::line_drawing(const kernel::Document& doc,
                                                         const ah::LineDrawingRequest& request) {
  return ah::worded(draw_lines(doc, request));
}

ah::Outcome<ah::PrintPdfResult> CliHost::print_pdf(const kernel::Document& doc, const ah::PrintPdfParams& params) {
  // The title is the document file's stem; the system's bytes may be any encoding, and the
  // writer reads what is not UTF-8 as replacement characters.
  std::string title = path_ ? std::filesystem::path(*path_).stem().string() : std::string();
  if (title.empty()) title = "Untitled";
  return ah::worded(print::print_pdf(doc, params, title));
}

}  // namespace zuv::zuv_cli::host
