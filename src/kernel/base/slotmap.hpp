// Generational slot map and side table addressed by typed keys.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <optional>
#include <utility>
#include <vector>

#include "kernel/base/error.hpp"
#include "kernel/base/slot_core.hpp"

namespace zuv::kernel {

/// The slots of a `SlotMap`: slot i (i >= 1) is stored at i - 1, so the reserved slot 0 takes no
/// room. A slot's version tells whether it holds a value (`PackedSlot`).
template <class V>
class VectorSlots {
 public:
  std::size_t capacity() const { return slots_.size() + 1; }
  const PackedSlot<V>& slot(std::size_t i) const { return slots_[i - 1]; }
  PackedSlot<V>& slot_mut(std::size_t i) { return slots_[i - 1]; }
  void append(V value) { slots_.emplace_back(1, std::move(value)); }

  std::vector<PackedSlot<V>> slots_;
};

/// Store of values addressed by generational keys K, its slots in one vector (see `SlotCore` for
/// keys, versions and the free list).
template <class K, class V>
class SlotMap : public SlotCore<K, V, VectorSlots<V>> {
  using Core = SlotCore<K, V, VectorSlots<V>>;

 public:
  SlotMap() = default;

  /// Room for `n` more entries without reallocation.
  void reserve(std::size_t n) { this->store_.slots_.reserve(this->store_.slots_.size() + n); }
  /// Gives back the room reserved beyond the slots in use (keys, versions and free slots kept).
  void shrink_to_fit() {
    this->store_.slots_.shrink_to_fit();
    this->free_.shrink_to_fit();
  }

  /// The version of slot `i` (1 <= i < slot_capacity()), whether it holds a value or not.
  std::uint32_t slot_version(std::size_t i) const { return this->store_.slot(i).version(); }
  /// Rebuilding a map slot by slot: appends the next slot with `version`, holding `value` or
  /// vacant (as the version says: odd or even). With `set_free_slots` after the last slot, gives
  /// back a map equal to the one read.
  void append_slot(std::uint32_t version, std::optional<V> value) {
    ZUV_INVARIANT(this->slot_capacity() < K::kNullIndex, "slot map is full");
    ZUV_INVARIANT(value.has_value() == ((version & 1u) != 0), "a slot holds a value exactly when its version is odd");
    if (!value) {
      this->store_.slots_.push_back(PackedSlot<V>::vacant(version));
      return;
    }
    ++this->len_;
    this->store_.slots_.emplace_back(version, std::move(*value));
  }
  /// Replaces the free list (every entry a vacant slot; the one to reuse next last).
  void set_free_slots(std::vector<std::uint32_t> free) { this->free_ = std::move(free); }

  /// Iteration over live entries in ascending slot index, as (key, value&) pairs.
  using iterator = typename Core::template Iter<false>;
  using const_iterator = typename Core::const_iterator;
  using Core::begin;
  using Core::end;
  iterator begin() { return iterator(this, 1); }
  iterator end() { return iterator(this, this->slot_capacity()); }

  /// Equal when every slot (version, occupancy, value) and the free list agree.
  friend bool operator==(const SlotMap& a, const SlotMap& b) {
    const auto& x = a.store_.slots_;
    const auto& y = b.store_.slots_;
    if (a.len_ != b.len_ || a.free_ != b.free_ || x.size() != y.size()) return false;
    return x == y;
  }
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
