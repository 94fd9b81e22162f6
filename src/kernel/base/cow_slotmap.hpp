// Generational slot map and dense vector whose copies share structure: slots live in fixed chunks
// held by shared pointers, so a copy costs one pointer per chunk and a write copies only its chunk.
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

#include "kernel/base/error.hpp"
#include "kernel/base/key_range.hpp"

namespace zuv::kernel {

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
    const std::size_t kept = chunks_.size();
    chunks_.resize((n + kChunk - 1) / kChunk);
    for (std::size_t c = kept; c < chunks_.size(); ++c) chunks_[c] = std::make_shared<Chunk>();
    size_ = n;
  }
  void clear() {
    chunks_.clear();
    size_ = 0;
  }

 private:
  Chunk& unshare(std::size_t c) {
    std::shared_ptr<Chunk>& p = chunks_[c];
    if (p.use_count() != 1) p = std::make_shared<Chunk>(*p);
    return *p;
  }
  std::vector<std::shared_ptr<Chunk>> chunks_;
  std::size_t size_ = 0;
};

/// Store of values addressed by generational keys K, with exactly the keys, versions, free-slot
/// order and `next_key` of `SlotMap`, whose copies share the slots in chunks of 64: copying costs
/// one pointer per chunk (plus the free list) and a write unshares only the chunk it touches.
///
/// Slot 0 is a reserved vacant sentinel, so the first key is index 1, version 1. Live slots have
/// odd versions: removal bumps the version and pushes the slot on the free list; insertion reuses
/// the most recently freed slot first. Iteration yields const values only (walking a store never
/// unshares it); write through `get_mut`, `at_mut` or the non-const `operator[]`.
template <class K, class V>
class CowSlotMap {
  static constexpr std::size_t kChunk = 64;
  struct Slot {
    std::optional<V> value;
    std::uint32_t version = 0;
  };
  // Up to 64 slots; only the last chunk holds fewer, so a small store stays small.
  using Chunk = std::vector<Slot>;

 public:
  using key_type = K;
  using mapped_type = V;

  CowSlotMap() { grow(); }

  /// Inserts `value` and returns its new key.
  K insert(V value) {
    std::uint32_t idx;
    if (!free_.empty()) {
      idx = free_.back();
      free_.pop_back();
      Slot& s = slot_mut(idx);
      s.version += 1;  // even (vacant) -> odd (occupied)
      s.value.emplace(std::move(value));
    } else {
      ZUV_INVARIANT(slots_ < K::kNullIndex, "slot map is full");
      idx = static_cast<std::uint32_t>(slots_);
      grow();
      Slot& s = slot_mut(idx);
      s.value.emplace(std::move(value));
      s.version = 1;
    }
    ++len_;
    return K{idx, slot(idx).version};
  }

  /// The key the next `insert` will hand out.
  K next_key() const {
    if (!free_.empty()) return K{free_.back(), slot(free_.back()).version + 1};
    return K{static_cast<std::uint32_t>(slots_), 1};
  }

  bool contains(K k) const { return k.index < slots_ && slot(k.index).value && slot(k.index).version == k.version; }

  /// Non-stopping look-up: null when the key does not resolve.
  const V* get(K k) const { return contains(k) ? &*slot(k.index).value : nullptr; }
  V* get_mut(K k) { return contains(k) ? &*slot_mut(k.index).value : nullptr; }

  /// Strict look-up: a key that does not resolve is a broken internal invariant.
  const V& at(K k) const {
    ZUV_INVARIANT(contains(k), "key of a live record does not resolve in its store");
    return *slot(k.index).value;
  }
  V& at_mut(K k) {
    ZUV_INVARIANT(contains(k), "key of a live record does not resolve in its store");
    return *slot_mut(k.index).value;
  }
  const V& operator[](K k) const { return at(k); }
  V& operator[](K k) { return at_mut(k); }

  /// Removes and returns the value; nothing when the key does not resolve.
  std::optional<V> remove(K k) {
    if (!contains(k)) return std::nullopt;
    Slot& s = slot_mut(k.index);
    std::optional<V> out(std::move(s.value));
    s.value.reset();
    s.version += 1;
    free_.push_back(k.index);
    --len_;
    return out;
  }

  /// Room for `n` more entries (chunk pointers only).
  void reserve(std::size_t n) { chunks_.reserve((slots_ + n + kChunk - 1) / kChunk); }

  /// The free slots, the one `insert` reuses next last.
  const std::vector<std::uint32_t>& free_slots() const { return free_; }
  /// Number of live entries.
  std::size_t size() const { return len_; }
  bool empty() const { return len_ == 0; }
  /// One past the highest slot index ever used (side tables size themselves by it).
  std::size_t slot_capacity() const { return slots_; }

  /// Iteration over live entries in ascending slot index, as (key, const value&) pairs.
  class const_iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = std::pair<K, const V&>;
    using difference_type = std::ptrdiff_t;
    using reference = value_type;
    using pointer = void;

    const_iterator() = default;
    const_iterator(const CowSlotMap* m, std::size_t i) : map_(m), i_(i) { skip(); }
    value_type operator*() const {
      const Slot& s = map_->slot(i_);
      return {K{static_cast<std::uint32_t>(i_), s.version}, *s.value};
    }
    const_iterator& operator++() {
      ++i_;
      skip();
      return *this;
    }
    const_iterator operator++(int) {
      const_iterator t = *this;
      ++*this;
      return t;
    }
    friend bool operator==(const const_iterator& a, const const_iterator& b) { return a.i_ == b.i_; }

   private:
    void skip() {
      while (i_ < map_->slots_ && !map_->slot(i_).value) ++i_;
    }
    const CowSlotMap* map_ = nullptr;
    std::size_t i_ = 0;
  };
  using iterator = const_iterator;

  const_iterator begin() const { return const_iterator(this, 1); }
  const_iterator end() const { return const_iterator(this, slots_); }

  /// Live keys in ascending slot index.
  using KeyRange = SlotKeyRange<K, CowSlotMap>;
  KeyRange keys() const { return KeyRange(this); }
  /// Live keys collected into a vector (safe to mutate the map while walking it).
  std::vector<K> key_list() const { return keys().list(); }

  /// Whether both maps hold the same live entries under the same keys (the versions of vacant
  /// slots and the free lists aside). Chunks still shared are skipped unread.
  bool same_live_entries(const CowSlotMap& o) const {
    if (len_ != o.len_) return false;
    const std::size_t n = std::max(slots_, o.slots_);
    const Slot vacant;
    for (std::size_t chunk = 0; chunk * kChunk < n; ++chunk) {
      const Chunk* a = chunk < chunks_.size() ? chunks_[chunk].get() : nullptr;
      const Chunk* b = chunk < o.chunks_.size() ? o.chunks_[chunk].get() : nullptr;
      if (a == b) continue;
      const std::size_t end = std::min(n, (chunk + 1) * kChunk);
      for (std::size_t i = chunk * kChunk; i < end; ++i) {
        const Slot& x = i < slots_ ? (*a)[i % kChunk] : vacant;
        const Slot& y = i < o.slots_ ? (*b)[i % kChunk] : vacant;
        if (!x.value && !y.value) continue;
        if (!x.value || !y.value || x.version != y.version || !(*x.value == *y.value)) return false;
      }
    }
    return true;
  }

  /// What turned one state of a map into another: the slots that differ (both states of each),
  /// the slot and entry counts, and the free lists above their common bottom. Its size follows
  /// the entries that changed; `revert` and `replay` give either state back exactly, versions and
  /// free list included.
  struct Changes {
    struct SlotChange {
      std::uint32_t index = 0;
      Slot before;
      Slot after;
    };
    std::vector<SlotChange> slots;
    std::size_t slots_before = 0, slots_after = 0;
    std::size_t len_before = 0, len_after = 0;
    std::size_t free_common = 0;
    std::vector<std::uint32_t> free_before, free_after;  ///< above the common bottom
  };

  /// The changes that lead from `before` to this map. Chunks still shared with `before` are
  /// skipped unread, so the cost follows the chunks written since (plus the free list).
  Changes changes_since(const CowSlotMap& before) const {
    Changes c;
    c.slots_before = before.slots_;
    c.slots_after = slots_;
    c.len_before = before.len_;
    c.len_after = len_;
    const std::size_t n = std::max(before.slots_, slots_);
    const Slot vacant;
    for (std::size_t chunk = 0; chunk * kChunk < n; ++chunk) {
      const Chunk* a = chunk < before.chunks_.size() ? before.chunks_[chunk].get() : nullptr;
      const Chunk* b = chunk < chunks_.size() ? chunks_[chunk].get() : nullptr;
      if (a == b) continue;
      const std::size_t end = std::min(n, (chunk + 1) * kChunk);
      for (std::size_t i = chunk * kChunk; i < end; ++i) {
        const Slot& x = i < before.slots_ ? (*a)[i % kChunk] : vacant;
        const Slot& y = i < slots_ ? (*b)[i % kChunk] : vacant;
        if (x.version != y.version || x.value != y.value) c.slots.push_back({static_cast<std::uint32_t>(i), x, y});
      }
    }
    const std::size_t common = std::min(before.free_.size(), free_.size());
    while (c.free_common < common && before.free_[c.free_common] == free_[c.free_common]) ++c.free_common;
    c.free_before.assign(before.free_.begin() + static_cast<std::ptrdiff_t>(c.free_common), before.free_.end());
    c.free_after.assign(free_.begin() + static_cast<std::ptrdiff_t>(c.free_common), free_.end());
    return c;
  }

  /// Whether this map is in the later (`after`) or the earlier state of `c` as far as `c` can
  /// tell: counts, the free list above the common bottom and every recorded slot.
  bool matches(const Changes& c, bool after) const {
    const std::size_t slots = after ? c.slots_after : c.slots_before;
    const std::size_t len = after ? c.len_after : c.len_before;
    const auto& top = after ? c.free_after : c.free_before;
    if (slots_ != slots || len_ != len || free_.size() != c.free_common + top.size()) return false;
    if (!std::equal(top.begin(), top.end(), free_.begin() + static_cast<std::ptrdiff_t>(c.free_common))) return false;
    for (const auto& s : c.slots) {
      const Slot& want = after ? s.after : s.before;
      if (s.index >= slots_) continue;  // beyond the count: vacant in this state
      const Slot& have = slot(s.index);
      if (have.version != want.version || have.value != want.value) return false;
    }
    return true;
  }
  /// Takes this map from the later state of `c` back to the earlier one.
  void revert(const Changes& c) { apply_changes(c, false); }
  /// Takes this map from the earlier state of `c` to the later one.
  void replay(const Changes& c) { apply_changes(c, true); }

  /// Equal when every slot (version, occupancy, value) and the free list agree.
  friend bool operator==(const CowSlotMap& a, const CowSlotMap& b) {
    if (a.len_ != b.len_ || a.free_ != b.free_ || a.slots_ != b.slots_) return false;
    for (std::size_t c = 0; c < a.chunks_.size(); ++c) {
      if (a.chunks_[c] == b.chunks_[c]) continue;  // shared: equal
      const std::size_t n = std::min(kChunk, a.slots_ - c * kChunk);
      for (std::size_t i = 0; i < n; ++i) {
        const Slot& x = (*a.chunks_[c])[i];
        const Slot& y = (*b.chunks_[c])[i];
        if (x.version != y.version || x.value != y.value) return false;
      }
    }
    return true;
  }

 private:
  void apply_changes(const Changes& c, bool forward) {
    const std::size_t target = forward ? c.slots_after : c.slots_before;
    while (slots_ < std::max(c.slots_before, c.slots_after)) grow();
    for (const auto& s : c.slots) slot_mut(s.index) = forward ? s.after : s.before;
    // Slots past the target count go, so growing again starts from vacant slots.
    if (target < slots_) {
      chunks_.resize((target + kChunk - 1) / kChunk);
      const std::size_t keep = target - (chunks_.size() - 1) * kChunk;
      if (chunks_.back()->size() != keep) unshare(chunks_.size() - 1).resize(keep);
      slots_ = target;
    }
    free_.resize(std::min(free_.size(), c.free_common));
    const auto& top = forward ? c.free_after : c.free_before;
    free_.insert(free_.end(), top.begin(), top.end());
    len_ = forward ? c.len_after : c.len_before;
  }

  const Slot& slot(std::size_t i) const { return (*chunks_[i / kChunk])[i % kChunk]; }
  Slot& slot_mut(std::size_t i) { return unshare(i / kChunk)[i % kChunk]; }
  Chunk& unshare(std::size_t c) {
    std::shared_ptr<Chunk>& p = chunks_[c];
    if (p.use_count() != 1) p = std::make_shared<Chunk>(*p);
    return *p;
  }
  // Adds one vacant slot at the end.
  void grow() {
    if (slots_ % kChunk == 0) chunks_.push_back(std::make_shared<Chunk>());
    unshare(slots_ / kChunk).emplace_back();
    ++slots_;
  }

  std::vector<std::shared_ptr<Chunk>> chunks_;
  std::size_t slots_ = 0;
  std::vector<std::uint32_t> free_;
  std::size_t len_ = 0;
};

}  // namespace zuv::kernel
