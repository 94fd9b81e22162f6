// The host the protocol fuzz targets run commands against: it keeps the document in memory and
// refuses every operation that would read or write a file, so fuzzed paths never reach the disk.
#pragma once

#include <optional>
#include <string>

#include "api/host.hpp"
#include "kernel/document/document.hpp"

namespace zuv::fuzz {

namespace ah = api::host;

struct MemoryHost final : ah::Host {
  ah::Outcome<void> new_document(kernel::Document& doc) override {
    doc = kernel::Document();
    return {};
  }
  ah::Outcome<void> open_document(kernel::Document&, const std::string&) override { return refused(); }
  ah::Outcome<std::optional<ah::Bytes>> save_document(const kernel::Document&,
                                                      const std::optional<std::string>&) override {
    return refused();
  }
  ah::Outcome<std::optional<ah::Bytes>> export_document(const kernel::Document&, const std::string&,
                                                        const std::optional<std::string>&, std::uint32_t) override {
    return refused();
  }
  ah::Outcome<ah::ImportReport> import_document(kernel::Document&, const std::string&,
                                                const ah::ImportOptions&) override {
    return refused();
  }
  ah::Outcome<ah::SnapshotResult> snapshot(const kernel::Document&, const ah::SnapshotRequest&) override {
    return refused();
  }
  ah::Outcome<void> write_snapshot(const std::string&, const ah::Bytes&) override { return refused(); }
  ah::Outcome<ah::LineDrawingResult> line_drawing(const kernel::Document&, const ah::LineDrawingRequest&) override {
    return refused();
  }
  ah::Outcome<ah::PrintPdfResult> print_pdf(const kernel::Document&, const ah::PrintPdfParams&) override {
    return refused();
  }

 private:
  static std::unexpected<api::Refusal> refused() { return std::unexpected(ah::unsupported("files")); }
};

}  // namespace zuv::fuzz
