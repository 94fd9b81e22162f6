// Generational slot map and side table addressed by typed keys.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <optional>
#include <utility>
#include <vector>

#include "kernel/base/error.hpp"
#include "kernel/base/key_range.hpp"

namespace zuv::kernel {

/// Store of values addressed by generational keys K (any type with `index` and `version`).
///
/// Slot 0 is reserved and never holds a value (nor takes room), so the first key is index 1,
/// version 1. Live slots have odd versions (1, 3, 5, ...): removal bumps the version and pushes
/// the slot on a free list; insertion reuses the most recently freed slot first. A key resolves
/// only while its slot is occupied with the same version. Copies keep slots, versions and the free
/// list, so keys of the source stay valid in the copy and both hand out the same next key.
template <class K, class V>
class SlotMap {
  struct Slot {
    std::optional<V> value;
    std::uint32_t version = 0;
  };

 public:
  using key_type = K;
  using mapped_type = V;

  SlotMap() = default;

  /// Inserts `value` and returns its new key.
  K insert(V value) {
    std::uint32_t idx;
    if (!free_.empty()) {
      idx = free_.back();
      free_.pop_back();
      Slot& s = slot(idx);
      s.version += 1;  // even (vacant) -> odd (occupied)
      s.value.emplace(std::move(value));
    } else {
      ZUV_INVARIANT(slot_capacity() < K::kNullIndex, "slot map is full");
      idx = static_cast<std::uint32_t>(slot_capacity());
      slots_.push_back(Slot{std::move(value), 1});
    }
    ++len_;
    return K{idx, slot(idx).version};
  }

  /// The key the next `insert` will hand out.
  K next_key() const {
    if (!free_.empty()) return K{free_.back(), slot(free_.back()).version + 1};
    return K{static_cast<std::uint32_t>(slot_capacity()), 1};
  }

  bool contains(K k) const {
    return k.index != 0 && k.index <= slots_.size() && slot(k.index).value && slot(k.index).version == k.version;
  }

  /// Non-stopping look-up: null when the key does not resolve.
  const V* get(K k) const { return contains(k) ? &*slot(k.index).value : nullptr; }
  V* get_mut(K k) { return contains(k) ? &*slot(k.index).value : nullptr; }

  /// Strict look-up: a key that does not resolve is a broken internal invariant.
  const V& at(K k) const {
    ZUV_INVARIANT(contains(k), "key of a live record does not resolve in its store");
    return *slot(k.index).value;
  }
  V& at_mut(K k) {
    ZUV_INVARIANT(contains(k), "key of a live record does not resolve in its store");
    return *slot(k.index).value;
  }
  const V& operator[](K k) const { return at(k); }
  V& operator[](K k) { return at_mut(k); }

  /// Removes and returns the value; nothing when the key does not resolve.
  std::optional<V> remove(K k) {
    if (!contains(k)) return std::nullopt;
    Slot& s = slot(k.index);
    std::optional<V> out(std::move(s.value));
    s.value.reset();
    s.version += 1;
    free_.push_back(k.index);
    --len_;
    return out;
  }

  /// Undoes the latest `remove`, which took `value` out under `k`: the slot, its version and the
  /// free list are as before it. Undoing removals newest first restores the map exactly.
  void restore_removed(K k, V value) {
    ZUV_INVARIANT(!free_.empty() && free_.back() == k.index && slot(k.index).version == k.version + 1,
                  "restored key is not the latest removal");
    free_.pop_back();
    Slot& s = slot(k.index);
    s.version = k.version;
    s.value.emplace(std::move(value));
    ++len_;
  }

  /// Room for `n` more entries without reallocation.
  void reserve(std::size_t n) { slots_.reserve(slots_.size() + n); }
  /// Gives back the room reserved beyond the slots in use (keys, versions and free slots kept).
  void shrink_to_fit() {
    slots_.shrink_to_fit();
    free_.shrink_to_fit();
  }

  /// The free slots, the one `insert` reuses next last.
  const std::vector<std::uint32_t>& free_slots() const { return free_; }

  /// Number of live entries.
  std::size_t size() const { return len_; }
  bool empty() const { return len_ == 0; }
  /// One past the highest slot index ever used (side tables size themselves by it).
  std::size_t slot_capacity() const { return slots_.size() + 1; }

  /// Iteration over live entries in ascending slot index, as (key, value&) pairs.
  template <bool Const>
  class Iter {
    using Map = std::conditional_t<Const, const SlotMap, SlotMap>;
    using Ref = std::conditional_t<Const, const V&, V&>;

   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = std::pair<K, Ref>;
    using difference_type = std::ptrdiff_t;
    using reference = value_type;
    using pointer = void;

    Iter() = default;
    Iter(Map* m, std::size_t i) : map_(m), i_(i) { skip(); }
    value_type operator*() const {
      auto& s = map_->slot(i_);
      return {K{static_cast<std::uint32_t>(i_), s.version}, *s.value};
    }
    Iter& operator++() {
      ++i_;
      skip();
      return *this;
    }
    Iter operator++(int) {
      Iter t = *this;
      ++*this;
      return t;
    }
    friend bool operator==(const Iter& a, const Iter& b) { return a.i_ == b.i_; }

   private:
    void skip() {
      while (i_ < map_->slot_capacity() && !map_->slot(i_).value) ++i_;
    }
    Map* map_ = nullptr;
    std::size_t i_ = 0;
  };
  using iterator = Iter<false>;
  using const_iterator = Iter<true>;

  iterator begin() { return iterator(this, 1); }
  iterator end() { return iterator(this, slot_capacity()); }
  const_iterator begin() const { return const_iterator(this, 1); }
  const_iterator end() const { return const_iterator(this, slot_capacity()); }

  /// Live keys in ascending slot index.
  using KeyRange = SlotKeyRange<K, SlotMap>;
  KeyRange keys() const { return KeyRange(this); }
  /// Live keys collected into a vector (safe to mutate the map while walking it).
  std::vector<K> key_list() const { return keys().list(); }

  /// Equal when every slot (version, occupancy, value) and the free list agree.
  friend bool operator==(const SlotMap& a, const SlotMap& b) {
    if (a.len_ != b.len_ || a.free_ != b.free_ || a.slots_.size() != b.slots_.size()) return false;
    for (std::size_t i = 0; i < a.slots_.size(); ++i) {
      if (a.slots_[i].version != b.slots_[i].version || a.slots_[i].value != b.slots_[i].value) return false;
    }
    return true;
  }

 private:
  // Slot i (i >= 1) is stored at i - 1.
  const Slot& slot(std::size_t i) const { return slots_[i - 1]; }
  Slot& slot(std::size_t i) { return slots_[i - 1]; }

  std::vector<Slot> slots_;
  std::vector<std::uint32_t> free_;
  std::size_t len_ = 0;
};

/// Side table keyed by the keys of one SlotMap: look-ups check the full key (index and
/// version). Dense by slot index, so every operation is constant time.
template <class K, class V>
class SecondaryMap {
 public:
  SecondaryMap() = default;
  /// Pre-sizes for keys of a store with `capacity` slots.
  explicit SecondaryMap(std::size_t capacity) { slots_.resize(capacity); }

  /// Inserts or replaces; returns the previous value.
  std::optional<V> insert(K k, V value) {
    auto& s = slot(k);
    std::optional<V> prev;
    if (s && s->first == k.version) prev = std::move(s->second);
    s.emplace(k.version, std::move(value));
    return prev;
  }
  const V* get(K k) const {
    if (k.index >= slots_.size()) return nullptr;
    const auto& s = slots_[k.index];
    return s && s->first == k.version ? &s->second : nullptr;
  }
  V* get_mut(K k) {
    if (k.index >= slots_.size()) return nullptr;
    auto& s = slots_[k.index];
    return s && s->first == k.version ? &s->second : nullptr;
  }
  bool contains(K k) const { return get(k) != nullptr; }
  /// The value under k, inserting `init` first when absent (or stored for an older version).
  V& entry(K k, V init = V{}) {
    auto& s = slot(k);
    if (!s || s->first != k.version) s.emplace(k.version, std::move(init));
    return s->second;
  }

 private:
  std::optional<std::pair<std::uint32_t, V>>& slot(K k) {
    ZUV_INVARIANT(k.index != K::kNullIndex, "side table keyed by the null key");
    if (k.index >= slots_.size()) slots_.resize(static_cast<std::size_t>(k.index) + 1);
    return slots_[k.index];
  }
  std::vector<std::optional<std::pair<std::uint32_t, V>>> slots_;
};

}  // namespace zuv::kernel
