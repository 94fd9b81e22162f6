// Generational slot map and dense vector whose copies share structure: slots live in fixed chunks
// held by shared pointers, listed in a directory whose pages copies share too, so a copy costs one
// pointer per page of chunks and a write copies only its chunk and that chunk's page.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "kernel/base/cow_pages.hpp"
#include "kernel/base/error.hpp"
#include "kernel/base/slot_core.hpp"

namespace zuv::kernel {

/// The chunk `p` holds, copied first when another holder shares it.
template <class Chunk>
Chunk& unshared(std::shared_ptr<Chunk>& p) {
  if (p.use_count() != 1) p = std::make_shared<Chunk>(*p);
  return *p;
}

/// A vector of `T` in chunks of 64 shared between copies: `operator[]` reads, `set` and `mut`
/// write (copying a shared chunk first). Growing fills new slots with `T{}`.
template <class T>
class CowVector {
 public:
  static constexpr std::size_t kChunk = 64;
  using Chunk = std::array<T, kChunk>;

  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  const T& operator[](std::size_t i) const { return (*chunks_[i / kChunk])[i % kChunk]; }
  T& mut(std::size_t i) { return unshare(i / kChunk)[i % kChunk]; }
  void set(std::size_t i, T v) { mut(i) = std::move(v); }
  void push_back(T v) {
    resize(size_ + 1);
    set(size_ - 1, std::move(v));
  }
  /// Grows with `T{}` or shrinks (slots past the new size are reset, so regrowing reads `T{}`).
  void resize(std::size_t n) {
    for (std::size_t i = n; i < size_; ++i) mut(i) = T{};
    // Only the chunks added here are new: growing one slot at a time costs no walk of the rest.
    const std::size_t chunks = (n + kChunk - 1) / kChunk;
    chunks_.resize(std::min(chunks_.size(), chunks));
    while (chunks_.size() < chunks) chunks_.push_back(std::make_shared<Chunk>());
    size_ = n;
  }
  void clear() {
    chunks_.clear();
    size_ = 0;
  }

 private:
  Chunk& unshare(std::size_t c) { return unshared(chunks_.mut(c)); }
  CowPages<std::shared_ptr<Chunk>> chunks_;
  std::size_t size_ = 0;
};

/// The slots of a `CowSlotMap` in chunks of 64 held by shared pointers. Slot 0 is a reserved
/// vacant slot, so slot i sits at place i % 64 of chunk i / 64. A slot knows from its version
/// whether it holds a value (`PackedSlot`), so it takes no flag beside the value: an object
/// record's slot takes 80 bytes instead of 88, and a chunk of them 5,120.
template <class V>
class ChunkedSlots {
 public:
  static constexpr std::size_t kChunk = 64;
  using Slot = PackedSlot<V>;
  // Up to 64 slots; only the last chunk holds fewer, so a small store stays small.
  using Chunk = std::vector<Slot>;

  ChunkedSlots() { grow(); }

  std::size_t capacity() const { return slots_; }
  const Slot& slot(std::size_t i) const { return (*chunks_[i / kChunk])[i % kChunk]; }
  Slot& slot_mut(std::size_t i) { return unshare(i / kChunk)[i % kChunk]; }
  void append(V value) {
    const std::size_t idx = slots_;
    grow();
    slot_mut(idx).fill(1, std::move(value));
  }

  Chunk& unshare(std::size_t c) { return unshared(chunks_.mut(c)); }
  // Adds one vacant slot at the end.
  void grow() {
    if (slots_ % kChunk == 0) chunks_.push_back(std::make_shared<Chunk>());
    unshare(slots_ / kChunk).emplace_back();
    ++slots_;
  }

  CowPages<std::shared_ptr<Chunk>> chunks_;
  std::size_t slots_ = 0;
};

/// Store of values addressed by generational keys K, with exactly the keys, versions, free-slot
/// order and `next_key` of `SlotMap` (both keep them by `SlotCore`), whose copies share the slots
/// in chunks of 64: copying costs one pointer per chunk (plus the free list) and a write unshares
/// only the chunk it touches. Iteration yields const values only (walking a store never unshares
/// it); write through `get_mut`, `at_mut` or the non-const `operator[]`.
template <class K, class V>
class CowSlotMap : public SlotCore<K, V, ChunkedSlots<V>> {
  using Core = SlotCore<K, V, ChunkedSlots<V>>;
  using Slot = typename ChunkedSlots<V>::Slot;
  using Chunk = typename ChunkedSlots<V>::Chunk;
  static constexpr std::size_t kChunk = ChunkedSlots<V>::kChunk;

 public:
  CowSlotMap() = default;

  using const_iterator = typename Core::const_iterator;
  using iterator = const_iterator;

  /// Room for `n` more entries (chunk pointers only).
  void reserve(std::size_t n) { this->store_.chunks_.reserve((this->store_.slots_ + n + kChunk - 1) / kChunk); }

  /// Whether both maps hold the same live entries under the same keys (the versions of vacant
  /// slots and the free lists aside). Chunks still shared are skipped unread.
  bool same_live_entries(const CowSlotMap& o) const {
    if (this->size() != o.size()) return false;
    return for_each_unshared_slot(o, [](std::size_t, const Slot& x, const Slot& y) {
      if (!x.occupied() && !y.occupied()) return true;
      return x.occupied() && y.occupied() && x.version() == y.version() && x.get() == y.get();
    });
  }

  /// Calls `f(was, now)` for each slot of the chunks this map no longer shares with `before`, in
  /// slot order: the slot's value in `before` and in this map, each null while vacant. Chunks
  /// still shared are skipped unread, so the cost follows the chunks written since (plus one
  /// pointer per chunk); every slot that differs is among those visited.
  template <class F>
  void for_each_rewritten_slot(const CowSlotMap& before, F&& f) const {
    before.for_each_unshared_slot(*this, [&](std::size_t, const Slot& was, const Slot& now) {
      f(was.occupied() ? &was.get() : nullptr, now.occupied() ? &now.get() : nullptr);
      return true;
    });
  }

  /// What turned one state of a map into another: the slots that differ below the smaller
  /// state's count (both states of each), the slots of the larger state past it (the other state
  /// has none there, so one state of each is enough), the slot and entry counts, and the free
  /// lists above their common bottom. Its size follows the entries that changed; `revert` and
  /// `replay` give either state back exactly, versions and free list included. The larger
  /// state's slots past the smaller count are kept in that state's own chunks, shared with it.
  struct Changes {
    struct SlotChange {
      std::uint32_t index = 0;
      Slot before;
      Slot after;
    };
    std::vector<SlotChange> slots;
    /// The larger state's chunks from the one holding the smaller state's count on, shared with
    /// that state: a map copies a shared chunk before writing to it, so these stay as recorded
    /// and cost a pointer each while the state keeps them too.
    std::vector<std::shared_ptr<Chunk>> tail;
    std::size_t slots_before = 0, slots_after = 0;
    std::size_t len_before = 0, len_after = 0;
    std::size_t free_common = 0;
    std::vector<std::uint32_t> free_before, free_after;  ///< above the common bottom

    /// The smaller and the larger slot count.
    std::size_t low() const { return std::min(slots_before, slots_after); }
    std::size_t high() const { return std::max(slots_before, slots_after); }
    /// The larger state's slot i, for low() <= i < high().
    const Slot& tail_slot(std::size_t i) const { return (*tail[i / kChunk - low() / kChunk])[i % kChunk]; }
  };

  /// The changes that lead from `before` to this map. Chunks still shared with `before` are
  /// skipped unread, so the cost follows the chunks written since (plus the free list).
  Changes changes_since(const CowSlotMap& before) const {
    Changes c;
    c.slots_before = before.store_.slots_;
    c.slots_after = this->store_.slots_;
    c.len_before = before.size();
    c.len_after = this->size();
    // A large change is counted first and its list taken at its size: grown by doubling, the
    // list of a whole drawing would take up to twice its room, and three times while it moves.
    const std::size_t low = std::min(c.slots_before, c.slots_after);
    const std::size_t high = std::max(c.slots_before, c.slots_after);
    if (before.unshared_slot_count(*this, low) > kCountFirst) {
      std::size_t changed = 0;
      before.for_each_unshared_slot(
          *this,
          [&](std::size_t, const Slot& x, const Slot& y) {
            if (!(x == y)) ++changed;
            return true;
          },
          low);
      c.slots.reserve(changed);
    }
    before.for_each_unshared_slot(
        *this,
        [&](std::size_t i, const Slot& x, const Slot& y) {
          if (!(x == y)) c.slots.push_back({static_cast<std::uint32_t>(i), x, y});
          return true;
        },
        low);
    const ChunkedSlots<V>& larger = c.slots_after >= c.slots_before ? this->store_ : before.store_;
    if (high > low) {
      c.tail.reserve((high - 1) / kChunk - low / kChunk + 1);
      for (std::size_t chunk = low / kChunk; chunk * kChunk < high; ++chunk) c.tail.push_back(larger.chunks_[chunk]);
    }
    const auto& free_was = before.free_slots();
    const auto& free_now = this->free_slots();
    const std::size_t common = std::min(free_was.size(), free_now.size());
    while (c.free_common < common && free_was[c.free_common] == free_now[c.free_common]) ++c.free_common;
    c.free_before.assign(free_was.begin() + static_cast<std::ptrdiff_t>(c.free_common), free_was.end());
    c.free_after.assign(free_now.begin() + static_cast<std::ptrdiff_t>(c.free_common), free_now.end());
    return c;
  }

  /// Whether this map is in the later (`after`) or the earlier state of `c` as far as `c` can
  /// tell: counts, the free list above the common bottom and every recorded slot.
  bool matches(const Changes& c, bool after) const {
    const std::size_t slots = after ? c.slots_after : c.slots_before;
    const std::size_t len = after ? c.len_after : c.len_before;
    const auto& top = after ? c.free_after : c.free_before;
    const auto& free = this->free_slots();
    if (this->store_.slots_ != slots || this->size() != len || free.size() != c.free_common + top.size()) return false;
    if (!std::equal(top.begin(), top.end(), free.begin() + static_cast<std::ptrdiff_t>(c.free_common))) return false;
    for (const auto& s : c.slots) {
      const Slot& want = after ? s.after : s.before;
      const Slot& have = this->store_.slot(s.index);
      if (!(have == want)) return false;
    }
    // The tail is this state's when this state is the larger one; a chunk it still shares is.
    const std::size_t low = c.low();
    if (slots > low) {
      for (std::size_t chunk = low / kChunk; chunk * kChunk < slots; ++chunk) {
        if (this->store_.chunks_[chunk] == c.tail[chunk - low / kChunk]) continue;
        const std::size_t end = std::min(slots, (chunk + 1) * kChunk);
        for (std::size_t i = std::max(low, chunk * kChunk); i < end; ++i)
          if (!(this->store_.slot(i) == c.tail_slot(i))) return false;
      }
    }
    return true;
  }
  /// Takes this map from the later state of `c` back to the earlier one.
  void revert(const Changes& c) { apply_changes(c, false); }
  /// Takes this map from the earlier state of `c` to the later one.
  void replay(const Changes& c) { apply_changes(c, true); }

  /// Equal when every slot (version, occupancy, value) and the free list agree.
  friend bool operator==(const CowSlotMap& a, const CowSlotMap& b) {
    const auto& x = a.store_;
    const auto& y = b.store_;
    if (a.size() != b.size() || a.free_slots() != b.free_slots() || x.slots_ != y.slots_) return false;
    for (std::size_t c = 0; c < x.chunks_.size(); ++c) {
      if (x.chunks_[c] == y.chunks_[c]) continue;  // shared: equal
      const std::size_t n = std::min(kChunk, x.slots_ - c * kChunk);
      for (std::size_t i = 0; i < n; ++i) {
        const Slot& p = (*x.chunks_[c])[i];
        const Slot& q = (*y.chunks_[c])[i];
        if (!(p == q)) return false;
      }
    }
    return true;
  }

 private:
  /// Unshared slots past which `changes_since` counts its changes before listing them.
  static constexpr std::size_t kCountFirst = 4096;

  /// The slots of the chunks this map and `o` do not share, below `limit`: what
  /// `for_each_unshared_slot` visits, counted from the chunk pointers alone.
  std::size_t unshared_slot_count(const CowSlotMap& o, std::size_t limit) const {
    const auto& mine = this->store_;
    const auto& theirs = o.store_;
    const std::size_t n = std::min(limit, std::max(mine.slots_, theirs.slots_));
    std::size_t count = 0;
    for (std::size_t chunk = 0; chunk * kChunk < n; ++chunk) {
      const Chunk* a = chunk < mine.chunks_.size() ? mine.chunks_[chunk].get() : nullptr;
      const Chunk* b = chunk < theirs.chunks_.size() ? theirs.chunks_[chunk].get() : nullptr;
      if (a != b) count += std::min(n, (chunk + 1) * kChunk) - chunk * kChunk;
    }
    return count;
  }

  /// Calls `f(index, mine, theirs)` for each slot below `limit` of the chunks this map and `o` do
  /// not share, in slot order, a slot past either map's count standing as vacant, while `f` answers
  /// true; whether it went through. Shared chunks are skipped unread.
  template <class F>
  bool for_each_unshared_slot(const CowSlotMap& o, F&& f, std::size_t limit = SIZE_MAX) const {
    const auto& mine = this->store_;
    const auto& theirs = o.store_;
    const std::size_t n = std::min(limit, std::max(mine.slots_, theirs.slots_));
    const Slot vacant;
    for (std::size_t chunk = 0; chunk * kChunk < n; ++chunk) {
      const Chunk* a = chunk < mine.chunks_.size() ? mine.chunks_[chunk].get() : nullptr;
      const Chunk* b = chunk < theirs.chunks_.size() ? theirs.chunks_[chunk].get() : nullptr;
      if (a == b) continue;
      const std::size_t end = std::min(n, (chunk + 1) * kChunk);
      for (std::size_t i = chunk * kChunk; i < end; ++i)
        if (!f(i, i < mine.slots_ ? (*a)[i % kChunk] : vacant, i < theirs.slots_ ? (*b)[i % kChunk] : vacant))
          return false;
    }
    return true;
  }

  void apply_changes(const Changes& c, bool forward) {
    ChunkedSlots<V>& st = this->store_;
    const std::size_t target = forward ? c.slots_after : c.slots_before;
    const std::size_t low = c.low(), high = c.high();
    while (st.slots_ < low) st.grow();
    for (const auto& s : c.slots) st.slot_mut(s.index) = forward ? s.after : s.before;
    if (target > low) {
      // The tail is the target's: slots the map holds are written one by one, the chunks past
      // its count taken over whole (shared with the record).
      for (std::size_t i = low; i < std::min(high, st.slots_); ++i) st.slot_mut(i) = c.tail_slot(i);
      while (st.slots_ < high) {
        if (st.slots_ % kChunk == 0) {
          st.chunks_.push_back(c.tail[st.slots_ / kChunk - low / kChunk]);
          st.slots_ = std::min(high, st.slots_ + kChunk);
        } else {
          const std::size_t i = st.slots_;
          st.grow();
          st.slot_mut(i) = c.tail_slot(i);
        }
      }
    }
    // Slots past the target count go, so growing again starts from vacant slots.
    if (target < st.slots_) {
      st.chunks_.resize((target + kChunk - 1) / kChunk);
      const std::size_t keep = target - (st.chunks_.size() - 1) * kChunk;
      if (st.chunks_.back()->size() != keep) st.unshare(st.chunks_.size() - 1).resize(keep);
      st.slots_ = target;
    }
    const auto& top = forward ? c.free_after : c.free_before;
    if (this->free_slots().size() != c.free_common || !top.empty()) {
      std::vector<std::uint32_t>& free = this->vacancy_.free_mut();
      free.resize(std::min(free.size(), c.free_common));
      free.insert(free.end(), top.begin(), top.end());
    }
    this->set_size(forward ? c.len_after : c.len_before);
  }
};

}  // namespace zuv::kernel
