// Generational slot map and dense vector whose copies share structure: slots live in fixed chunks
// held by shared pointers, so a copy costs one pointer per chunk and a write copies only its chunk.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "kernel/base/error.hpp"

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
    chunks_.resize((n + kChunk - 1) / kChunk);
    for (auto& c : chunks_)
      if (!c) c = std::make_shared<Chunk>();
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
  using Chunk = std::array<Slot, kChunk>;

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
  class KeyRange {
   public:
    class It {
     public:
      using iterator_category = std::forward_iterator_tag;
      using value_type = K;
      using difference_type = std::ptrdiff_t;
      using reference = K;
      using pointer = void;
      It() = default;
      explicit It(const_iterator i) : i_(i) {}
      K operator*() const { return (*i_).first; }
      It& operator++() {
        ++i_;
        return *this;
      }
      It operator++(int) {
        It t = *this;
        ++i_;
        return t;
      }
      friend bool operator==(const It&, const It&) = default;

     private:
      const_iterator i_;
    };
    explicit KeyRange(const CowSlotMap* m) : m_(m) {}
    It begin() const { return It(m_->begin()); }
    It end() const { return It(m_->end()); }

   private:
    const CowSlotMap* m_;
  };
  KeyRange keys() const { return KeyRange(this); }

  /// Live keys collected into a vector (safe to mutate the map while walking it).
  std::vector<K> key_list() const {
    std::vector<K> out;
    out.reserve(len_);
    for (K k : keys()) out.push_back(k);
    return out;
  }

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
  const Slot& slot(std::size_t i) const { return (*chunks_[i / kChunk])[i % kChunk]; }
  Slot& slot_mut(std::size_t i) {
    std::shared_ptr<Chunk>& p = chunks_[i / kChunk];
    if (p.use_count() != 1) p = std::make_shared<Chunk>(*p);
    return (*p)[i % kChunk];
  }
  // Adds one vacant slot at the end.
  void grow() {
    if (slots_ % kChunk == 0) chunks_.push_back(std::make_shared<Chunk>());
    ++slots_;
  }

  std::vector<std::shared_ptr<Chunk>> chunks_;
  std::size_t slots_ = 0;
  std::vector<std::uint32_t> free_;
  std::size_t len_ = 0;
};

}  // namespace zuv::kernel
