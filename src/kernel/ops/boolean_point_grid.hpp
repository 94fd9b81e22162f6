// The point grid of the booleans: finds the points stored within the merge distance of a query
// without a scan, for interning result points and for the duplicate test of kept faces.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

#include "kernel/base/error.hpp"
#include "kernel/geom/math.hpp"

namespace zuv::kernel::boolean {

// Points hashed by cells far larger than the merge distance: every point within 1e-9 of a
// query lies in a cell that the cube of half-width kReach around it meets. Cells live in one
// open-addressed table, each heading a list threaded through the stored values, so a point
// costs no allocation of its own.
class PointGrid {
 public:
  static constexpr double kCell = 1e-6;
  static constexpr double kReach = 1e-8;
  // Cells are found by a product: insert and query round alike, and kReach covers the rest.
  static constexpr double kPerCell = 1.0 / kCell;

  void insert(const Point3& p, std::size_t value) {
    if (!p.is_finite()) {
      loose_.push_back(value);
      return;
    }
    if (2 * (used_ + 1) > slots_.size()) grow();
    Slot& s = find_slot(cell_of(p));
    if (s.head == kNone) {
      ++used_;
      s.cell = cell_of(p);
      mark(s.cell);
    }
    ZUV_INVARIANT(nodes_.size() < kNone, "point grid holds fewer than 2^32 points");
    nodes_.push_back({value, s.head});
    s.head = static_cast<std::uint32_t>(nodes_.size() - 1);
  }

  // Room for about n points without growing the table.
  void reserve(std::size_t n) {
    if (!slots_.empty()) return;
    std::size_t size = 64;
    while (size < 2 * n + 2) size *= 2;
    slots_.assign(size, Slot{});
    marks_.assign(size / 8, 0);
    nodes_.reserve(n);
  }

  // The smallest value stored within kReach of p that `match` accepts; when there is none,
  // `fresh` is stored at p and returned. A finite query whose reach stays in one cell probes
  // the table once for the look-up and the insertion both.
  template <class Match>
  std::size_t find_or_insert(const Point3& p, std::size_t fresh, Match&& match) {
    constexpr std::size_t kNoValue = std::numeric_limits<std::size_t>::max();
    std::size_t best = kNoValue;
    auto consider = [&](std::size_t v) {
      if (v < best && match(v)) best = v;
    };
    if (p.is_finite()) {
      const Cell lo{coord(p.x - kReach), coord(p.y - kReach), coord(p.z - kReach)};
      const Cell hi{coord(p.x + kReach), coord(p.y + kReach), coord(p.z + kReach)};
      if (lo == hi) {
        // Values at non-finite points are never within reach of a finite point.
        if (2 * (used_ + 1) > slots_.size()) grow();
        const Packed c = pack(lo);
        Slot& s = find_slot(c);
        for (std::uint32_t i = s.head; i != kNone; i = nodes_[i].next) consider(nodes_[i].value);
        if (best != kNoValue) return best;
        if (s.head == kNone) {
          ++used_;
          s.cell = c;
          mark(c);
        }
        ZUV_INVARIANT(nodes_.size() < kNone, "point grid holds fewer than 2^32 points");
        nodes_.push_back({fresh, s.head});
        s.head = static_cast<std::uint32_t>(nodes_.size() - 1);
        return fresh;
      }
    }
    near(p, consider);
    if (best != kNoValue) return best;
    insert(p, fresh);
    return fresh;
  }

  // Every value stored within kReach of p (and every value stored at a non-finite point),
  // unordered: one cell for most queries, at most eight.
  template <class Fn>
  void near(const Point3& p, Fn&& fn) const {
    for (std::size_t v : loose_) fn(v);
    if (!p.is_finite()) {
      for (const Node& n : nodes_) fn(n.value);
      return;
    }
    if (slots_.empty()) return;
    const Cell lo{coord(p.x - kReach), coord(p.y - kReach), coord(p.z - kReach)};
    const Cell hi{coord(p.x + kReach), coord(p.y + kReach), coord(p.z + kReach)};
    for (std::int64_t x = lo.x; x <= hi.x; ++x)
      for (std::int64_t y = lo.y; y <= hi.y; ++y)
        for (std::int64_t z = lo.z; z <= hi.z; ++z)
          if (const Packed c = pack({x, y, z}); marked(c))
            for (std::uint32_t i = find_head(c); i != kNone; i = nodes_[i].next) fn(nodes_[i].value);
  }

 private:
  static constexpr std::uint32_t kNone = std::numeric_limits<std::uint32_t>::max();
  struct Cell {
    std::int64_t x, y, z;
    friend bool operator==(const Cell&, const Cell&) = default;
  };
  // A cell as the table files it: its indices modulo 2^32, so a slot takes 16 bytes. Cells that
  // agree there share one list, which only adds points for the exact test to turn down.
  struct Packed {
    std::uint32_t x, y, z;
    friend bool operator==(const Packed&, const Packed&) = default;
  };
  static Packed pack(const Cell& c) {
    return {static_cast<std::uint32_t>(c.x), static_cast<std::uint32_t>(c.y), static_cast<std::uint32_t>(c.z)};
  }
  struct Slot {
    Packed cell{};
    std::uint32_t head = kNone;
  };
  struct Node {
    std::size_t value;
    std::uint32_t next;
  };
  static std::size_t hash(const Packed& c) {
    std::uint64_t h = static_cast<std::uint64_t>(c.x) * 0x9E3779B97F4A7C15ull;
    h ^= static_cast<std::uint64_t>(c.y) * 0xC2B2AE3D27D4EB4Full + (h << 6) + (h >> 2);
    h ^= static_cast<std::uint64_t>(c.z) * 0x165667B19E3779F9ull + (h << 6) + (h >> 2);
    return static_cast<std::size_t>(h ^ (h >> 29));
  }
  static std::int64_t coord(double v) {
    // Far-out coordinates share end cells; the exact distance test still decides. The floor is
    // taken by truncation (exact below 2^63), which costs no library call. Cells are centred on
    // whole multiples of their size: points on round coordinates (a face at z = 0, a plate 10
    // thick) would otherwise lie on cell borders, where every query reaches into two cells.
    constexpr double kEnd = 4e18;
    const double c = v * kPerCell + 0.5;
    if (!(c > -kEnd && c < kEnd)) return c > 0 ? static_cast<std::int64_t>(kEnd) : -static_cast<std::int64_t>(kEnd);
    const auto i = static_cast<std::int64_t>(c);
    return static_cast<double>(i) > c ? i - 1 : i;
  }
  static Packed cell_of(const Point3& p) { return pack({coord(p.x), coord(p.y), coord(p.z)}); }

  // The slot holding the cell, or the empty slot where it would go (the table is never full).
  Slot& find_slot(const Packed& c) {
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t i = hash(c) & mask;; i = (i + 1) & mask)
      if (slots_[i].head == kNone || slots_[i].cell == c) return slots_[i];
  }
  std::uint32_t find_head(const Packed& c) const {
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t i = hash(c) & mask;; i = (i + 1) & mask) {
      if (slots_[i].head == kNone) return kNone;
      if (slots_[i].cell == c) return slots_[i].head;
    }
  }
  void grow() {
    std::vector<Slot> old = std::move(slots_);
    slots_.assign(std::max<std::size_t>(64, 2 * old.size()), Slot{});
    marks_.assign(slots_.size() / 8, 0);
    for (const Slot& s : old)
      if (s.head != kNone) {
        find_slot(s.cell) = s;
        mark(s.cell);
      }
  }
  // One bit per hashed cell, eight per slot, set for every cell in use: a clear bit spares a
  // query for an empty cell its probe of the much larger table.
  void mark(const Packed& c) {
    const std::size_t b = hash(c) & (marks_.size() * 64 - 1);
    marks_[b >> 6] |= std::uint64_t{1} << (b & 63);
  }
  bool marked(const Packed& c) const {
    const std::size_t b = hash(c) & (marks_.size() * 64 - 1);
    return (marks_[b >> 6] >> (b & 63)) & 1;
  }

  std::vector<Slot> slots_;
  std::vector<std::uint64_t> marks_;
  std::size_t used_ = 0;
  std::vector<Node> nodes_;
  std::vector<std::size_t> loose_;
};

}  // namespace zuv::kernel::boolean
