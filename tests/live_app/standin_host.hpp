// The host of the stand-in application: the headless host, except that a save without a path
// hands the document's bytes back (as a desktop application does for a live client) and the
// viewport exists, so framing the model succeeds, and it lists its one open document.
#pragma once

#include "kernel/document/document.hpp"
#include "kernel/document/sessions.hpp"
#include "kernel/serialize/save.hpp"
#include "zuv_cli/host/host.hpp"

namespace zuv::test {

namespace ah = api::host;

class StandinHost final : public ah::Host {
 public:
  ah::Outcome<void> new_document(kernel::Document& doc) override { return cli_.new_document(doc); }
  ah::Outcome<void> open_document(kernel::Document& doc, const std::string& path) override {
    return cli_.open_document(doc, path);
  }
  ah::Outcome<std::optional<ah::Bytes>> save_document(const kernel::Document& doc,
                                                      const std::optional<std::string>& path) override {
    // Any path that is present, even an empty string, goes to cli_; only nullopt takes the
    // in-memory route below.
    if (path) return cli_.save_document(doc, path);
    // The bytes come from the result of session_closed, not from doc itself, which is const here
    // and stays as it is.
    auto bytes = kernel::save_document(session_closed(doc));
    if (!bytes)
      return std::unexpected(api::Refusal::api("save_failed", std::string(kernel::error_message(bytes.error()))));
    // Success has two forms for the caller: an engaged optional carries bytes to hand on, an empty
    // one carries none.
    return std::optional<ah::Bytes>(std::move(*bytes));
  }
  ah::Outcome<std::optional<ah::Bytes>> export_document(const kernel::Document& doc, const std::string& format,
                                                        const std::optional<std::string>& path,
                                                        std::uint32_t segments_per_turn) override {
    // Unlike save, a missing path has no special case here: cli_ receives the nullopt and decides.
    return cli_.export_document(doc, format, path, segments_per_turn);
  }
  ah::Outcome<ah::ImportReport> import_document(kernel::Document& doc, const std::string& path,
                                                const ah::ImportOptions& options) override {
    return cli_.import_document(doc, path, options);
  }
  ah::Outcome<ah::SnapshotResult> snapshot(const kernel::Document& doc, const ah::SnapshotRequest& request) override {
    return cli_.snapshot(doc, request);
  }
  ah::Outcome<void> write_snapshot(const std::string& path, const ah::Bytes& bytes) override {
    return cli_.write_snapshot(path, bytes);
  }
  ah::Outcome<ah::LineDrawingResult> line_drawing(const kernel::Document& doc,
                                                  const ah::LineDrawingRequest& request) override {
    return cli_.line_drawing(doc, request);
  }
  ah::Outcome<ah::PrintPdfResult> print_pdf(const kernel::Document& doc, const ah::PrintPdfParams& params) override {
    return cli_.print_pdf(doc, params);
  }
  // The entry is fixed, so opening another document changes neither the title nor the active flag.
  std::vector<ah::Json> documents() override { return {ah::Json{{"active", true}, {"title", "Untitled"}}}; }
  // The empty braces are the success value; no view state is kept or changed.
  ah::Outcome<void> zoom_extents() override { return {}; }

 private:
  zuv_cli::host::CliHost cli_;
};

}  // namespace zuv::test
