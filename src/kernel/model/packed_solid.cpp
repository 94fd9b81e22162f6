// Packing a solid into columns of small integers and byte planes of numbers, compressed.
#include "kernel/model/packed_solid.hpp"

#include <zstd.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <memory>
#include <optional>
#include <span>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "kernel/base/error.hpp"
#include "kernel/base/parallel_for.hpp"

namespace zuv::kernel {

namespace {

// The columns of a packed solid. Small integers of one kind go together, and each key field has
// a column of its own holding the difference of its slot index to one of the last keys of the field
// (`PackWriter::index`): the runs this gives (a half-edge's `next` is mostly one past the one
// before) compress well.
enum PackColumn : std::size_t {
  kColSlots,     // per store: slot count, then version and occupancy of each slot, then the free list
  kColFlags,     // presence of optional fields, booleans, small enumerations
  kColCounts,    // lengths of per-record lists
  kColVersions,  // the version of every key written
  kColVertexOutgoing,
  kColOrigin,
  kColNext,
  kColPrev,
  kColHalfEdgeEdge,
  kColHalfEdgeLoop,
  kColHalfEdgeTwin,
  kColEdgeFirst,
  kColEdgeTwin,
  kColLoopFace,
  kColLoopFirst,
  kColInnerLoops,
  kColOuterLoop,
  kColShellFaces,
  kColMaterials,
  kPackColumnCount
};

// A slot index is written as its difference to one of the last this many of its column.
constexpr std::size_t kRecentBits = 2;
constexpr std::size_t kRecent = std::size_t{1} << kRecentBits;

// The last `kRecent` slot indices of a column, in a ring.
class RecentIndices {
 public:
  // The index written `age` indices before the last one (0: the last one).
  [[nodiscard]] std::int64_t aged(std::size_t age) const { return at_[(latest_ - age) & (kRecent - 1)]; }
  void push(std::int64_t i) {
    latest_ = (latest_ + 1) & (kRecent - 1);
    at_[latest_] = i;
  }
  // The age of the index nearest to `i`, the youngest of those as near. Each index's distance
  // goes in the high bits of a key with its age in the low bits, so that the least key names it:
  // no branch to mispredict, and the four keys are compared two by two.
  [[nodiscard]] std::size_t nearest(std::int64_t i) const {
    static_assert(kRecent == 4, "the nearest index is the least of four keys");
    std::array<std::uint64_t, kRecent> key{};
    for (std::size_t p = 0; p < kRecent; ++p) {
      const std::int64_t d = i - at_[p];
      key[p] = (static_cast<std::uint64_t>(d < 0 ? -d : d) << kRecentBits) | ((latest_ - p) & (kRecent - 1));
    }
    return std::min(std::min(key[0], key[1]), std::min(key[2], key[3])) & (kRecent - 1);
  }

 private:
  std::array<std::int64_t, kRecent> at_{};
  std::size_t latest_ = 0;
};

// Presence byte of an optional value that repeats: absent, the same as the last one written in its
// column of values, or a new value that follows.
enum : std::uint8_t { kPackAbsent = 0, kPackRepeat = 1, kPackNew = 2 };

std::uint64_t zigzag(std::int64_t v) {
  return (static_cast<std::uint64_t>(v) << 1) ^ static_cast<std::uint64_t>(v >> 63);
}
std::int64_t unzigzag(std::uint64_t v) { return static_cast<std::int64_t>(v >> 1) ^ -static_cast<std::int64_t>(v & 1); }

// Bytes written through a pointer, their room kept from one solid to the next and never zeroed:
// a byte at a time through a vector's `push_back` checked the room for every byte.
class ByteBuffer {
 public:
  void clear() { at_ = data_.get(); }
  [[nodiscard]] std::size_t size() const { return static_cast<std::size_t>(at_ - data_.get()); }
  [[nodiscard]] const std::uint8_t* data() const { return data_.get(); }
  // Room for `n` more bytes at `at()`.
  void room(std::size_t n) {
    if (static_cast<std::size_t>(end_ - at_) < n) [[unlikely]]
      grow(n);
  }
  std::uint8_t*& at() { return at_; }

 private:
  [[gnu::noinline]] void grow(std::size_t n) {
    const std::size_t used = size();
    const std::size_t capacity = std::max<std::size_t>({std::size_t{4} << 10, 2 * used, used + n});
    auto bigger = std::make_unique_for_overwrite<std::uint8_t[]>(capacity);
    if (used > 0) std::memcpy(bigger.get(), data_.get(), used);
    data_ = std::move(bigger);
    at_ = data_.get() + used;
    end_ = data_.get() + capacity;
  }

  std::unique_ptr<std::uint8_t[]> data_;
  std::uint8_t* at_ = nullptr;
  std::uint8_t* end_ = nullptr;
};

// The longest integer a column holds, written seven bits a byte.
constexpr std::size_t kMaxVarint = 10;

// Writes `v` seven bits a byte, low bits first, at `at` (room for `kMaxVarint` bytes), moving it on.
void put_varint(std::uint8_t*& at, std::uint64_t v) {
  while (v >= 0x80) {
    *at++ = static_cast<std::uint8_t>(v | 0x80);
    v >>= 7;
  }
  *at++ = static_cast<std::uint8_t>(v);
}

class PackWriter {
 public:
  /// Writes into `columns` (emptied first; their room is kept from one solid to the next).
  explicit PackWriter(std::array<ByteBuffer, kPackColumnCount>& columns, std::vector<double>& numbers)
      : columns_(columns), numbers_(numbers) {
    for (auto& c : columns_) c.clear();
    numbers_.clear();
  }

  void uint(PackColumn c, std::uint64_t v) {
    ByteBuffer& out = columns_[c];
    out.room(kMaxVarint);
    put_varint(out.at(), v);
  }
  void flag(std::uint8_t v) {
    ByteBuffer& out = columns_[kColFlags];
    out.room(1);
    *out.at()++ = v;
  }
  void number(double v) { numbers_.push_back(v); }
  template <class P>
  void point(const P& p) {
    number(p.x);
    number(p.y);
    number(p.z);
  }
  template <class K>
  void key(PackColumn c, K k) {
    index(c, k.index);
    uint(kColVersions, k.version);
  }
  template <class K>
  void optional_key(PackColumn c, const OptionalKey<K>& k) {
    flag(k ? 1 : 0);
    if (k) key(c, *k);
  }
  // A link names a live slot of the solid, whose version the slots column already holds.
  template <class K>
  void link(PackColumn c, Link<K> l) {
    index(c, l.index);
  }
  template <class K>
  void optional_link(PackColumn c, OptionalLink<K> l) {
    flag(l ? 1 : 0);
    if (l) link(c, *l);
  }

  // Optional values repeated from record to record (a circle along its edges, a cylinder along its
  // facets): written once, then named as a repeat. `v` is an optional or a boxed one.
  template <class Opt, class T, class F>
  void repeated(const Opt& v, std::optional<T>& last, F&& write) {
    if (!v) {
      flag(kPackAbsent);
    } else if (last && same_bits(*last, *v)) {
      flag(kPackRepeat);
    } else {
      flag(kPackNew);
      write(*v);
      last = *v;
    }
  }

  template <class K, class V, class F>
  void store(const SlotMap<K, V>& map, F&& write) {
    const std::size_t slots = map.slot_capacity() - 1;
    uint(kColSlots, slots);
    for (std::size_t i = 1; i <= slots; ++i) {
      const std::uint32_t version = map.slot_version(i);
      const V* value = map.get(K{static_cast<std::uint32_t>(i), version});
      uint(kColSlots, (std::uint64_t{version} << 1) | (value ? 1 : 0));
      if (value) write(*value);
    }
    uint(kColSlots, map.free_slots().size());
    for (std::uint32_t f : map.free_slots()) uint(kColSlots, f);
  }

  // The columns, each after its length, then the numbers as eight byte planes, into `out`; returns
  // where the planes start.
  std::size_t finish(ByteBuffer& out) {
    out.clear();
    std::size_t total = (kPackColumnCount + 1) * kMaxVarint + numbers_.size() * 8;
    for (const auto& c : columns_) total += c.size();
    out.room(total);
    std::uint8_t*& at = out.at();
    for (const auto& c : columns_) {
      put_varint(at, c.size());
      if (c.size() > 0) std::memcpy(at, c.data(), c.size());
      at += c.size();
    }
    const std::size_t count = numbers_.size();
    put_varint(at, count);
    std::uint8_t* planes = at;
    for (std::size_t i = 0; i < count; ++i) {
      const auto bits = std::bit_cast<std::uint64_t>(numbers_[i]);
      for (std::size_t b = 0; b < 8; ++b) planes[b * count + i] = static_cast<std::uint8_t>(bits >> (8 * (7 - b)));
    }
    at += count * 8;
    return static_cast<std::size_t>(planes - out.data());
  }

 private:
  // A slot index, as its difference to the nearest of the last `kRecent` indices of its column,
  // which one in the low bits. A store's records link into a few runs at once (a side face's
  // half-edges start alternately on the top and the bottom rim): the difference to the index
  // before it jumped from run to run, so that it took more bytes, compressed worse, and changed
  // all along a column when records were inserted into one run.
  [[gnu::always_inline]] void index(PackColumn c, std::uint32_t slot) {
    const auto i = static_cast<std::int64_t>(slot);
    RecentIndices& recent = recent_[c];
    const std::size_t best = recent.nearest(i);
    uint(c, (zigzag(i - recent.aged(best)) << kRecentBits) | best);
    recent.push(i);
  }

  // Equal values may differ in bits (zero's sign, NaN payloads): a repeat must give back the bits.
  template <class T>
  static bool same_bits(const T& a, const T& b) {
    return std::memcmp(&a, &b, sizeof(T)) == 0;
  }

  std::array<ByteBuffer, kPackColumnCount>& columns_;
  std::array<RecentIndices, kPackColumnCount> recent_{};
  std::vector<double>& numbers_;
};

// Reads the columns back in the order they were written. Each column is a cursor of its own
// over the unpacked bytes; most integers take one byte, which is read without a loop.
class PackReader {
 public:
  explicit PackReader(std::span<const std::uint8_t> bytes) {
    Cursor whole{bytes.data(), bytes.data() + bytes.size(), {}};
    for (Cursor& c : columns_) {
      const std::uint64_t n = next(whole);
      ZUV_INVARIANT(n <= static_cast<std::size_t>(whole.end - whole.at), "a packed solid reads back whole");
      c = Cursor{whole.at, whole.at + n, {}};
      whole.at += n;
    }
    count_ = next(whole);
    ZUV_INVARIANT(count_ <= static_cast<std::size_t>(whole.end - whole.at) / 8, "a packed solid reads back whole");
    planes_ = whole.at;
  }

  std::uint64_t uint(PackColumn c) { return next(columns_[c]); }
  std::uint32_t uint32(PackColumn c) { return static_cast<std::uint32_t>(uint(c)); }
  std::uint8_t flag() {
    Cursor& c = columns_[kColFlags];
    ZUV_INVARIANT(c.at != c.end, "a packed solid reads back whole");
    return *c.at++;
  }
  double number() {
    ZUV_INVARIANT(next_number_ < count_, "a packed solid reads back whole");
    const std::uint8_t* p = planes_ + next_number_++;
    std::uint64_t bits = 0;
    for (std::size_t b = 0; b < 8; ++b) bits = (bits << 8) | p[b * count_];
    return std::bit_cast<double>(bits);
  }
  template <class P>
  P point() {
    P p;
    p.x = number();
    p.y = number();
    p.z = number();
    return p;
  }
  template <class K>
  K key(PackColumn c) {
    return K{index(c), uint32(kColVersions)};
  }
  template <class K>
  std::optional<K> optional_key(PackColumn c) {
    if (flag() == 0) return std::nullopt;
    return key<K>(c);
  }
  template <class K>
  Link<K> link(PackColumn c) {
    Link<K> l;
    l.index = index(c);
    return l;
  }
  template <class K>
  OptionalLink<K> optional_link(PackColumn c) {
    if (flag() == 0) return std::nullopt;
    return link<K>(c);
  }
  template <class T, class F>
  std::optional<T> repeated(std::optional<T>& last, F&& read) {
    const std::uint8_t f = flag();
    if (f == kPackAbsent) return std::nullopt;
    if (f == kPackNew) last = read();
    ZUV_INVARIANT(last.has_value(), "a packed solid reads back whole");
    return last;
  }

  // The slots of a store, then its records read into the occupied slots in place (`read(V&)`),
  // in slot order: the slots column holds each store's slots apart from its records.
  template <class K, class V, class F>
  void store(SlotMap<K, V>& map, F&& read) {
    const std::uint64_t slots = uint(kColSlots);
    // Every slot takes at least one byte of its column: a count past that is not this solid's.
    ZUV_INVARIANT(slots <= static_cast<std::size_t>(columns_[kColSlots].end - columns_[kColSlots].at),
                  "a packed solid reads back whole");
    map.reserve(slots);
    for (std::uint64_t i = 0; i < slots; ++i) {
      const std::uint64_t tag = uint(kColSlots);
      map.append_slot(static_cast<std::uint32_t>(tag >> 1), tag & 1 ? std::optional<V>(std::in_place) : std::nullopt);
    }
    std::vector<std::uint32_t> free(uint(kColSlots));
    for (auto& f : free) f = uint32(kColSlots);
    map.set_free_slots(std::move(free));
    for (auto&& [k, v] : map) read(v);
  }

  [[nodiscard]] bool at_end() const {
    for (const Cursor& c : columns_)
      if (c.at != c.end) return false;
    return next_number_ == count_;
  }

 private:
  struct Cursor {
    const std::uint8_t* at = nullptr;
    const std::uint8_t* end = nullptr;
    RecentIndices recent;  // the column's last slot indices
  };

  static std::uint64_t next(Cursor& c) {
    if (c.at != c.end && *c.at < 0x80) [[likely]]
      return *c.at++;
    return next_long(c);
  }
  [[gnu::noinline]] static std::uint64_t next_long(Cursor& c) {
    std::uint64_t v = 0;
    for (int shift = 0;; shift += 7) {
      ZUV_INVARIANT(c.at != c.end && shift < 64, "a packed solid reads back whole");
      const std::uint8_t b = *c.at++;
      v |= std::uint64_t{b & 0x7fu} << shift;
      if (b < 0x80) return v;
    }
  }
  std::uint32_t index(PackColumn col) {
    Cursor& c = columns_[col];
    const std::uint64_t v = next(c);
    const std::int64_t i = c.recent.aged(v & (kRecent - 1)) + unzigzag(v >> kRecentBits);
    c.recent.push(i);
    return static_cast<std::uint32_t>(i);
  }

  std::array<Cursor, kPackColumnCount> columns_{};
  const std::uint8_t* planes_ = nullptr;
  std::size_t count_ = 0;
  std::size_t next_number_ = 0;
};

void write_uv(PackWriter& w, const UvFrame& uv) {
  w.point(uv.u_gradient);
  w.point(uv.v_gradient);
  w.number(uv.u_offset);
  w.number(uv.v_offset);
}
UvFrame read_uv(PackReader& r) {
  UvFrame uv;
  uv.u_gradient = r.point<Vec3>();
  uv.v_gradient = r.point<Vec3>();
  uv.u_offset = r.number();
  uv.v_offset = r.number();
  return uv;
}
void write_surface(PackWriter& w, const SurfaceRef& s) {
  w.point(s.origin);
  w.point(s.axis);
  w.number(s.radius);
}
SurfaceRef read_surface(PackReader& r) {
  SurfaceRef s;
  s.origin = r.point<Point3>();
  s.axis = r.point<Vec3>();
  s.radius = r.number();
  return s;
}

// Zstandard's first level: a plate of 200 holes (2.3 MB of columns) packs in 2-3 ms to 605 KB and
// unpacks in 1 ms, where deflate's fastest level took 20 ms and 5 ms for 586 KB (LZ4 takes 1.4 ms
// and 0.4 ms but leaves 815 KB).
constexpr int kPackLevel = 1;

// Where a part's bytes are cut into chunks: after a window of bytes whose rolling hash (a gear
// hash: each byte shifts the hash one bit and adds a number of its own, so the hash depends on the
// last 64 bytes alone) has its top bits zero, at least `min` and at most `kChunkMax` bytes into the
// chunk. A cut depends on the bytes before it and not on where they sit in the part, so records
// inserted early move the later cuts along with their bytes and the chunks after them come out
// equal.
//
// The columns of small integers, which compress to a few per cent, go in chunks of about 6 KB; the
// byte planes of the numbers, whose low planes hardly compress, in chunks of about 1.3 KB, so that
// an insertion leaves less of them to keep twice.
struct ChunkSizes {
  std::size_t min;
  int bits;  // the cuts are about 2^bits bytes apart past `min`
};
constexpr ChunkSizes kColumnChunks{std::size_t{2} << 10, 12};
constexpr ChunkSizes kPlaneChunks{256, 10};
constexpr std::size_t kChunkMax = std::size_t{64} << 10;
// The regions a part is cut in, each apart: its columns, then each byte plane of its numbers.
constexpr std::size_t kRegions = 9;
static_assert(kColumnChunks.min >= 64 && kPlaneChunks.min >= 64, "a cut's window lies inside its chunk");

constexpr std::array<std::uint64_t, 256> kGear = [] {
  std::array<std::uint64_t, 256> g{};
  std::uint64_t x = 0x9e37'79b9'7f4a'7c15u;
  for (auto& v : g) {  // splitmix64
    x += 0x9e37'79b9'7f4a'7c15u;
    std::uint64_t z = x;
    z = (z ^ (z >> 30)) * 0xbf58'476d'1ce4'e5b9u;
    z = (z ^ (z >> 27)) * 0x94d0'49bb'1331'11ebu;
    v = z ^ (z >> 31);
  }
  return g;
}();

// The end of the chunk that starts at `from` in bytes that end at `size`.
std::size_t next_cut(const std::uint8_t* bytes, std::size_t from, std::size_t size, ChunkSizes sizes) {
  if (size - from <= sizes.min + 64) return size;
  const std::uint64_t mask = ~std::uint64_t{0} << (64 - sizes.bits);
  const std::size_t end = std::min(size, from + kChunkMax);
  // Bytes more than 64 before a place do not touch its hash: start 64 before the first cut allowed.
  std::uint64_t h = 0;
  for (std::size_t i = from + sizes.min - 64; i < from + sizes.min; ++i) h = (h << 1) + kGear[bytes[i]];
  for (std::size_t i = from + sizes.min; i < end; ++i) {
    h = (h << 1) + kGear[bytes[i]];
    if ((h & mask) == 0) return i + 1;
  }
  return end;
}

// What finds a chunk of the solid packed before: a hash of all its bytes, eight at a time in four
// lanes. Two chunks with the same tag are shared only when all their bytes are equal; a tag made
// of fewer of the bytes (the ends and the size) told apart too few of the chunks of a solid that
// repeats itself, and the chunks it mixed up were kept twice.
std::uint64_t chunk_tag(const std::uint8_t* bytes, std::size_t n) {
  constexpr std::uint64_t kMul = 0x9e37'79b9'7f4a'7c15u;
  std::array<std::uint64_t, 4> lane{n, n ^ 0xbf58'476d'1ce4'e5b9u, n ^ 0x94d0'49bb'1331'11ebu, ~n};
  std::size_t i = 0;
  for (; i + 32 <= n; i += 32)
    for (std::size_t l = 0; l < 4; ++l) {
      std::uint64_t w;
      std::memcpy(&w, bytes + i + 8 * l, 8);
      lane[l] = std::rotl((lane[l] ^ w) * kMul, 29);
    }
  std::uint64_t h = lane[0] ^ std::rotl(lane[1], 16) ^ std::rotl(lane[2], 32) ^ std::rotl(lane[3], 48);
  for (; i < n; ++i) h = std::rotl((h ^ bytes[i]) * kMul, 29);
  h ^= h >> 31;
  return h * kMul;
}

}  // namespace

struct PackedSolid::Chunk {
  std::unique_ptr<std::uint8_t[]> bytes;
  std::uint32_t packed = 0;  // 0: the bytes are kept as they are (compressing them saved little)
  std::uint32_t raw = 0;
};

namespace {
// Chunks in order. A list holds the chunks one packing made anew (or all of a part's chunks, when
// its runs grew too many).
using ChunkList = std::vector<std::shared_ptr<const PackedSolid::Chunk>>;
}  // namespace

// A part's chunks as runs of lists: a solid packed after another names the stretches of the lists
// it shares with it, so that it keeps a run for each stretch and a pointer for each chunk it made,
// instead of a pointer for every chunk (16 bytes each, which a history of 400 plates of 1,500
// chunks each paid 5 MB for).
struct PackedSolid::Part {
  // Chunks `begin` … `end` − 1 of `list`.
  struct Run {
    std::shared_ptr<const ChunkList> list;
    std::uint32_t begin = 0;
    std::uint32_t end = 0;
  };
  std::vector<Run> runs;
  std::size_t raw = 0;  // the part's bytes before compression

  template <class F>
  void for_each_chunk(F&& f) const {
    for (const Run& run : runs)
      for (std::uint32_t i = run.begin; i < run.end; ++i) f(*(*run.list)[i]);
  }
};

namespace {

// The room a thread packs and unpacks in, kept from one solid to the next: for each part its
// columns, its bytes before compression and after, and Zstandard's contexts (each part is packed
// and unpacked with its own, on whichever thread takes it). Made afresh for every solid, the bytes
// were zeroed and faulted in before being written over, and each call made and freed its
// compression context; kept, they cost the room of the largest solid packed or unpacked so far.
//
// It also keeps the part of the solid packed last, bytes and chunks, for the next one to share.
struct PartRoom {
  PartRoom() : compress(ZSTD_createCCtx()), decompress(ZSTD_createDCtx()) {
    ZUV_INVARIANT(compress != nullptr && decompress != nullptr, "Zstandard makes its contexts");
  }
  PartRoom(const PartRoom&) = delete;
  PartRoom& operator=(const PartRoom&) = delete;
  ~PartRoom() {
    ZSTD_freeCCtx(compress);
    ZSTD_freeDCtx(decompress);
  }

  // A chunk of the part packed last: where its bytes lie in `last_raw`, their tag, and where in
  // `last_runs` it is held.
  struct Cut {
    std::size_t at = 0;
    std::uint64_t tag = 0;
    std::uint32_t size = 0;
    std::uint32_t run = 0;
    std::uint32_t in_list = 0;  // its index in the run's list
  };

  ZSTD_CCtx* compress;
  ZSTD_DCtx* decompress;
  std::array<ByteBuffer, kPackColumnCount> columns;
  std::vector<double> numbers;
  ByteBuffer raw;
  ByteBuffer packed;
  ByteBuffer last_raw;
  std::vector<Cut> last_cuts;  // in order
  std::vector<Cut> next_cuts;
  // The first of `last_cuts` in each region of the part (`PartPacker::region`), then their count.
  std::array<std::uint32_t, kRegions + 1> last_regions{};
  std::vector<PackedSolid::Part::Run> last_runs;
  std::unordered_map<std::uint64_t, std::uint32_t> last;  // `chunk_tag` to the first cut with it
  std::unordered_map<std::uint64_t, std::uint32_t> next;
};

struct PackScratch {
  // Room for `n` bytes that are written before they are read (no zeroing).
  std::uint8_t* room(std::size_t n) {
    if (n > room_size) {
      bytes.reset();
      bytes = std::make_unique_for_overwrite<std::uint8_t[]>(n);
      room_size = n;
    }
    return bytes.get();
  }

  std::array<PartRoom, PackedSolid::kParts> parts;
  std::unique_ptr<std::uint8_t[]> bytes;
  std::size_t room_size = 0;
};

PackScratch& scratch() {
  thread_local PackScratch s;
  return s;
}

// A part's chunks as runs, at most one run for this many chunks: past that the part keeps a list
// of all its chunks of its own, which the solids after it share runs of. Runs that many new chunks
// split ever finer would otherwise cost more than the pointers they save.
constexpr std::size_t kChunksPerRun = 8;

// Cuts a part's bytes into chunks (`next_cut`), compresses those not found among the chunks of the
// part packed before on the thread (the same tag and bytes), and writes the part's runs.
//
// Finding the cuts and the tags reads every byte through two hashes. Where the bytes go on as
// those of the part before, they need not: the cuts of a chunk depend on its bytes alone (and on
// whether its region ends with it), so when the chunk of the part before that follows the last
// one found has the same bytes as those that follow here, it is cut the same, and its tag is known.
class PartPacker {
 public:
  PartPacker(PartRoom& room, PackedSolid::Part& out, const std::uint8_t* raw)
      : room_(room), out_(out), raw_(raw), fresh_(std::make_shared<ChunkList>()), fresh_view_(fresh_) {
    room_.next.clear();
    room_.next_cuts.clear();
  }

  // Region `r` of the part: its bytes `from` … `to` − 1, cut into chunks of `sizes`.
  void region(std::size_t r, std::size_t from, std::size_t to, ChunkSizes sizes) {
    regions_[r] = static_cast<std::uint32_t>(room_.next_cuts.size());
    const std::uint32_t first = room_.last_regions[r];
    const std::uint32_t last = room_.last_regions[r + 1];
    std::uint32_t hint = first;  // the chunk of the part before expected at `from`
    while (from < to) {
      std::size_t end = 0;
      std::uint64_t tag = 0;
      const bool follows = hint >= first && hint < last && same_as(hint, from, to, sizes, hint + 1 == last);
      if (follows) {
        end = from + room_.last_cuts[hint].size;
        tag = room_.last_cuts[hint].tag;
      } else {
        end = next_cut(raw_, from, to, sizes);
        tag = chunk_tag(raw_ + from, end - from);
      }
      const std::size_t n = end - from;
      std::optional<std::uint32_t> found;
      if (const auto it = room_.last.find(tag); it != room_.last.end()) {
        const PartRoom::Cut& c = room_.last_cuts[it->second];
        if (c.size == n &&
            ((follows && it->second == hint) || std::memcmp(room_.last_raw.data() + c.at, raw_ + from, n) == 0))
          found = it->second;
      }
      if (found) {
        const PartRoom::Cut& c = room_.last_cuts[*found];
        extend(room_.last_runs[c.run].list, c.in_list);
        hint = *found + 1;
      } else {
        fresh_->push_back(make_chunk(from, n));
        extend(fresh_view_, static_cast<std::uint32_t>(fresh_->size() - 1));
        ++hint;
      }
      room_.next.try_emplace(tag, static_cast<std::uint32_t>(room_.next_cuts.size()));
      room_.next_cuts.push_back(PartRoom::Cut{from, tag, static_cast<std::uint32_t>(n), 0, 0});
      from = end;
    }
  }

  // The part's runs, and its bytes and chunks kept for the next part packed on the thread.
  void finish(ByteBuffer& raw) {
    std::vector<PackedSolid::Part::Run>& runs = out_.runs;
    const std::size_t chunks = room_.next_cuts.size();
    if (runs.size() > 1 && runs.size() * kChunksPerRun > chunks) {
      auto all = std::make_shared<ChunkList>();
      all->reserve(chunks);
      for (const auto& run : runs) all->insert(all->end(), run.list->begin() + run.begin, run.list->begin() + run.end);
      runs.assign(1, PackedSolid::Part::Run{std::move(all), 0, static_cast<std::uint32_t>(chunks)});
    } else {
      fresh_->shrink_to_fit();
      runs.shrink_to_fit();
    }
    std::size_t k = 0;
    for (std::size_t r = 0; r < runs.size(); ++r)
      for (std::uint32_t i = runs[r].begin; i < runs[r].end; ++i, ++k) {
        room_.next_cuts[k].run = static_cast<std::uint32_t>(r);
        room_.next_cuts[k].in_list = i;
      }
    regions_[kRegions] = static_cast<std::uint32_t>(chunks);
    room_.last_regions = regions_;
    room_.last_runs = runs;
    std::swap(raw, room_.last_raw);
    std::swap(room_.next, room_.last);
    std::swap(room_.next_cuts, room_.last_cuts);
  }

 private:
  // Whether the bytes at `from` are cut as the chunk `hint` of the part before: the same bytes,
  // followed by the end of the region when that chunk was (it may have been cut there by it), and
  // enough bytes before the end that `next_cut` looks for a cut at all, unless it ends the region.
  [[nodiscard]] bool same_as(std::uint32_t hint, std::size_t from, std::size_t to, ChunkSizes sizes,
                             bool region_end) const {
    const PartRoom::Cut& c = room_.last_cuts[hint];
    const std::size_t end = from + c.size;
    if (end > to || (end != to && (region_end || to - from <= sizes.min + 64))) return false;
    return std::memcmp(room_.last_raw.data() + c.at, raw_ + from, c.size) == 0;
  }

  void extend(const std::shared_ptr<const ChunkList>& list, std::uint32_t i) {
    std::vector<PackedSolid::Part::Run>& runs = out_.runs;
    if (!runs.empty() && runs.back().list == list && runs.back().end == i) {
      ++runs.back().end;
    } else {
      runs.push_back(PackedSolid::Part::Run{list, i, i + 1});
    }
  }

  std::shared_ptr<const PackedSolid::Chunk> make_chunk(std::size_t from, std::size_t n) {
    const std::size_t bound = ZSTD_compressBound(n);
    room_.packed.clear();
    room_.packed.room(bound);
    std::size_t size = ZSTD_compressCCtx(room_.compress, room_.packed.at(), bound, raw_ + from, n, kPackLevel);
    ZUV_INVARIANT(!ZSTD_isError(size), "compressing a packed solid succeeds");
    auto made = std::make_shared<PackedSolid::Chunk>();
    made->raw = static_cast<std::uint32_t>(n);
    // Bytes that compress to more than 5/8 of their size (the low planes of the numbers) are kept as
    // they are: decoding their entropy tables cost more than copying them, and such chunks are many.
    if (size * 8 < n * 5) {
      made->packed = static_cast<std::uint32_t>(size);
    } else {
      size = n;
    }
    made->bytes = std::make_unique_for_overwrite<std::uint8_t[]>(size);
    std::memcpy(made->bytes.get(), made->packed > 0 ? room_.packed.data() : raw_ + from, size);
    return made;
  }

  PartRoom& room_;
  PackedSolid::Part& out_;
  const std::uint8_t* raw_;
  std::shared_ptr<ChunkList> fresh_;  // the chunks made here
  std::shared_ptr<const ChunkList> fresh_view_;
  std::array<std::uint32_t, kRegions + 1> regions_{};
};

// Each store goes in a part of its own, compressed apart, so that the parts unpack side by side.
// The solid's own fields go with the shells.
enum PackPart : std::size_t { kPartVertices, kPartHalfEdges, kPartEdges, kPartLoops, kPartFaces, kPartShells };

void write_part(PackWriter& w, const Object& solid, std::size_t part) {
  switch (part) {
    case kPartVertices:
      w.store(solid.vertices, [&](const Vertex& v) {
        w.optional_link(kColVertexOutgoing, v.outgoing);
        w.point(v.pos);
      });
      return;
    case kPartHalfEdges:
      w.store(solid.half_edges, [&](const HalfEdge& h) {
        w.link(kColOrigin, h.origin);
        w.link(kColNext, h.next);
        w.link(kColPrev, h.prev);
        w.link(kColHalfEdgeEdge, h.edge);
        w.link(kColHalfEdgeLoop, h.loop);
        w.optional_link(kColHalfEdgeTwin, h.twin);
      });
      return;
    case kPartEdges: {
      std::optional<CurveGeom> last_curve;
      w.store(solid.edges, [&](const Edge& e) {
        w.repeated(e.curve, last_curve, [&](const CurveGeom& c) {
          w.point(c.center);
          w.number(c.radius);
        });
        w.link(kColEdgeFirst, e.first);
        w.optional_link(kColEdgeTwin, e.twin);
        w.flag(e.soft ? 1 : 0);
      });
      return;
    }
    case kPartLoops:
      w.store(solid.loops, [&](const Loop& l) {
        w.link(kColLoopFace, l.face);
        w.link(kColLoopFirst, l.first);
        w.flag(l.hole ? 1 : 0);
      });
      return;
    case kPartFaces: {
      std::optional<UvFrame> last_uv;
      std::optional<SurfaceRef> last_surface;
      w.store(solid.faces, [&](const Face& f) {
        w.repeated(f.uv_frame(), last_uv, [&](const UvFrame& uv) { write_uv(w, uv); });
        w.repeated(f.surface(), last_surface, [&](const SurfaceRef& s) { write_surface(w, s); });
        w.uint(kColCounts, f.holes().size());
        for (LoopLink l : f.holes()) w.link(kColInnerLoops, l);
        w.link(kColOuterLoop, f.outer_loop);
        w.point(f.plane.normal);
        w.number(f.plane.d);
        w.optional_key(kColMaterials, f.material);
      });
      return;
    }
    default:
      w.store(solid.shells, [&](const Shell& s) {
        w.uint(kColCounts, s.faces.size());
        for (FaceLink f : s.faces) w.link(kColShellFaces, f);
      });
      w.optional_key(kColMaterials, solid.material);
      w.number(solid.tolerance);
      w.flag(static_cast<std::uint8_t>(solid.watertight));
  }
}

void read_part(PackReader& r, Object& solid, std::size_t part) {
  switch (part) {
    case kPartVertices:
      r.store(solid.vertices, [&](Vertex& v) {
        v.outgoing = r.optional_link<HalfEdgeId>(kColVertexOutgoing);
        v.pos = r.point<Point3>();
      });
      break;
    case kPartHalfEdges:
      r.store(solid.half_edges, [&](HalfEdge& h) {
        h.origin = r.link<VertexId>(kColOrigin);
        h.next = r.link<HalfEdgeId>(kColNext);
        h.prev = r.link<HalfEdgeId>(kColPrev);
        h.edge = r.link<EdgeId>(kColHalfEdgeEdge);
        h.loop = r.link<LoopId>(kColHalfEdgeLoop);
        h.twin = r.optional_link<HalfEdgeId>(kColHalfEdgeTwin);
      });
      break;
    case kPartEdges: {
      std::optional<CurveGeom> last_curve;
      r.store(solid.edges, [&](Edge& e) {
        e.curve = r.repeated(last_curve, [&] {
          CurveGeom c;
          c.center = r.point<Point3>();
          c.radius = r.number();
          return c;
        });
        e.first = r.link<HalfEdgeId>(kColEdgeFirst);
        e.twin = r.optional_link<HalfEdgeId>(kColEdgeTwin);
        e.soft = r.flag() != 0;
      });
      break;
    }
    case kPartLoops:
      r.store(solid.loops, [&](Loop& l) {
        l.face = r.link<FaceId>(kColLoopFace);
        l.first = r.link<HalfEdgeId>(kColLoopFirst);
        l.hole = r.flag() != 0;
      });
      break;
    case kPartFaces: {
      std::optional<UvFrame> last_uv;
      std::optional<SurfaceRef> last_surface;
      r.store(solid.faces, [&](Face& f) {
        f.set_uv_frame(r.repeated(last_uv, [&] { return read_uv(r); }));
        f.set_surface(r.repeated(last_surface, [&] { return read_surface(r); }));
        if (const std::size_t holes = r.uint(kColCounts); holes > 0) {
          std::vector<LoopLink> links;
          links.reserve(holes);
          for (std::size_t i = 0; i < holes; ++i) links.push_back(r.link<LoopId>(kColInnerLoops));
          f.set_holes(std::move(links));
        }
        f.outer_loop = r.link<LoopId>(kColOuterLoop);
        f.plane.normal = r.point<Vec3>();
        f.plane.d = r.number();
        f.material = r.optional_key<MaterialId>(kColMaterials);
      });
      break;
    }
    default:
      r.store(solid.shells, [&](Shell& s) {
        const std::size_t faces = r.uint(kColCounts);
        s.faces.reserve(faces);
        for (std::size_t i = 0; i < faces; ++i) s.faces.push_back(r.link<FaceId>(kColShellFaces));
      });
      solid.material = r.optional_key<MaterialId>(kColMaterials);
      solid.tolerance = r.number();
      solid.watertight = static_cast<WatertightState>(r.flag());
  }
  ZUV_INVARIANT(r.at_end(), "a packed solid reads back whole");
}

// Below this many bytes before compression a solid unpacks on the calling thread alone: starting
// threads would cost more than they save.
constexpr std::size_t kUnpackAloneBelow = std::size_t{1} << 20;
// Below this many half-edges (about 1 MB of columns) a solid packs on the calling thread alone.
constexpr std::size_t kPackAloneBelow = std::size_t{32} << 10;
// The order the parts are handed to threads in: the larger first (by the bytes a record of each
// store takes before compression), so that the last one taken is short.
constexpr std::array<std::size_t, PackedSolid::kParts> kLargestPartsFirst{kPartHalfEdges, kPartVertices, kPartFaces,
                                                                          kPartEdges,     kPartLoops,    kPartShells};

}  // namespace

PackedSolid PackedSolid::pack(const Object& solid) {
  PackScratch& room = scratch();
  auto parts = std::make_shared<Parts>();
  // Each part is written, cut and compressed with its own room, so that the parts of a large solid
  // go side by side: compressing is nearly half of packing.
  const unsigned threads = solid.half_edges.size() < kPackAloneBelow ? 1u : usable_cores();
  parallel_for(kParts, threads, [&](std::size_t task) {
    const std::size_t part = kLargestPartsFirst[task];
    PartRoom& p = room.parts[part];
    PackWriter w(p.columns, p.numbers);
    write_part(w, solid, part);
    const std::size_t planes = w.finish(p.raw);
    Part& out = (*parts)[part];
    out.raw = p.raw.size();
    PartPacker packer(p, out, p.raw.data());
    packer.region(0, 0, planes, kColumnChunks);
    const std::size_t plane = (out.raw - planes) / 8;
    for (std::size_t b = 0; b < 8; ++b)
      packer.region(b + 1, planes + b * plane, planes + (b + 1) * plane, kPlaneChunks);
    packer.finish(p.raw);
  });
  PackedSolid packed;
  packed.parts_ = std::move(parts);
  return packed;
}

PackedSolid PackedSolid::unpacked_into(const std::shared_ptr<const Object>& whole) const {
  PackedSolid out = *this;
  out.whole_ = whole;
  return out;
}

std::size_t PackedSolid::bytes_beyond(const PackedSolid& other) const {
  std::unordered_set<const Chunk*> theirs;
  if (other.parts_ != nullptr)
    for (const Part& part : *other.parts_) part.for_each_chunk([&](const Chunk& chunk) { theirs.insert(&chunk); });
  std::size_t bytes = 0;
  if (parts_ != nullptr)
    for (const Part& part : *parts_)
      part.for_each_chunk([&](const Chunk& chunk) {
        if (!theirs.contains(&chunk)) bytes += chunk.packed > 0 ? chunk.packed : chunk.raw;
      });
  return bytes;
}

std::vector<std::uint32_t> PackedSolid::chunk_sizes() const {
  std::vector<std::uint32_t> sizes;
  if (parts_ != nullptr)
    for (const Part& part : *parts_) part.for_each_chunk([&](const Chunk& chunk) { sizes.push_back(chunk.raw); });
  return sizes;
}

Object PackedSolid::unpack() const {
  PackScratch& room = scratch();
  ZUV_INVARIANT(parts_ != nullptr, "a packed solid holds its parts");
  const Parts& parts = *parts_;
  std::array<std::size_t, kParts + 1> to{};
  for (std::size_t part = 0; part < kParts; ++part) to[part + 1] = to[part] + parts[part].raw;
  std::uint8_t* raw = room.room(to[kParts]);
  Object solid;
  // Each part writes its own store (the last one the shells and the solid's fields), from its own
  // bytes, with a decompression context of its own.
  parallel_for(kParts, to[kParts] < kUnpackAloneBelow ? 1u : usable_cores(), [&](std::size_t task) {
    const std::size_t part = kLargestPartsFirst[task];
    std::size_t at = to[part];
    parts[part].for_each_chunk([&](const Chunk& chunk) {
      ZUV_INVARIANT(at + chunk.raw <= to[part + 1], "a packed solid holds its parts");
      if (chunk.packed == 0) {
        std::memcpy(raw + at, chunk.bytes.get(), chunk.raw);
      } else {
        const std::size_t size =
            ZSTD_decompressDCtx(room.parts[part].decompress, raw + at, chunk.raw, chunk.bytes.get(), chunk.packed);
        ZUV_INVARIANT(!ZSTD_isError(size) && size == chunk.raw, "a packed solid decompresses to its own size");
      }
      at += chunk.raw;
    });
    ZUV_INVARIANT(at == to[part + 1], "a packed solid holds its parts");
    PackReader r(std::span<const std::uint8_t>(raw + to[part], parts[part].raw));
    read_part(r, solid, part);
  });
  return solid;
}

}  // namespace zuv::kernel
