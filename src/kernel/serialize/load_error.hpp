// The error of opening a .zuv document file.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <utility>

#include "kernel/serialize/geom_buffer_error.hpp"
#include "kernel/serialize/zip_read.hpp"

namespace zuv::kernel {

/// Current manifest format version written by the saver and the newest one the reader accepts.
inline constexpr std::uint32_t kFormatVersion = 16;

/// Error of `load_document` and of every stage below it. One variant, one message form.
struct LoadError {
  enum class Kind {
    NotAContainer,
    UnsupportedVersion,
    MalformedManifest,
    DanglingReference,
    MissingAsset,
    Geometry,
    TooLarge
  };
  Kind kind = Kind::NotAContainer;
  std::uint32_t version = 0;  // UnsupportedVersion: the declared format version
  std::string text;           // MalformedManifest / DanglingReference: the reason; MissingAsset: the entry name
  DecodeError geometry;       // Geometry: the geometry-buffer error

  [[nodiscard]] static LoadError not_a_container() { return {Kind::NotAContainer, 0, {}, {}}; }
  [[nodiscard]] static LoadError unsupported_version(std::uint32_t v) { return {Kind::UnsupportedVersion, v, {}, {}}; }
  [[nodiscard]] static LoadError malformed(std::string why) { return {Kind::MalformedManifest, 0, std::move(why), {}}; }
  [[nodiscard]] static LoadError dangling(std::string why) { return {Kind::DanglingReference, 0, std::move(why), {}}; }
  [[nodiscard]] static LoadError missing_asset(std::string entry) {
    return {Kind::MissingAsset, 0, std::move(entry), {}};
  }
  [[nodiscard]] static LoadError from_geometry(DecodeError e) { return {Kind::Geometry, 0, {}, std::move(e)}; }
  /// A file whose records name its entries so often that its document would not fit a file.
  [[nodiscard]] static LoadError too_large() { return {Kind::TooLarge, 0, {}, {}}; }
  /// A container that is no archive, or an entry too large, is `NotAContainer`; an entry that
  /// cannot be read is `MissingAsset` with its name.
  [[nodiscard]] static LoadError from_zip(const ZipReadError& e) {
    return e.kind == ZipReadErrorKind::MissingEntry ? missing_asset(e.entry) : not_a_container();
  }

  /// "not a readable .zuv container", "manifest format version 17 is not supported (this build reads 16)",
  /// "malformed manifest: ...", "dangling reference: ...", "missing container entry: ...", the
  /// geometry error's own message, or (`TooLarge`) the save's own "document is too large for a
  /// .zuv file (over 65535 entries or 1024 MiB)".
  [[nodiscard]] std::string message() const;

  friend bool operator==(const LoadError&, const LoadError&) = default;
};

/// Variant name, e.g. "MalformedManifest" ("Geometry" for a geometry-buffer error).
[[nodiscard]] std::string_view error_name(const LoadError& e);
[[nodiscard]] inline std::string error_message(const LoadError& e) { return e.message(); }

/// Failed results for the stages that read a file.
namespace loading {
inline std::unexpected<LoadError> malformed(std::string why) {
  return std::unexpected(LoadError::malformed(std::move(why)));
}
inline std::unexpected<LoadError> dangling(std::string why) {
  return std::unexpected(LoadError::dangling(std::move(why)));
}
}  // namespace loading

}  // namespace zuv::kernel
