// Generational slot map and side table addressed by typed keys.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <memory>
#include <new>
#include <optional>
#include <utility>
#include <vector>

#include "kernel/base/error.hpp"
#include "kernel/base/slot_core.hpp"

namespace zuv::kernel {

/// Room that the slot arrays of several maps share (`SlotMap::move_slots_to`), those of one solid
/// or of several: a header counting the holders of the room (the `SlotBlock` that made it, then
/// each array that took a place in it), then the slots. The last holder to let go frees it, so the
/// room needs no owner beside the arrays; one no array took is freed with the `SlotBlock`. The
/// count is atomic: the arrays of one room may be released on different threads at once.
class SlotBlock {
 public:
  /// Header and slots from the start of the room to where an array's slots begin, in units of
  /// this many bytes, fit 31 bits.
  static constexpr std::size_t kUnit = 8;
  /// The header: the count of holders, padded to a unit.
  static constexpr std::size_t kHeader = kUnit;
  /// The most bytes of slots a block holds.
  static constexpr std::size_t kMaxBytes = (std::size_t{1} << 31) * kUnit - kHeader;

  /// Room for `bytes` bytes of slots (at most `kMaxBytes`), aligned for any slot.
  explicit SlotBlock(std::size_t bytes) : p_(static_cast<std::byte*>(::operator new(kHeader + bytes))) {
    static_assert(sizeof(Count) <= kHeader && alignof(Count) <= kUnit && Count::is_always_lock_free);
    std::construct_at(reinterpret_cast<Count*>(p_), 1u);
  }
  SlotBlock(const SlotBlock&) = delete;
  SlotBlock& operator=(const SlotBlock&) = delete;
  ~SlotBlock() { let_go(p_, 0); }

  /// Where the slots go.
  std::byte* data() const { return p_ + kHeader; }
  /// An array takes the room at `place`: the distance to it from the room's start, in `kUnit`s.
  std::uint32_t lend(const std::byte* place) const {
    count(p_)->fetch_add(1, std::memory_order_relaxed);
    return static_cast<std::uint32_t>(static_cast<std::size_t>(place - p_) / kUnit);
  }
  /// The array whose slots are at `place`, `units` from the room's start, lets go of the room.
  static void let_go(std::byte* place, std::uint32_t units) {
    std::byte* start = place - std::size_t{units} * kUnit;
    Count* c = count(start);
    if (c->fetch_sub(1, std::memory_order_acq_rel) == 1) {
      std::destroy_at(c);
      ::operator delete(start);
    }
  }

 private:
  using Count = std::atomic<std::uint32_t>;
  static Count* count(std::byte* start) { return std::launder(reinterpret_cast<Count*>(start)); }
  std::byte* p_;
};

/// A growable array for the slots of a `SlotMap`: a vector in behaviour (deep copies sized to
/// the elements, capacity doubling as it grows, comparison by elements) in sixteen bytes, its
/// size and capacity held in 32 bits each (a capacity below 2^31). Its elements may also sit in
/// a `SlotBlock` (`move_to`); it then keeps, in place of a capacity, a flag and where the block
/// starts, lets go of the block when it no longer holds its elements there, and moves to room of
/// its own as soon as it grows.
template <class T>
class SlotArray {
 public:
  SlotArray() noexcept = default;
  SlotArray(const SlotArray& o) {
    if (o.size_ == 0) return;
    data_ = std::allocator<T>().allocate(o.size_);
    std::uninitialized_copy_n(o.data_, o.size_, data_);
    size_ = cap_ = o.size_;
  }
  SlotArray(SlotArray&& o) noexcept
      : data_(std::exchange(o.data_, nullptr)), size_(std::exchange(o.size_, 0)), cap_(std::exchange(o.cap_, 0)) {}
  SlotArray& operator=(const SlotArray& o) {
    if (this != &o) {
      SlotArray copy(o);
      swap(copy);
    }
    return *this;
  }
  SlotArray& operator=(SlotArray&& o) noexcept {
    SlotArray taken(std::move(o));
    swap(taken);
    return *this;
  }
  ~SlotArray() { release(); }

  std::size_t size() const { return size_; }
  const T& operator[](std::size_t i) const { return data_[i]; }
  T& operator[](std::size_t i) { return data_[i]; }

  template <class... A>
  void emplace_back(A&&... args) {
    // Full, or in a block (no capacity of its own).
    if (size_ >= capacity()) {
      ZUV_INVARIANT(size_ < kMax, "slot map is full");
      relocate(size_ == 0 ? 1 : std::min<std::size_t>(2 * std::size_t{size_}, kMax));
    }
    std::construct_at(data_ + size_, std::forward<A>(args)...);
    ++size_;
  }
  /// Room for `n` elements in all.
  void reserve(std::size_t n) {
    ZUV_INVARIANT(n <= kMax, "slot map is full");
    if (n > std::max(capacity(), std::size_t{size_})) relocate(n);
  }
  void shrink_to_fit() {
    if (capacity() > size_) relocate(size_);
  }
  /// Bytes the elements take.
  std::size_t bytes() const { return std::size_t{size_} * sizeof(T); }
  /// Moves the elements to `place` in `block` (room for `size()` of them, aligned for `T`), which
  /// the array lets go of once it is destroyed, assigned to or grown.
  void move_to(T* place, const SlotBlock& block) {
    if (size_ == 0) return;
    std::uninitialized_move_n(data_, size_, place);
    const std::uint32_t n = size_;
    release();
    data_ = place;
    size_ = n;
    cap_ = kInBlock | block.lend(reinterpret_cast<const std::byte*>(place));
  }

  friend bool operator==(const SlotArray& a, const SlotArray& b) {
    return std::equal(a.data_, a.data_ + a.size_, b.data_, b.data_ + b.size_);
  }

 private:
  static constexpr std::size_t kMax = 0x7FFFFFFFu;
  // Set in `cap_` while the elements sit in a block, the rest of it where the block starts.
  static constexpr std::uint32_t kInBlock = 0x80000000u;

  bool in_block() const { return (cap_ & kInBlock) != 0; }
  std::size_t capacity() const { return in_block() ? 0 : cap_; }

  void swap(SlotArray& o) noexcept {
    std::swap(data_, o.data_);
    std::swap(size_, o.size_);
    std::swap(cap_, o.cap_);
  }
  void relocate(std::size_t cap) {
    T* fresh = cap == 0 ? nullptr : std::allocator<T>().allocate(cap);
    if (size_ != 0) std::uninitialized_move_n(data_, size_, fresh);
    release();
    data_ = fresh;
    cap_ = static_cast<std::uint32_t>(cap);
  }
  void release() {
    if (data_ == nullptr) return;
    std::destroy_n(data_, size_);
    if (in_block())
      SlotBlock::let_go(reinterpret_cast<std::byte*>(data_), cap_ & ~kInBlock);
    else if (cap_ != 0)
      std::allocator<T>().deallocate(data_, cap_);
    data_ = nullptr;
    cap_ = 0;
  }

  T* data_ = nullptr;
  std::uint32_t size_ = 0;
  std::uint32_t cap_ = 0;
};

/// The slots of a `SlotMap`: slot i (i >= 1) is stored at i - 1, so the reserved slot 0 takes no
/// room. A slot's version tells whether it holds a value (`PackedSlot`).
template <class V>
class VectorSlots {
 public:
  std::size_t capacity() const { return slots_.size() + 1; }
  const PackedSlot<V>& slot(std::size_t i) const { return slots_[i - 1]; }
  PackedSlot<V>& slot_mut(std::size_t i) { return slots_[i - 1]; }
  void append(V value) { slots_.emplace_back(1, std::move(value)); }

  SlotArray<PackedSlot<V>> slots_;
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
    this->vacancy_.shrink_to_fit();
  }

  /// Bytes the slots take, rounded up to `kSlotAlign`.
  static constexpr std::size_t kSlotAlign = 8;
  static_assert(alignof(PackedSlot<V>) <= kSlotAlign);
  std::size_t slot_bytes() const { return (this->store_.slots_.bytes() + kSlotAlign - 1) / kSlotAlign * kSlotAlign; }
  /// Moves the slots to `place` in `block` (`slot_bytes()` bytes aligned to `kSlotAlign`), which
  /// the map holds until it is destroyed, assigned to or grown; keys, versions and free slots stay
  /// as they are.
  void move_slots_to(std::byte* place, const SlotBlock& block) {
    this->store_.slots_.move_to(std::launder(reinterpret_cast<PackedSlot<V>*>(place)), block);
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
      this->store_.slots_.emplace_back(PackedSlot<V>::vacant(version));
      this->vacancy_.set_vacant(this->vacancy_.vacant() + 1);
      return;
    }
    this->store_.slots_.emplace_back(version, std::move(*value));
  }
  /// Replaces the free list (every entry a vacant slot; the one to reuse next last).
  void set_free_slots(std::vector<std::uint32_t> free) {
    if (!free.empty() || !this->free_slots().empty()) this->vacancy_.free_mut() = std::move(free);
  }

  /// Iteration over live entries in ascending slot index, as (key, value&) pairs.
  using iterator = typename Core::template Iter<false>;
  using const_iterator = typename Core::const_iterator;
  using Core::begin;
  using Core::end;
  iterator begin() { return iterator(this, 1); }
  iterator end() { return iterator(this, this->slot_capacity()); }

  /// Equal when every slot (version, occupancy, value) and the free list agree.
  friend bool operator==(const SlotMap& a, const SlotMap& b) {
    return a.free_slots() == b.free_slots() && a.store_.slots_ == b.store_.slots_;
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
