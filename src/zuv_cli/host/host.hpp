// The headless host: the environment of the command handlers when the tool holds the
// document itself (files on disk; no window, so no viewport operations).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "api/host.hpp"
#include "api/host_error.hpp"
#include "zuv_cli/host/atomic_file.hpp"
#include "zuv_cli/host/file_lock.hpp"

namespace zuv::zuv_cli::host {

namespace ah = api::host;

/// What a process holding a document file's lock (`CliHost::hold_lock`) uses the file for.
enum class LockUse : bool {
  /// The file is the process's output (`run --out`): saves over it keep it locked and write it
  /// whatever it holds.
  output,
  /// The document was read from the file under the lock and is written back to it
  /// (`dispatch --file`): a save over it is refused ("save_failed") when the file changed on disk
  /// since (`FileLock::unchanged`), and an open of another file moves the lock to that file.
  edited,
};

/// The host of `run`, `dispatch --file` and the headless MCP backend. Remembers the path the
/// document was last opened from or saved to; holds no reference to the document.
class CliHost final : public ah::Host {
 public:
  CliHost() = default;

  /// Replaces the document with an empty one and forgets the remembered path.
  ah::Outcome<void> new_document(kernel::Document& doc) override;
  /// Loads the file and replaces the document; remembers the path. "load_failed" leaves both.
  /// The bytes given to `supply_bytes` for this path are loaded in place of reading the file.
  /// While the host holds the lock of a file it edits (`hold_lock`, `LockUse::edited`), an open
  /// of a path that names another file releases that lock, then waits for the new file's lock and
  /// reads the file under it; the lock is kept when the open succeeds.
  ah::Outcome<void> open_document(kernel::Document& doc, const std::string& path) override;
  /// Saves the document with every editing session closed to `path` (remembered at once, even
  /// when the write then fails) or to the remembered path ("path_required" without one). The
  /// file is replaced atomically; a failed write ("save_failed") leaves the old file intact,
  /// and so does a refused save over a locked file (see `hold_lock`).
  ah::Outcome<std::optional<ah::Bytes>> save_document(const kernel::Document& doc,
                                                      const std::optional<std::string>& path) override;
  /// Exports to bytes, written to `path` when given. A path that names the open document's own
  /// file is refused ("save_failed"): the export would replace the model.
  ah::Outcome<std::optional<ah::Bytes>> export_document(const kernel::Document& doc, const std::string& format,
                                                        const std::optional<std::string>& path,
                                                        std::uint32_t segments_per_turn) override;
  ah::Outcome<ah::ImportReport> import_document(kernel::Document& doc, const std::string& path,
                                                const ah::ImportOptions& options) override;
  ah::Outcome<ah::SnapshotResult> snapshot(const kernel::Document& doc, const ah::SnapshotRequest& request) override;
  /// Writes the bytes as the file's whole contents (atomically); "save_failed" on failure, and
  /// for the open document's own file, as for an export.
  ah::Outcome<void> write_snapshot(const std::string& path, const ah::Bytes& bytes) override;
  ah::Outcome<ah::LineDrawingResult> line_drawing(const kernel::Document& doc,
                                                  const ah::LineDrawingRequest& request) override;
  ah::Outcome<ah::PrintPdfResult> print_pdf(const kernel::Document& doc, const ah::PrintPdfParams& params) override;

  /// The path the document was last opened from or saved to.
  [[nodiscard]] const std::optional<std::string>& remembered_path() const { return path_; }

  /// Holds `lock` from now on (replacing any lock held before): every save to a path that names
  /// the locked file (`FileLock::names`) locks the new file before it replaces the old one and
  /// moves the lock to it, so processes that lock the file take turns with this one across its
  /// saves. `use` says what else the lock guards.
  void hold_lock(FileLock lock, LockUse use);

  /// The whole contents of the file at `path` (the same text), already read (under a lock on
  /// the file): the next open takes them instead of reading the file again. Any next open
  /// drops them, whatever its path.
  void supply_bytes(std::string path, kernel::FileBytes bytes);

 private:
  /// The error of writing a non-document file over the open document, if `path` names it.
  [[nodiscard]] std::optional<ah::HostError> refuse_overwriting_document(const std::string& path) const;

  // The operations, with the host's own errors; the overrides word them as refusals.
  ah::HostResult<void> load(kernel::Document& doc, const std::string& path);
  ah::HostResult<void> save(const kernel::Document& doc, const std::optional<std::string>& path);
  ah::HostResult<std::optional<ah::Bytes>> export_to(const kernel::Document& doc, const std::string& format,
                                                     const std::optional<std::string>& path,
                                                     std::uint32_t segments_per_turn);
  ah::HostResult<void> write_file(const std::string& path, const ah::Bytes& bytes);

  std::optional<std::string> path_;
  std::optional<FileLock> lock_;
  LockUse lock_use_ = LockUse::output;
  std::optional<std::pair<std::string, kernel::FileBytes>> supplied_;  ///< (path, its bytes)
};

}  // namespace zuv::zuv_cli::host
