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
#include <utility>

#include "kernel/base/error.hpp"
#include "kernel/base/parallel_for.hpp"

namespace zuv::kernel {

namespace {

// The columns of a packed solid. Small integers of one kind go together, and each key field has
// a column of its own holding the difference of its slot index to the previous key of the field:
// the runs this gives (a half-edge's `next` is mostly one past the one before) compress well.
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
    std::uint8_t*& at = out.at();
    while (v >= 0x80) {
      *at++ = static_cast<std::uint8_t>(v | 0x80);
      v >>= 7;
    }
    *at++ = static_cast<std::uint8_t>(v);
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
    const std::int64_t index = k.index;
    uint(c, zigzag(index - last_[c]));
    last_[c] = index;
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
    const std::int64_t index = l.index;
    uint(c, zigzag(index - last_[c]));
    last_[c] = index;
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

  // The columns, each after its length, then the numbers as eight byte planes, into `out`.
  void finish(ByteBuffer& out) {
    out.clear();
    std::size_t total = (kPackColumnCount + 1) * kMaxVarint + numbers_.size() * 8;
    for (const auto& c : columns_) total += c.size();
    out.room(total);
    std::uint8_t*& at = out.at();
    const auto put = [&](std::uint64_t v) {
      while (v >= 0x80) {
        *at++ = static_cast<std::uint8_t>(v | 0x80);
        v >>= 7;
      }
      *at++ = static_cast<std::uint8_t>(v);
    };
    for (const auto& c : columns_) {
      put(c.size());
      if (c.size() > 0) std::memcpy(at, c.data(), c.size());
      at += c.size();
    }
    const std::size_t count = numbers_.size();
    put(count);
    std::uint8_t* planes = at;
    for (std::size_t i = 0; i < count; ++i) {
      const auto bits = std::bit_cast<std::uint64_t>(numbers_[i]);
      for (std::size_t b = 0; b < 8; ++b) planes[b * count + i] = static_cast<std::uint8_t>(bits >> (8 * (7 - b)));
    }
    at += count * 8;
  }

 private:
  // Equal values may differ in bits (zero's sign, NaN payloads): a repeat must give back the bits.
  template <class T>
  static bool same_bits(const T& a, const T& b) {
    return std::memcmp(&a, &b, sizeof(T)) == 0;
  }

  std::array<ByteBuffer, kPackColumnCount>& columns_;
  std::array<std::int64_t, kPackColumnCount> last_{};
  std::vector<double>& numbers_;
};

// Reads the columns back in the order they were written. Each column is a cursor of its own
// over the unpacked bytes; most integers take one byte, which is read without a loop.
class PackReader {
 public:
  explicit PackReader(std::span<const std::uint8_t> bytes) {
    Cursor whole{bytes.data(), bytes.data() + bytes.size(), 0};
    for (Cursor& c : columns_) {
      const std::uint64_t n = next(whole);
      ZUV_INVARIANT(n <= static_cast<std::size_t>(whole.end - whole.at), "a packed solid reads back whole");
      c = Cursor{whole.at, whole.at + n, 0};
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
    std::int64_t last = 0;  // the slot index of the column's last key or link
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
    c.last += unzigzag(next(c));
    return static_cast<std::uint32_t>(c.last);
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

// The room a thread packs and unpacks in, kept from one solid to the next: for each part its
// columns, its bytes before compression and after, and Zstandard's contexts (each part is packed
// and unpacked with its own, on whichever thread takes it). Made afresh for every solid, the bytes
// were zeroed and faulted in before being written over, and each call made and freed its
// compression context; kept, they cost the room of the largest solid packed or unpacked so far.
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

  ZSTD_CCtx* compress;
  ZSTD_DCtx* decompress;
  std::array<ByteBuffer, kPackColumnCount> columns;
  std::vector<double> numbers;
  ByteBuffer raw;
  ByteBuffer packed;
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
  PackedSolid packed;
  // Each part is written and compressed with its own room, so that the parts of a large solid go
  // side by side: compressing is nearly half of packing.
  const unsigned threads = solid.half_edges.size() < kPackAloneBelow ? 1u : usable_cores();
  parallel_for(kParts, threads, [&](std::size_t task) {
    const std::size_t part = kLargestPartsFirst[task];
    PartRoom& p = room.parts[part];
    PackWriter w(p.columns, p.numbers);
    write_part(w, solid, part);
    w.finish(p.raw);
    const std::size_t bound = ZSTD_compressBound(p.raw.size());
    p.packed.clear();
    p.packed.room(bound);
    const std::size_t size =
        ZSTD_compressCCtx(p.compress, p.packed.at(), bound, p.raw.data(), p.raw.size(), kPackLevel);
    ZUV_INVARIANT(!ZSTD_isError(size), "compressing a packed solid succeeds");
    p.packed.at() += size;
    packed.parts_[part] = Part{p.raw.size(), size};
  });
  // The parts one after the other, cut into pieces.
  auto bytes = std::make_shared<Bytes>();
  for (const Part& part : packed.parts_) bytes->size += part.packed;
  for (std::size_t at = 0; at < bytes->size; at += kPieceBytes)
    bytes->pieces.push_back(std::make_unique_for_overwrite<std::uint8_t[]>(std::min(kPieceBytes, bytes->size - at)));
  std::size_t at = 0;
  for (const PartRoom& p : room.parts) {
    for (std::size_t from = 0; from < p.packed.size();) {
      const std::size_t piece = at / kPieceBytes, offset = at % kPieceBytes;
      const std::size_t n = std::min(kPieceBytes - offset, p.packed.size() - from);
      std::memcpy(bytes->pieces[piece].get() + offset, p.packed.data() + from, n);
      at += n;
      from += n;
    }
  }
  packed.bytes_ = std::move(bytes);
  return packed;
}

PackedSolid PackedSolid::unpacked_into(const std::shared_ptr<const Object>& whole) const {
  PackedSolid out = *this;
  out.whole_ = whole;
  return out;
}

Object PackedSolid::unpack() const {
  PackScratch& room = scratch();
  std::array<std::size_t, kParts + 1> from{}, to{};
  for (std::size_t part = 0; part < kParts; ++part) {
    from[part + 1] = from[part] + parts_[part].packed;
    to[part + 1] = to[part] + parts_[part].raw;
  }
  ZUV_INVARIANT(bytes_ != nullptr && from[kParts] == bytes_->size, "a packed solid holds its parts");
  // The parts before compression, then each part's frame gathered from the pieces, so that it
  // decompresses in one pass (a frame fed piece by piece goes through the context's own buffer).
  std::uint8_t* raw = room.room(to[kParts] + from[kParts]);
  std::uint8_t* frames = raw + to[kParts];
  Object solid;
  // Each part writes its own store (the last one the shells and the solid's fields), from its own
  // bytes, with a decompression context of its own.
  parallel_for(kParts, to[kParts] < kUnpackAloneBelow ? 1u : usable_cores(), [&](std::size_t task) {
    const std::size_t part = kLargestPartsFirst[task];
    for (std::size_t at = from[part]; at < from[part + 1];) {
      const std::size_t piece = at / kPieceBytes, offset = at % kPieceBytes;
      const std::size_t n = std::min(kPieceBytes - offset, from[part + 1] - at);
      std::memcpy(frames + at, bytes_->pieces[piece].get() + offset, n);
      at += n;
    }
    const std::size_t size = ZSTD_decompressDCtx(room.parts[part].decompress, raw + to[part], parts_[part].raw,
                                                 frames + from[part], parts_[part].packed);
    ZUV_INVARIANT(!ZSTD_isError(size) && size == parts_[part].raw, "a packed solid decompresses to its own size");
    PackReader r(std::span<const std::uint8_t>(raw + to[part], parts_[part].raw));
    read_part(r, solid, part);
  });
  return solid;
}

}  // namespace zuv::kernel
