// Messages of the load and geometry-decode errors.
#include "kernel/serialize/load_error.hpp"

#include <fmt/format.h>

#include "kernel/serialize/save.hpp"

namespace zuv::kernel {

// Turns decode and load errors into readable messages and into bare variant names. Each function
// switches on the error's kind and reads just the fields that kind fills, such as `version`,
// `text` or `offset`. A load error that wraps a geometry error hands over to the decode error's
// own message, so a fault inside a buffer reads the same whether the buffer or the whole file was
// being opened.
std::string DecodeError::message() const {
  switch (kind) {
    case Kind::UnsupportedVersion:
      return fmt::format("geometry buffer version {} is not supported (this build reads {})", version, 6);
    case Kind::Truncated: return "geometry buffer is truncated";
    case Kind::Corrupt: return fmt::format("geometry buffer corrupt at byte {}: {}", offset, reason);
    case Kind::InvalidGeometry: return fmt::format("decoded geometry is invalid: {}", reason);
  }
  // Reached only when `kind` holds a value outside its enumerators. The switch has no default
  // label, so a compiler that checks enum switches can point out a kind added without a message.
  return "geometry buffer error";
}

std::string_view error_name(const DecodeError& e) {
  switch (e.kind) {
    case DecodeError::Kind::UnsupportedVersion: return "UnsupportedVersion";
    case DecodeError::Kind::Truncated: return "Truncated";
    case DecodeError::Kind::Corrupt: return "Corrupt";
    case DecodeError::Kind::InvalidGeometry: return "InvalidGeometry";
  }
  return "Unknown";
}

std::string LoadError::message() const {
  switch (kind) {
    case Kind::NotAContainer: return "not a readable .zuv container";
    case Kind::UnsupportedVersion:
      return fmt::format("manifest format version {} is not supported (this build reads {})", version, kFormatVersion);
    case Kind::MalformedManifest: return fmt::format("malformed manifest: {}", text);
    case Kind::DanglingReference: return fmt::format("dangling reference: {}", text);
    case Kind::MissingAsset: return fmt::format("missing container entry: {}", text);
    case Kind::Geometry: return geometry.message();
    // Takes the saver's wording, so the size limit is described in one place for both directions.
    case Kind::TooLarge: return std::string(error_message(SaveError::TooLarge));
  }
  return "load error";
}

// For a geometry fault this names the wrapper only; call `error_name` on `e.geometry` for the kind
// of the fault inside.
std::string_view error_name(const LoadError& e) {
  switch (e.kind) {
    case LoadError::Kind::NotAContainer: return "NotAContainer";
    case LoadError::Kind::UnsupportedVersion: return "UnsupportedVersion";
    case LoadError::Kind::MalformedManifest: return "MalformedManifest";
    case LoadError::Kind::DanglingReference: return "DanglingReference";
    case LoadError::Kind::MissingAsset: return "MissingAsset";
    case LoadError::Kind::Geometry: return "Geometry";
    case LoadError::Kind::TooLarge: return "TooLarge";
  }
  return "Unknown";
}

}  // namespace zuv::kernel
