// The bookkeeping every generational slot map shares: keys, versions, the free list and the
// count of live entries, over slots each map lays out in its own storage.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

#include "kernel/base/error.hpp"
#include "kernel/base/key_range.hpp"

namespace zuv::kernel {

/// One slot of a generational store: its value while occupied, and its version (odd while
/// occupied, even while vacant; 0 before first use).
template <class V>
struct GenSlot {
  std::optional<V> value;
  std::uint32_t version = 0;
};

/// Store of values addressed by generational keys K (any type with `index` and `version`), the
/// slots held by `Store`, which provides:
///   `std::size_t capacity() const`: one past the highest slot index ever used;
///   `const GenSlot<V>& slot(std::size_t i) const` and `GenSlot<V>& slot_mut(std::size_t i)`:
///     slot i, for 1 <= i < capacity();
///   `void append(V value)`: a new slot at index capacity(), occupied with version 1.
///
/// Slot 0 is reserved and never holds a value, so the first key is index 1, version 1. Live slots
/// have odd versions (1, 3, 5, ...): removal bumps the version and pushes the slot on a free list;
/// insertion reuses the most recently freed slot first. A key resolves only while its slot is
/// occupied with the same version. Copies keep slots, versions and the free list, so keys of the
/// source stay valid in the copy and both hand out the same next key.
template <class K, class V, class Store>
class SlotCore {
 public:
  using key_type = K;
  using mapped_type = V;

  /// Inserts `value` and returns its new key.
  K insert(V value) {
    std::uint32_t idx;
    if (!free_.empty()) {
      idx = free_.back();
      free_.pop_back();
      GenSlot<V>& s = store_.slot_mut(idx);
      s.version += 1;  // even (vacant) -> odd (occupied)
      s.value.emplace(std::move(value));
    } else {
      ZUV_INVARIANT(store_.capacity() < K::kNullIndex, "slot map is full");
      idx = static_cast<std::uint32_t>(store_.capacity());
      store_.append(std::move(value));
    }
    ++len_;
    return K{idx, store_.slot(idx).version};
  }

  /// The key the next `insert` will hand out.
  K next_key() const {
    if (!free_.empty()) return K{free_.back(), store_.slot(free_.back()).version + 1};
    return K{static_cast<std::uint32_t>(store_.capacity()), 1};
  }

  bool contains(K k) const {
    return k.index != 0 && k.index < store_.capacity() && store_.slot(k.index).value &&
           store_.slot(k.index).version == k.version;
  }

  /// Non-stopping look-up: null when the key does not resolve.
  const V* get(K k) const { return contains(k) ? &*store_.slot(k.index).value : nullptr; }
  V* get_mut(K k) { return contains(k) ? &*store_.slot_mut(k.index).value : nullptr; }

  /// Strict look-up: a key that does not resolve is a broken internal invariant.
  const V& at(K k) const {
    ZUV_INVARIANT(contains(k), "key of a live record does not resolve in its store");
    return *store_.slot(k.index).value;
  }
  V& at_mut(K k) {
    ZUV_INVARIANT(contains(k), "key of a live record does not resolve in its store");
    return *store_.slot_mut(k.index).value;
  }
  const V& operator[](K k) const { return at(k); }
  V& operator[](K k) { return at_mut(k); }

  /// Removes and returns the value; nothing when the key does not resolve.
  std::optional<V> remove(K k) {
    if (!contains(k)) return std::nullopt;
    GenSlot<V>& s = store_.slot_mut(k.index);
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
    ZUV_INVARIANT(!free_.empty() && free_.back() == k.index && store_.slot(k.index).version == k.version + 1,
                  "restored key is not the latest removal");
    free_.pop_back();
    GenSlot<V>& s = store_.slot_mut(k.index);
    s.version = k.version;
    s.value.emplace(std::move(value));
    ++len_;
  }

  /// The free slots, the one `insert` reuses next last.
  const std::vector<std::uint32_t>& free_slots() const { return free_; }
  /// Number of live entries.
  std::size_t size() const { return len_; }
  bool empty() const { return len_ == 0; }
  /// One past the highest slot index ever used (side tables size themselves by it).
  std::size_t slot_capacity() const { return store_.capacity(); }

  /// Iteration over live entries in ascending slot index, as (key, value&) pairs; the writable
  /// one writes through `slot_mut`.
  template <bool Const>
  class Iter {
    using Core = std::conditional_t<Const, const SlotCore, SlotCore>;
    using Ref = std::conditional_t<Const, const V&, V&>;

   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = std::pair<K, Ref>;
    using difference_type = std::ptrdiff_t;
    using reference = value_type;
    using pointer = void;

    Iter() = default;
    Iter(Core* m, std::size_t i) : map_(m), i_(i) { skip(); }
    value_type operator*() const {
      auto& s = slot_of(*map_, i_);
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
    static const GenSlot<V>& slot_of(const SlotCore& m, std::size_t i) { return m.store_.slot(i); }
    static GenSlot<V>& slot_of(SlotCore& m, std::size_t i) { return m.store_.slot_mut(i); }
    void skip() {
      while (i_ < map_->store_.capacity() && !map_->store_.slot(i_).value) ++i_;
    }
    Core* map_ = nullptr;
    std::size_t i_ = 0;
  };
  using const_iterator = Iter<true>;

  const_iterator begin() const { return const_iterator(this, 1); }
  const_iterator end() const { return const_iterator(this, store_.capacity()); }

  /// Live keys in ascending slot index.
  using KeyRange = SlotKeyRange<K, SlotCore>;
  KeyRange keys() const { return KeyRange(this); }
  /// Live keys collected into a vector (safe to mutate the map while walking it).
  std::vector<K> key_list() const { return keys().list(); }

 protected:
  Store store_;
  std::vector<std::uint32_t> free_;
  std::size_t len_ = 0;
};

}  // namespace zuv::kernel
