// Reading stored entries of an in-memory ZIP archive through libzip.
#include "kernel/serialize/zip_read.hpp"

#include <zip.h>
#include <zlib.h>

#include <algorithm>
#include <new>
#include <optional>
#include <utility>
#include <string>

namespace zuv::kernel {

namespace {
/// A libzip failure for want of memory is running out of memory, not a fault of the archive.
void throw_if_out_of_memory(const zip_error_t* error) {
  if (error != nullptr && zip_error_code_zip(error) == ZIP_ER_MEMORY) throw std::bad_alloc();
}
}  // namespace

void ZipReader::Closer::operator()(zip* z) const {
  if (z != nullptr) zip_discard(z);
}

std::expected<ZipReader, ZipReadError> ZipReader::open(std::span<const std::uint8_t> bytes) {
  zip_error_t err;
  zip_error_init(&err);
  // libzip refuses a zero-length buffer source only on some versions; an empty file is no archive anyway.
  if (bytes.empty()) return std::unexpected(ZipReadError{ZipReadErrorKind::NotAnArchive, {}});
  zip_source_t* src = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &err);
  if (src == nullptr) {
    const bool memory = zip_error_code_zip(&err) == ZIP_ER_MEMORY;
    zip_error_fini(&err);
    if (memory) throw std::bad_alloc();
    return std::unexpected(ZipReadError{ZipReadErrorKind::NotAnArchive, {}});
  }
  zip_t* z = zip_open_from_source(src, ZIP_RDONLY, &err);
  const bool memory = zip_error_code_zip(&err) == ZIP_ER_MEMORY;
  zip_error_fini(&err);
  if (z == nullptr) {
    zip_source_free(src);
    if (memory) throw std::bad_alloc();
    return std::unexpected(ZipReadError{ZipReadErrorKind::NotAnArchive, {}});
  }
  return ZipReader(z, bytes);
}

namespace {
std::uint32_t le16(std::span<const std::uint8_t> b, std::size_t at) {
  return static_cast<std::uint32_t>(b[at] | (b[at + 1] << 8));
}
std::uint32_t le32(std::span<const std::uint8_t> b, std::size_t at) { return le16(b, at) | (le16(b, at + 2) << 16); }
}  // namespace

namespace {
/// The end-of-directory record of `bytes` that closes them exactly (its comment reaching the
/// end): the entry count and where the directory starts. Nothing for archives this plain walk
/// does not understand.
std::optional<std::pair<std::uint64_t, std::uint64_t>> directory_of(std::span<const std::uint8_t> bytes) {
  const std::size_t n = bytes.size();
  if (n < 22) return std::nullopt;
  const std::size_t lowest = n >= 22 + 0xFFFF ? n - 22 - 0xFFFF : 0;
  for (std::size_t at = n - 22 + 1; at-- > lowest;)
    if (le32(bytes, at) == 0x06054b50 && at + 22 + le16(bytes, at + 20) == n)
      return std::pair<std::uint64_t, std::uint64_t>(le16(bytes, at + 10), le32(bytes, at + 16));
  return std::nullopt;
}

/// Calls `entry(at)` with the offset of each directory record in turn, while each is there and
/// `entry` answers true; false when a record is missing.
template <class F>
bool walk_directory(std::span<const std::uint8_t> bytes, std::uint64_t count, std::uint64_t cd, F&& entry) {
  for (std::uint64_t k = 0; k < count; ++k) {
    if (cd + 46 > bytes.size() || le32(bytes, cd) != 0x02014b50) return false;
    if (!entry(cd)) return true;
    cd += 46 + le16(bytes, cd + 28) + le16(bytes, cd + 30) + le16(bytes, cd + 32);
  }
  return true;
}
}  // namespace

ZipReader::ZipReader(zip* z, std::span<const std::uint8_t> bytes) : zip_(z), bytes_(bytes) {
  // libzip checks only the lengths of a local header; find each entry's header offset through a plain
  // walk of the central directory so that a header without its signature can be refused. Archives this
  // walk does not understand (ZIP64) are left to libzip alone.
  const auto directory = directory_of(bytes);
  if (!directory || static_cast<zip_int64_t>(directory->first) != zip_get_num_entries(z, 0)) return;
  std::vector<std::uint64_t> offsets;
  const bool whole = walk_directory(bytes, directory->first, directory->second, [&](std::uint64_t cd) {
    offsets.push_back(le32(bytes, cd + 42));
    return true;
  });
  if (whole) local_offsets_ = std::move(offsets);
}

std::optional<std::span<const std::uint8_t>> ZipReader::locate(std::span<const std::uint8_t> bytes,
                                                               std::string_view name) {
  const auto directory = directory_of(bytes);
  if (!directory) return std::nullopt;
  std::optional<std::span<const std::uint8_t>> found;
  walk_directory(bytes, directory->first, directory->second, [&](std::uint64_t cd) {
    const std::uint64_t name_at = cd + 46, name_size = le16(bytes, cd + 28);
    if (name_at + name_size > bytes.size() ||
        std::string_view(reinterpret_cast<const char*>(bytes.data() + name_at), name_size) != name)
      return true;
    // The first entry of the name, stored and not encrypted, its local header there.
    const std::uint64_t size = le32(bytes, cd + 24), at = le32(bytes, cd + 42);
    if ((le16(bytes, cd + 8) & 1) != 0 || le16(bytes, cd + 10) != 0 || le32(bytes, cd + 20) != size ||
        at + 30 > bytes.size() || le32(bytes, at) != 0x04034b50)
      return false;
    const std::uint64_t data = at + 30 + le16(bytes, at + 26) + le16(bytes, at + 28);
    if (data <= bytes.size() && size <= bytes.size() - data)
      found = bytes.subspan(static_cast<std::size_t>(data), static_cast<std::size_t>(size));
    return false;
  });
  return found;
}

bool ZipReader::local_header_ok(std::uint64_t index) const {
  if (local_offsets_.empty()) return true;
  if (index >= local_offsets_.size()) return false;
  const std::uint64_t at = local_offsets_[index];
  if (at + 30 > bytes_.size() || le32(bytes_, at) != 0x04034b50) return false;
  return at + 30 + le16(bytes_, at + 26) + le16(bytes_, at + 28) <= bytes_.size();
}

std::expected<std::vector<std::uint8_t>, ZipReadError> ZipReader::read(std::string_view name, std::uint64_t cap) const {
  const std::string key(name);
  auto missing = [&] { return std::unexpected(ZipReadError{ZipReadErrorKind::MissingEntry, key}); };
  if (key.find('\0') != std::string::npos) return missing();
  const zip_int64_t index = zip_name_locate(zip_.get(), key.c_str(), ZIP_FL_ENC_RAW);
  if (index < 0) return missing();

  zip_stat_t st;
  zip_stat_init(&st);
  if (zip_stat_index(zip_.get(), static_cast<zip_uint64_t>(index), ZIP_FL_ENC_RAW, &st) != 0) return missing();
  if ((st.valid & ZIP_STAT_COMP_METHOD) == 0 || st.comp_method != ZIP_CM_STORE) return missing();
  if ((st.valid & ZIP_STAT_ENCRYPTION_METHOD) == 0 || st.encryption_method != ZIP_EM_NONE) return missing();

  if (!local_header_ok(static_cast<std::uint64_t>(index))) return missing();

  zip_file_t* f = zip_fopen_index(zip_.get(), static_cast<zip_uint64_t>(index), 0);
  if (f == nullptr) {
    throw_if_out_of_memory(zip_get_error(zip_.get()));
    return missing();
  }

  // Never trust the declared size for allocation: a stored entry cannot hold more than the archive.
  std::uint64_t want = cap + 1;
  if ((st.valid & ZIP_STAT_SIZE) != 0) want = std::min<std::uint64_t>(want, st.size + 1);
  want = std::min<std::uint64_t>(want, bytes_.size() + 1);
  // Read straight into the result: an entry up to 64 KiB in one piece, a larger one doubling from there
  // (a declared size is not trusted with more).
  std::vector<std::uint8_t> data(static_cast<std::size_t>(std::min<std::uint64_t>(want, std::uint64_t{1} << 16)));
  std::size_t filled = 0;
  bool failed = false;
  while (filled <= cap) {
    if (filled == data.size())
      data.resize(static_cast<std::size_t>(std::min<std::uint64_t>(cap + 1, 2 * std::uint64_t{filled})));
    const zip_int64_t got = zip_fread(f, data.data() + filled, static_cast<zip_uint64_t>(data.size() - filled));
    if (got < 0) {
      if (zip_error_code_zip(zip_file_get_error(f)) == ZIP_ER_MEMORY) {
        zip_fclose(f);
        throw std::bad_alloc();
      }
      failed = true;
      break;
    }
    if (got == 0) break;
    filled += static_cast<std::size_t>(got);
  }
  data.resize(filled);
  zip_fclose(f);
  if (failed) return missing();
  if (data.size() > cap) return std::unexpected(ZipReadError{ZipReadErrorKind::TooLarge, key});
  return data;
}

std::expected<ZipEntryBytes, ZipReadError> ZipReader::view(std::string_view name, std::uint64_t cap) const {
  const std::string key(name);
  const zip_int64_t index =
      key.find('\0') == std::string::npos ? zip_name_locate(zip_.get(), key.c_str(), ZIP_FL_ENC_RAW) : -1;
  zip_stat_t st;
  zip_stat_init(&st);
  constexpr zip_uint64_t kNeeded =
      ZIP_STAT_SIZE | ZIP_STAT_COMP_SIZE | ZIP_STAT_CRC | ZIP_STAT_COMP_METHOD | ZIP_STAT_ENCRYPTION_METHOD;
  // Only the plain case is answered here; everything else (and every fault) is `read`'s.
  if (index >= 0 && !local_offsets_.empty() &&
      zip_stat_index(zip_.get(), static_cast<zip_uint64_t>(index), ZIP_FL_ENC_RAW, &st) == 0 &&
      (st.valid & kNeeded) == kNeeded && st.comp_method == ZIP_CM_STORE && st.encryption_method == ZIP_EM_NONE &&
      st.size == st.comp_size && st.size <= cap && local_header_ok(static_cast<std::uint64_t>(index))) {
    const std::uint64_t at = local_offsets_[static_cast<std::size_t>(index)];
    const std::uint64_t data = at + 30 + le16(bytes_, at + 26) + le16(bytes_, at + 28);
    if (data <= bytes_.size() && st.size <= bytes_.size() - data) {
      const auto span = bytes_.subspan(static_cast<std::size_t>(data), static_cast<std::size_t>(st.size));
      if (crc32_z(0, span.data(), span.size()) == st.crc) return ZipEntryBytes{span, {}};
    }
  }
  auto copy = read(name, cap);
  if (!copy) return std::unexpected(std::move(copy.error()));
  return ZipEntryBytes{{}, std::move(*copy)};
}

std::optional<std::uint64_t> ZipReader::stored_size(std::string_view name) const {
  const std::string key(name);
  if (key.find('\0') != std::string::npos) return std::nullopt;
  const zip_int64_t index = zip_name_locate(zip_.get(), key.c_str(), ZIP_FL_ENC_RAW);
  zip_stat_t st;
  zip_stat_init(&st);
  constexpr zip_uint64_t kNeeded = ZIP_STAT_SIZE | ZIP_STAT_COMP_METHOD | ZIP_STAT_ENCRYPTION_METHOD;
  if (index < 0 || zip_stat_index(zip_.get(), static_cast<zip_uint64_t>(index), ZIP_FL_ENC_RAW, &st) != 0 ||
      (st.valid & kNeeded) != kNeeded || st.comp_method != ZIP_CM_STORE || st.encryption_method != ZIP_EM_NONE)
    return std::nullopt;
  return std::min<std::uint64_t>(st.size, bytes_.size());
}

std::vector<std::string> ZipReader::names() const {
  std::vector<std::string> out;
  const zip_int64_t n = zip_get_num_entries(zip_.get(), 0);
  for (zip_int64_t i = 0; i < n; ++i) {
    const char* s = zip_get_name(zip_.get(), static_cast<zip_uint64_t>(i), ZIP_FL_ENC_RAW);
    out.emplace_back(s != nullptr ? s : "");
  }
  return out;
}

}  // namespace zuv::kernel
