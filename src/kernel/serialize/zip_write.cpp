// In-memory ZIP writer of stored entries with fixed metadata.
#include "kernel/serialize/zip_write.hpp"

#include <zlib.h>

#include <algorithm>
#include <limits>

#include "kernel/base/error.hpp"

namespace zuv::kernel {
namespace {

constexpr std::uint16_t kVersionNeeded = 10;               // 1.0: stored entries only
constexpr std::uint16_t kVersionMadeBy = (3u << 8) | 20u;  // host Unix, spec 2.0
constexpr std::uint16_t kDosTime = 0x0000;                 // 00:00:00
constexpr std::uint16_t kDosDate = 0x0021;                 // 1980-01-01
constexpr std::uint32_t kExternalAttrs = 0100644u << 16;   // regular file, rw-r--r--
constexpr std::uint16_t kPaddingExtraId = 0x1986;          // alignment padding, as USDZ writers use

// Low byte first, the order ZIP uses for its numbers: 0x0021 goes out as 21 00. Shifting by value
// keeps the output the same on any host.
void put16(std::vector<std::uint8_t>& o, std::uint16_t v) {
  o.push_back(static_cast<std::uint8_t>(v));
  o.push_back(static_cast<std::uint8_t>(v >> 8));
}
void put32(std::vector<std::uint8_t>& o, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) o.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

}  // namespace

// zlib takes its length as a uInt, which may be narrower than size_t, so the data goes through in
// chunks of at most 1 GiB, each continuing the running value. 2.5 GiB takes three rounds; an empty
// span takes none and gives 0.
std::uint32_t crc32_of(std::span<const std::uint8_t> data) {
  uLong crc = crc32(0L, Z_NULL, 0);
  const std::uint8_t* p = data.data();
  std::size_t left = data.size();
  while (left > 0) {
    const uInt chunk = static_cast<uInt>(std::min<std::size_t>(left, 1u << 30));
    crc = crc32(crc, p, chunk);
    p += chunk;
    left -= chunk;
  }
  return static_cast<std::uint32_t>(crc);
}

void ZipWriter::add(std::string_view name, std::span<const std::uint8_t> data, std::size_t align) {
  constexpr std::uint64_t k32 = std::numeric_limits<std::uint32_t>::max();
  ZUV_INVARIANT(name.size() <= 0xFFFF, "zip write must not fail: entry name too long");
  // Tested before the append, so the count can reach 65535 but not pass the 16-bit field that
  // finish() writes it to.
  ZUV_INVARIANT(entries_.size() < 0xFFFF, "zip write must not fail: too many entries without ZIP64");
  // These bounds make the 32-bit casts of size and offset below lossless.
  ZUV_INVARIANT(data.size() < k32 && out_.size() < k32,
                "zip write must not fail: entry or archive too large without ZIP64");
  if (align == 0) align = 1;

  // Where the data would start without padding: 30 fixed header bytes, then the name.
  const std::size_t header_end = out_.size() + 30 + name.size();
  std::size_t extra = 0;
  // With align 64, a header ending at 40 gets 24 bytes and the data starts at 64. One ending at 62
  // needs only 2, too few for an extra field, so it gets 66 and the data starts at 128.
  if (align > 1 && header_end % align != 0) {
    // An extra field needs at least its 4-byte header.
    extra = align - header_end % align;
    while (extra < 4) extra += align;
  }
  ZUV_INVARIANT(extra <= 0xFFFF, "zip write must not fail: alignment padding too large");

  // Built before anything is written, while out_.size() is still the offset of this local header,
  // which the directory record must point to.
  Entry e{std::string(name), crc32_of(data), static_cast<std::uint32_t>(data.size()),
          static_cast<std::uint32_t>(out_.size()), static_cast<std::uint16_t>(extra)};
  put32(out_, 0x04034b50);
  put16(out_, kVersionNeeded);
  put16(out_, 0);  // flags
  put16(out_, 0);  // stored
  put16(out_, kDosTime);
  put16(out_, kDosDate);
  put32(out_, e.crc);
  // Compressed and uncompressed size, equal because the data is stored.
  put32(out_, e.size);
  put32(out_, e.size);
  put16(out_, static_cast<std::uint16_t>(name.size()));
  put16(out_, e.extra_len);
  out_.insert(out_.end(), name.begin(), name.end());
  if (extra > 0) {
    put16(out_, kPaddingExtraId);
    // The field's own length leaves out its 4-byte header: 24 bytes of padding are written as 20
    // here.
    put16(out_, static_cast<std::uint16_t>(extra - 4));
    out_.insert(out_.end(), extra - 4, 0);
  }
  out_.insert(out_.end(), data.begin(), data.end());
  ZUV_INVARIANT(out_.size() < k32, "zip write must not fail: archive too large without ZIP64");
  entries_.push_back(std::move(e));
}

std::vector<std::uint8_t> ZipWriter::finish() && {
  // Taken before the first record, as the end record needs both this start and the length measured
  // from it.
  const std::uint64_t cd_offset = out_.size();
  for (const Entry& e : entries_) {
    put32(out_, 0x02014b50);
    put16(out_, kVersionMadeBy);
    put16(out_, kVersionNeeded);
    put16(out_, 0);  // flags
    put16(out_, 0);  // stored
    put16(out_, kDosTime);
    put16(out_, kDosDate);
    put32(out_, e.crc);
    put32(out_, e.size);
    put32(out_, e.size);
    put16(out_, static_cast<std::uint16_t>(e.name.size()));
    put16(out_, 0);  // extra length: padding lives in the local header only
    put16(out_, 0);  // comment length
    put16(out_, 0);  // disk number
    put16(out_, 0);  // internal attributes
    put32(out_, kExternalAttrs);
    put32(out_, e.offset);
    out_.insert(out_.end(), e.name.begin(), e.name.end());
  }
  const std::uint64_t cd_size = out_.size() - cd_offset;
  ZUV_INVARIANT(out_.size() < std::numeric_limits<std::uint32_t>::max(), "zip finish must not fail");
  put32(out_, 0x06054b50);
  put16(out_, 0);
  put16(out_, 0);
  // Entries on this disk, then in total: the same for a single-disk archive.
  put16(out_, static_cast<std::uint16_t>(entries_.size()));
  put16(out_, static_cast<std::uint16_t>(entries_.size()));
  put32(out_, static_cast<std::uint32_t>(cd_size));
  put32(out_, static_cast<std::uint32_t>(cd_offset));
  put16(out_, 0);  // comment length
  // out_ is a member, so without the move the whole archive would be copied.
  return std::move(out_);
}

}  // namespace zuv::kernel
