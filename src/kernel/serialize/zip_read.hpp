// Reading entries of a ZIP archive held in memory (libzip), refusing anything but stored entries.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <string>

#include "kernel/base/error.hpp"

struct zip;

namespace zuv::kernel {

enum class ZipReadErrorKind { NotAnArchive, MissingEntry, TooLarge };

inline constexpr ErrorText kZipReadErrorTexts[] = {
    {"NotAnArchive", "not a readable ZIP archive"},
    {"MissingEntry", "no readable stored entry of that name"},
    {"TooLarge", "the entry is larger than the reader accepts"},
};
constexpr std::span<const ErrorText> error_texts(ZipReadErrorKind) { return kZipReadErrorTexts; }

/// Why an archive or one of its entries could not be read; `entry` names the entry asked for
/// (empty for `NotAnArchive`). The file formats built on ZIP map it to their own errors.
struct ZipReadError {
  ZipReadErrorKind kind = ZipReadErrorKind::NotAnArchive;
  std::string entry;
  friend bool operator==(const ZipReadError&, const ZipReadError&) = default;
};
[[nodiscard]] inline std::string_view error_name(const ZipReadError& e) { return error_name(e.kind); }
[[nodiscard]] inline std::string_view error_message(const ZipReadError& e) { return error_message(e.kind); }

/// Largest entry the reader returns: 1 GiB.
inline constexpr std::uint64_t kMaxEntryBytes = 1073741824;

/// The data of one entry: a view into the archive's bytes, or a copy the entry is held in.
struct ZipEntryBytes {
  std::span<const std::uint8_t> view;
  std::vector<std::uint8_t> owned;
  [[nodiscard]] std::span<const std::uint8_t> bytes() const { return owned.empty() ? view : std::span(owned); }
};

/// An archive opened over caller-owned bytes; the bytes must outlive the reader.
class ZipReader {
 public:
  /// Opens the archive's central directory; any failure is `NotAnArchive`.
  [[nodiscard]] static std::expected<ZipReader, ZipReadError> open(std::span<const std::uint8_t> bytes);

  /// The complete data of the entry named exactly `name` (byte for byte, case-sensitive).
  /// Absent, encrypted, not stored, a bad local header or a read error (CRC included):
  /// `MissingEntry` with the name. More than `cap` bytes: `TooLarge`. The entry is judged
  /// from the directory before any of its data is read.
  [[nodiscard]] std::expected<std::vector<std::uint8_t>, ZipReadError> read(std::string_view name,
                                                                            std::uint64_t cap = kMaxEntryBytes) const;

  /// `read` without the copy: the same data and the same errors, as a view into the archive's
  /// bytes (valid while they are) when the entry's stored data lies where its headers say and
  /// matches its CRC, else as the copy `read` gives.
  [[nodiscard]] std::expected<ZipEntryBytes, ZipReadError> view(std::string_view name,
                                                                std::uint64_t cap = kMaxEntryBytes) const;

  /// The size the directory gives the entry named exactly `name`, when it is stored and not
  /// encrypted (an entry `read` may take), and never more than the archive's bytes; none for any
  /// other. Reads none of the entry's data.
  [[nodiscard]] std::optional<std::uint64_t> stored_size(std::string_view name) const;

  /// Where the data of the entry named exactly `name` lies in `bytes`, found by a plain walk of
  /// the central directory without opening the archive: when the entry looks stored (no
  /// compression, no encryption, its sizes equal) and its local header is there. Only a guess:
  /// `view` alone says whether the entry is readable, and it gives these very bytes when it is.
  [[nodiscard]] static std::optional<std::span<const std::uint8_t>> locate(std::span<const std::uint8_t> bytes,
                                                                           std::string_view name);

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
