// The bookkeeping every generational slot map shares: keys, versions, the free list and the
// count of live entries, over slots each map lays out in its own storage.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

#include "kernel/base/error.hpp"
#include "kernel/base/key_range.hpp"
#include "kernel/base/slot_link.hpp"

namespace zuv::kernel {

/// One slot of a generational store: its value while occupied, and its version (odd while
/// occupied, even while vacant; 0 before first use).
template <class V>
struct GenSlot {
  std::optional<V> value;
  std::uint32_t version = 0;

  bool occupied() const { return value.has_value(); }
  const V& get() const { return *value; }
  V& get() { return *value; }
  /// Puts `v` in the vacant slot under `new_version` (odd).
  void fill(std::uint32_t new_version, V&& v) {
    value.emplace(std::move(v));
    version = new_version;
  }
  /// Takes the value out of the occupied slot, leaving it vacant under `new_version` (even).
  V take(std::uint32_t new_version) {
    V out(std::move(*value));
    value.reset();
    version = new_version;
    return out;
  }
};

/// Whether a slot can keep its version in the tail padding of a value held as a potentially
/// overlapping member: the value's type must leave four bytes of padding at its end that the
/// compiler is free to reuse (a type that is not a plain C-style aggregate), and be cheap and safe
/// to hold while the slot is vacant (default-constructible without throwing).
template <class V>
struct SlotTailProbe {
  [[no_unique_address]] V value;
  std::uint32_t version;
};
template <class V>
inline constexpr bool kSlotVersionInTail =
    std::is_nothrow_default_constructible_v<V>&& std::is_nothrow_move_constructible_v<V>&&
        std::is_nothrow_move_assignable_v<V> &&
    sizeof(SlotTailProbe<V>) == sizeof(V);

/// A slot that knows it is occupied from its version alone (odd: the value is alive in it), so
/// a value needs no flag beside it: four bytes instead of the alignment of the value. Slots of
/// values that copy as plain bytes copy as plain bytes too.
template <class V, bool InTail = kSlotVersionInTail<V>>
class PackedSlot {
 public:
  PackedSlot() noexcept {}
  /// An occupied slot: `v` is odd.
  PackedSlot(std::uint32_t v, V&& value) : version_(v) { std::construct_at(&value_, std::move(value)); }
  /// A vacant slot: `v` is even.
  static PackedSlot vacant(std::uint32_t v) {
    PackedSlot s;
    s.version_ = v;
    return s;
  }

  // A slot of a value that copies as plain bytes copies as plain bytes too (a vacant slot's
  // bytes come along unread); other values are copied, moved and destroyed while occupied.
  static constexpr bool kPlain = std::is_trivially_copyable_v<V>;

  PackedSlot(const PackedSlot&) requires kPlain = default;
  PackedSlot(const PackedSlot& o) : version_(o.version_) {
    if (o.occupied()) std::construct_at(&value_, o.value_);
  }
  PackedSlot(PackedSlot&&) noexcept requires kPlain = default;
  PackedSlot(PackedSlot&& o) noexcept(std::is_nothrow_move_constructible_v<V>) : version_(o.version_) {
    if (o.occupied()) std::construct_at(&value_, std::move(o.value_));
  }
  PackedSlot& operator=(const PackedSlot&) requires kPlain = default;
  PackedSlot& operator=(const PackedSlot& o) {
    if (this != &o) assign(o.version_, o.value_);
    return *this;
  }
  PackedSlot& operator=(PackedSlot&&) noexcept requires kPlain = default;
  PackedSlot& operator=(PackedSlot&& o) noexcept(
      std::is_nothrow_move_constructible_v<V>&& std::is_nothrow_move_assignable_v<V>) {
    if (this != &o) assign(o.version_, std::move(o.value_));
    return *this;
  }
  ~PackedSlot() requires kPlain = default;
  ~PackedSlot() {
    if (occupied()) std::destroy_at(&value_);
  }

  std::uint32_t version() const { return version_; }
  bool occupied() const { return (version_ & 1u) != 0; }
  const V& get() const { return value_; }
  V& get() { return value_; }
  void fill(std::uint32_t new_version, V&& v) {
    std::construct_at(&value_, std::move(v));
    version_ = new_version;
  }
  V take(std::uint32_t new_version) {
    V out(std::move(value_));
    std::destroy_at(&value_);
    version_ = new_version;
    return out;
  }

  /// Same version, and the same value when occupied.
  friend bool operator==(const PackedSlot& a, const PackedSlot& b) {
    return a.version_ == b.version_ && (!a.occupied() || a.value_ == b.value_);
  }

 private:
  template <class U>
  void assign(std::uint32_t v, U&& value) {
    const bool had = occupied(), has = (v & 1u) != 0;
    if (had && has)
      value_ = std::forward<U>(value);
    else if (had)
      std::destroy_at(&value_);
    else if (has)
      std::construct_at(&value_, std::forward<U>(value));
    version_ = v;
  }

  union {
    V value_;
  };
  std::uint32_t version_ = 0;
};

/// A packed slot whose version sits in the value's tail padding, so the slot takes no more room
/// than the value: a record of 28 bytes aligned to 8 fills a slot of 32 instead of 40. The value
/// is a potentially overlapping member, which the compiler lays out so that assigning to it (here
/// or through the reference `get` gives out) writes its data bytes alone and leaves the version
/// be. It is therefore only ever assigned once the slot is built, never constructed in place
/// again, and it stays alive while the slot is vacant: a vacant slot holds a default value (or,
/// for a value that copies as plain bytes, the last value's bytes, unread). A slot of a value
/// that copies as plain bytes copies as plain bytes too.
template <class V>
class PackedSlot<V, true> {
 public:
  PackedSlot() noexcept = default;
  /// An occupied slot: `v` is odd.
  PackedSlot(std::uint32_t v, V&& value) noexcept : value_(std::move(value)), version_(v) {}
  /// A vacant slot: `v` is even.
  static PackedSlot vacant(std::uint32_t v) {
    PackedSlot s;
    s.version_ = v;
    return s;
  }

  std::uint32_t version() const { return version_; }
  bool occupied() const { return (version_ & 1u) != 0; }
  const V& get() const { return value_; }
  V& get() { return value_; }
  void fill(std::uint32_t new_version, V&& v) {
    value_ = std::move(v);
    version_ = new_version;
  }
  V take(std::uint32_t new_version) {
    V out(std::move(value_));
    if constexpr (!std::is_trivially_copyable_v<V>) value_ = V{};  // a vacant slot owns nothing
    version_ = new_version;
    return out;
  }

  /// Same version, and the same value when occupied.
  friend bool operator==(const PackedSlot& a, const PackedSlot& b) {
    return a.version_ == b.version_ && (!a.occupied() || a.value_ == b.value_);
  }

 private:
  [[no_unique_address]] V value_{};
  std::uint32_t version_ = 0;
};

/// The free list of a store and its count of vacant slots, kept on the heap behind one pointer
/// that stays null until the store first has a vacant slot: a store that has only grown (every
/// solid as it is built or read) spends one pointer on them. Copies are deep; a copy of an idle
/// one (no vacant slot, empty free list) is null again.
class SlotVacancy {
 public:
  SlotVacancy() noexcept = default;
  SlotVacancy(const SlotVacancy& o) : side_(o.idle() ? nullptr : std::make_unique<Side>(*o.side_)) {}
  SlotVacancy(SlotVacancy&&) noexcept = default;
  SlotVacancy& operator=(const SlotVacancy& o) {
    if (this != &o) side_ = o.idle() ? nullptr : std::make_unique<Side>(*o.side_);
    return *this;
  }
  SlotVacancy& operator=(SlotVacancy&&) noexcept = default;
  ~SlotVacancy() = default;

  /// The free slots, the one to reuse next last.
  const std::vector<std::uint32_t>& free() const {
    static const std::vector<std::uint32_t> kNone;
    return side_ ? side_->free : kNone;
  }
  /// The free list for writing.
  std::vector<std::uint32_t>& free_mut() { return side().free; }
  /// Vacant slots past the reserved slot 0.
  std::size_t vacant() const { return side_ ? side_->vacant : 0; }
  void set_vacant(std::size_t n) {
    if (n == 0 && !side_) return;
    side().vacant = static_cast<std::uint32_t>(n);
  }
  /// Gives back the heap side when it holds nothing, and the free list's spare room otherwise.
  void shrink_to_fit() {
    if (idle())
      side_.reset();
    else if (side_)
      side_->free.shrink_to_fit();
  }

 private:
  struct Side {
    std::vector<std::uint32_t> free;
    std::uint32_t vacant = 0;
  };
  bool idle() const { return !side_ || (side_->vacant == 0 && side_->free.empty()); }
  Side& side() {
    if (!side_) side_ = std::make_unique<Side>();
    return *side_;
  }
  std::unique_ptr<Side> side_;
};

/// Store of values addressed by generational keys K (any type with `index` and `version`), the
/// slots held by `Store`, which provides:
///   `std::size_t capacity() const`: one past the highest slot index ever used;
///   `const Slot& slot(std::size_t i) const` and `Slot& slot_mut(std::size_t i)`: slot i, for
///     1 <= i < capacity(), a `GenSlot<V>` or a `PackedSlot<V>`;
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
    if (!vacancy_.free().empty()) {
      std::vector<std::uint32_t>& free = vacancy_.free_mut();
      idx = free.back();
      free.pop_back();
      auto& s = store_.slot_mut(idx);
      s.fill(version_of(s) + 1, std::move(value));  // even (vacant) -> odd (occupied)
      vacancy_.set_vacant(vacancy_.vacant() - 1);
    } else {
      ZUV_INVARIANT(store_.capacity() < K::kNullIndex, "slot map is full");
      idx = static_cast<std::uint32_t>(store_.capacity());
      store_.append(std::move(value));
    }
    return K{idx, version_of(store_.slot(idx))};
  }

  /// The key the next `insert` will hand out.
  K next_key() const {
    const std::vector<std::uint32_t>& free = vacancy_.free();
    if (!free.empty()) return K{free.back(), version_of(store_.slot(free.back())) + 1};
    return K{static_cast<std::uint32_t>(store_.capacity()), 1};
  }

  bool contains(K k) const {
    if (k.index == 0 || k.index >= store_.capacity()) return false;
    const auto& s = store_.slot(k.index);
    return s.occupied() && version_of(s) == k.version;
  }

  /// Non-stopping look-up: null when the key does not resolve.
  const V* get(K k) const { return contains(k) ? &store_.slot(k.index).get() : nullptr; }
  V* get_mut(K k) { return contains(k) ? &store_.slot_mut(k.index).get() : nullptr; }

  /// Strict look-up: a key that does not resolve is a broken internal invariant.
  const V& at(K k) const {
    ZUV_INVARIANT(contains(k), "key of a live record does not resolve in its store");
    return store_.slot(k.index).get();
  }
  V& at_mut(K k) {
    ZUV_INVARIANT(contains(k), "key of a live record does not resolve in its store");
    return store_.slot_mut(k.index).get();
  }
  const V& operator[](K k) const { return at(k); }
  V& operator[](K k) { return at_mut(k); }

  /// Look-ups by link (the slot index alone): a link resolves while its slot is occupied.
  bool contains(Link<K> l) const {
    return l.index != 0 && l.index < store_.capacity() && store_.slot(l.index).occupied();
  }
  const V* get(Link<K> l) const { return contains(l) ? &store_.slot(l.index).get() : nullptr; }
  V* get_mut(Link<K> l) { return contains(l) ? &store_.slot_mut(l.index).get() : nullptr; }
  const V& at(Link<K> l) const {
    ZUV_INVARIANT(contains(l), "link of a live record names a vacant slot");
    return store_.slot(l.index).get();
  }
  V& at_mut(Link<K> l) {
    ZUV_INVARIANT(contains(l), "link of a live record names a vacant slot");
    return store_.slot_mut(l.index).get();
  }
  /// An optional link resolves as its link does; an absent one names nothing.
  bool contains(OptionalLink<K> l) const { return l && contains(*l); }
  const V* get(OptionalLink<K> l) const { return l ? get(*l) : nullptr; }
  const V& operator[](Link<K> l) const { return at(l); }
  V& operator[](Link<K> l) { return at_mut(l); }
  /// The full key of the live record a link names (its slot's current version).
  K key(Link<K> l) const {
    ZUV_INVARIANT(contains(l), "link of a live record names a vacant slot");
    return K{l.index, version_of(store_.slot(l.index))};
  }

  /// Removes and returns the value; nothing when the key does not resolve.
  std::optional<V> remove(K k) {
    if (!contains(k)) return std::nullopt;
    auto& s = store_.slot_mut(k.index);
    std::optional<V> out(s.take(k.version + 1));
    vacancy_.free_mut().push_back(k.index);
    vacancy_.set_vacant(vacancy_.vacant() + 1);
    return out;
  }

  /// Undoes the latest `remove`, which took `value` out under `k`: the slot, its version and the
  /// free list are as before it. Undoing removals newest first restores the map exactly.
  void restore_removed(K k, V value) {
    const std::vector<std::uint32_t>& free = vacancy_.free();
    ZUV_INVARIANT(!free.empty() && free.back() == k.index && version_of(store_.slot(k.index)) == k.version + 1,
                  "restored key is not the latest removal");
    vacancy_.free_mut().pop_back();
    store_.slot_mut(k.index).fill(k.version, std::move(value));
    vacancy_.set_vacant(vacancy_.vacant() - 1);
  }

  /// The free slots, the one `insert` reuses next last.
  const std::vector<std::uint32_t>& free_slots() const { return vacancy_.free(); }
  /// Number of live entries.
  std::size_t size() const { return store_.capacity() - 1 - vacancy_.vacant(); }
  bool empty() const { return size() == 0; }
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
      return {K{static_cast<std::uint32_t>(i_), version_of(s)}, s.get()};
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
    static const auto& slot_of(const SlotCore& m, std::size_t i) { return m.store_.slot(i); }
    static auto& slot_of(SlotCore& m, std::size_t i) { return m.store_.slot_mut(i); }
    void skip() {
      while (i_ < map_->store_.capacity() && !map_->store_.slot(i_).occupied()) ++i_;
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
  static std::uint32_t version_of(const GenSlot<V>& s) { return s.version; }
  static std::uint32_t version_of(const PackedSlot<V>& s) { return s.version(); }

  /// Sets the count of live entries (the rest of the slots past slot 0 being vacant).
  void set_size(std::size_t len) { vacancy_.set_vacant(store_.capacity() - 1 - len); }

  Store store_;
  // The count of live entries is the count of slots less the vacant ones.
  SlotVacancy vacancy_;
};

}  // namespace zuv::kernel
