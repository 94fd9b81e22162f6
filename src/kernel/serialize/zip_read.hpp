// Reading entries of a ZIP archive held in memory (libzip), refusing anything but stored entries.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "kernel/serialize/load_error.hpp"

struct zip;

namespace zuv::kernel {

/// Largest entry the reader returns: 1 GiB.
inline constexpr std::uint64_t kMaxEntryBytes = 1073741824;

/// An archive opened over caller-owned bytes; the bytes must outlive the reader.
class ZipReader {
 public:
  /// Opens the archive's central directory; any failure is `NotAContainer`.
  [[nodiscard]] static std::expected<ZipReader, LoadError> open(std::span<const std::uint8_t> bytes);

  /// The complete data of the entry named exactly `name` (byte for byte, case-sensitive).
  /// Absent, encrypted, not stored, a bad local header or a read error (CRC included):
  /// `MissingAsset` with the name. More than `cap` bytes: `NotAContainer`. The entry is judged
  /// from the directory before any of its data is read.
  [[nodiscard]] std::expected<std::vector<std::uint8_t>, LoadError> read(std::string_view name,
                                                                          std::uint64_t cap = kMaxEntryBytes) const;

  /// Entry names in directory order (for tests and tools).
  [[nodiscard]] std::vector<std::string> names() const;

 private:
  struct Closer {
    void operator()(zip* z) const;
  };
  ZipReader(zip* z, std::span<const std::uint8_t> bytes);
  /// Whether entry `index`'s local header is there and fits the archive.
  [[nodiscard]] bool local_header_ok(std::uint64_t index) const;
  std::unique_ptr<zip, Closer> zip_;
  std::span<const std::uint8_t> bytes_;
  std::vector<std::uint64_t> local_offsets_;  // per directory entry; empty when not found by a plain scan
};

}  // namespace zuv::kernel
