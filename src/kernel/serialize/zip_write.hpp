// In-memory ZIP writer of stored (uncompressed) entries with fixed, deterministic metadata.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zuv::kernel {

/// Builds a ZIP archive in memory. Every entry is stored (method 0), unencrypted, dated
/// 1980-01-01 00:00:00 (DOS date 0x0021, time 0), made by Unix (host 3) with mode 0100644,
/// without ZIP64 fields; the central directory lists entries in the order they were added.
/// The same calls always give the same bytes.
class ZipWriter {
 public:
  /// What an archive without ZIP64 records can hold; callers check before adding.
  static constexpr std::size_t kMaxEntries = 0xFFFF;
  static constexpr std::uint64_t kMaxBytes = 0xFFFFFFFFu;

  /// What an entry adds to an archive when added without alignment: its local header, name and
  /// data, then its directory record. An archive is its entries and the end record (`kEndBytes`).
  static constexpr std::uint64_t entry_bytes(std::uint64_t name_bytes, std::uint64_t data_bytes) {
    return 30 + data_bytes + 46 + 2 * name_bytes;
  }
  static constexpr std::uint64_t kEndBytes = 22;

  /// Appends one entry. `align` > 1 pads the local header's extra field so that the entry's data
  /// starts at a multiple of `align` from the archive start (USDZ needs 64); 1 means no padding.
  /// Entry names are taken byte for byte. A name longer than 65535 bytes, an entry or archive
  /// reaching 4 GiB, or more than 65535 entries is a caller bug and aborts (no ZIP64).
  void add(std::string_view name, std::span<const std::uint8_t> data, std::size_t align = 1);

  /// Writes the central directory and the end record and returns the archive's bytes.
  [[nodiscard]] std::vector<std::uint8_t> finish() &&;

  /// Reserve output capacity in advance (optional).
  void reserve(std::size_t bytes) { out_.reserve(bytes); }

 private:
  struct Entry {
    std::string name;
    std::uint32_t crc;
    std::uint32_t size;
    std::uint32_t offset;
    std::uint16_t extra_len;
  };
  std::vector<std::uint8_t> out_;
  std::vector<Entry> entries_;
};

/// CRC-32 (ISO-HDLC, as ZIP uses) of a byte span.
[[nodiscard]] std::uint32_t crc32_of(std::span<const std::uint8_t> data);

}  // namespace zuv::kernel
