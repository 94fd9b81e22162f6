// Ordered sets and maps whose copies share structure: a sorted sequence cut into chunks held by
// shared pointers, listed in a directory whose pages copies share too, so copying costs one pointer
// per page of chunks and a write copies only its own chunk and that chunk's page.
#pragma once

#include <algorithm>
#include <cstddef>
#include <functional>
#include <iterator>
#include <memory>
#include <utility>
#include <vector>

#include "kernel/base/cow_pages.hpp"
#include "kernel/base/error.hpp"

namespace zuv::kernel {

/// A sorted sequence of unique keys (`KeyOf` gives an element's key, `Less` orders keys) stored in
/// chunks of at most 2·kChunk elements. Copies share every chunk; the first write to a shared chunk
/// copies that chunk alone. Iteration is in ascending key order and yields const elements only: an
/// edit goes through the named writing operations, which unshare what they touch.
template <class T, class Key, class KeyOf, class Less = std::less<Key>>
class CowSorted {
  static constexpr std::size_t kChunk = 64;
  using Chunk = std::vector<T>;

 public:
  class const_iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = T;
    using difference_type = std::ptrdiff_t;
    using reference = const T&;
    using pointer = const T*;

    const_iterator() = default;
    const_iterator(const CowSorted* s, std::size_t c, std::size_t i) : s_(s), c_(c), i_(i) {}
    const T& operator*() const { return (*s_->chunks_[c_])[i_]; }
    const T* operator->() const { return &**this; }
    const_iterator& operator++() {
      if (++i_ == s_->chunks_[c_]->size()) {
        ++c_;
        i_ = 0;
      }
      return *this;
    }
    const_iterator operator++(int) {
      const_iterator t = *this;
      ++*this;
      return t;
    }
    friend bool operator==(const const_iterator& a, const const_iterator& b) { return a.c_ == b.c_ && a.i_ == b.i_; }

   private:
    friend class CowSorted;
    const CowSorted* s_ = nullptr;
    std::size_t c_ = 0;  // chunk; chunks_.size() at the end
    std::size_t i_ = 0;  // element within the chunk
  };
  using iterator = const_iterator;

  CowSorted() = default;
  template <class It>
  CowSorted(It first, It last) {
    for (; first != last; ++first) insert(*first);
  }

  const_iterator begin() const { return const_iterator(this, 0, 0); }
  const_iterator end() const { return const_iterator(this, chunks_.size(), 0); }
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  void clear() {
    chunks_.clear();
    size_ = 0;
  }

  /// The first element whose key is not below `k`.
  const_iterator lower_bound(const Key& k) const {
    const std::size_t c = chunk_for(k);
    if (c == chunks_.size()) return end();
    const Chunk& ch = *chunks_[c];
    const auto it =
        std::lower_bound(ch.begin(), ch.end(), k, [](const T& e, const Key& key) { return Less{}(KeyOf{}(e), key); });
    return const_iterator(this, c, static_cast<std::size_t>(it - ch.begin()));
  }
  const_iterator find(const Key& k) const {
    const const_iterator it = lower_bound(k);
    if (it == end() || Less{}(k, KeyOf{}(*it))) return end();
    return it;
  }
  bool contains(const Key& k) const { return find(k) != end(); }
  std::size_t count(const Key& k) const { return contains(k) ? 1 : 0; }

  /// Inserts `value` unless its key is present; answers where it is and whether it was added.
  std::pair<const_iterator, bool> insert(T value) {
    const Key k = KeyOf{}(value);
    if (chunks_.empty()) {
      auto first = std::make_shared<Chunk>();
      first->reserve(2 * kChunk);
      first->push_back(std::move(value));
      chunks_.push_back(std::move(first));
      size_ = 1;
      return {begin(), true};
    }
    std::size_t c = chunk_for(k);
    if (c == chunks_.size()) c = chunks_.size() - 1;  // past every key: the last chunk
    {
      const Chunk& ch = *chunks_[c];
      const auto it =
          std::lower_bound(ch.begin(), ch.end(), k, [](const T& e, const Key& key) { return Less{}(KeyOf{}(e), key); });
      const std::size_t pos = static_cast<std::size_t>(it - ch.begin());
      if (it != ch.end() && !Less{}(k, KeyOf{}(*it))) return {const_iterator(this, c, pos), false};
      Chunk& w = unshare(c);
      w.insert(w.begin() + static_cast<std::ptrdiff_t>(pos), std::move(value));
      ++size_;
      if (w.size() < 2 * kChunk) return {const_iterator(this, c, pos), true};
      // Keys that arrive in ascending order (a counter's) never come back to the lower half: it
      // keeps no room for them.
      split(c, c + 1 == chunks_.size() && pos + 1 == w.size());
      if (pos < kChunk) return {const_iterator(this, c, pos), true};
      return {const_iterator(this, c + 1, pos - kChunk), true};
    }
  }

  /// Removes the element with key `k`; answers how many were removed (0 or 1).
  std::size_t erase(const Key& k) {
    const const_iterator it = find(k);
    if (it == end()) return 0;
    erase(it);
    return 1;
  }

  /// Removes the element at `it`; answers the iterator to the element after it.
  const_iterator erase(const_iterator it) {
    Chunk& w = unshare(it.c_);
    w.erase(w.begin() + static_cast<std::ptrdiff_t>(it.i_));
    --size_;
    if (w.empty()) {
      chunks_.erase(it.c_);
      return const_iterator(this, it.c_, 0);
    }
    if (it.i_ == w.size()) return const_iterator(this, it.c_ + 1, 0);
    return const_iterator(this, it.c_, it.i_);
  }

  /// The element with key `k` for writing (its chunk unshared); null when absent. The caller must
  /// not change the element's key.
  T* find_mut(const Key& k) {
    const const_iterator it = find(k);
    if (it == end()) return nullptr;
    return &unshare(it.c_)[it.i_];
  }

  friend bool operator==(const CowSorted& a, const CowSorted& b) {
    return a.size_ == b.size_ && std::equal(a.begin(), a.end(), b.begin());
  }

 private:
  // The first chunk whose last key is not below `k`; chunks_.size() when every key is below.
  std::size_t chunk_for(const Key& k) const {
    std::size_t lo = 0, hi = chunks_.size();
    while (lo < hi) {
      const std::size_t mid = lo + (hi - lo) / 2;
      if (Less{}(KeyOf{}(chunks_[mid]->back()), k))
        lo = mid + 1;
      else
        hi = mid;
    }
    return lo;
  }
  Chunk& unshare(std::size_t c) {
    std::shared_ptr<Chunk>& p = chunks_.mut(c);
    if (p.use_count() != 1) {
      auto copy = std::make_shared<Chunk>();
      copy->reserve(2 * kChunk);
      copy->assign(p->begin(), p->end());
      p = std::move(copy);
    }
    return *p;
  }
  // Chunk `c` must have been unshared (its page too) before. `tight`: the lower half gives back
  // the room it no longer fills.
  void split(std::size_t c, bool tight) {
    Chunk& full = *chunks_[c];
    auto upper = std::make_shared<Chunk>();
    upper->reserve(2 * kChunk);
    upper->assign(std::make_move_iterator(full.begin() + kChunk), std::make_move_iterator(full.end()));
    full.erase(full.begin() + kChunk, full.end());
    if (tight) full.shrink_to_fit();
    chunks_.insert(c + 1, std::move(upper));
  }

  CowPages<std::shared_ptr<Chunk>> chunks_;  // none empty
  std::size_t size_ = 0;
};

struct CowSetKey {
  template <class T>
  const T& operator()(const T& v) const {
    return v;
  }
};
struct CowMapKey {
  template <class P>
  const typename P::first_type& operator()(const P& p) const {
    return p.first;
  }
};

/// An ordered set with shared structure between copies (see `CowSorted`).
template <class T, class Less = std::less<T>>
using CowSet = CowSorted<T, T, CowSetKey, Less>;

/// An ordered map with shared structure between copies (see `CowSorted`). Elements are
/// `std::pair<K, V>`, read-only through iteration; write through `operator[]`, `insert_or_assign`
/// or `find_mut`.
template <class K, class V, class Less = std::less<K>>
class CowMap : public CowSorted<std::pair<K, V>, K, CowMapKey, Less> {
  using Base = CowSorted<std::pair<K, V>, K, CowMapKey, Less>;

 public:
  using Base::Base;
  using key_type = K;
  using mapped_type = V;

  /// The value under `k`, inserting a default one first when absent.
  V& operator[](const K& k) {
    if (auto* e = this->find_mut(k)) return e->second;
    this->insert({k, V{}});
    return this->find_mut(k)->second;
  }
  const V& at(const K& k) const {
    const auto it = this->find(k);
    ZUV_INVARIANT(it != this->end(), "map look-up of an absent key");
    return it->second;
  }
  void insert_or_assign(const K& k, V v) { (*this)[k] = std::move(v); }
  std::pair<typename Base::const_iterator, bool> emplace(K k, V v) {
    return this->insert(std::pair<K, V>(std::move(k), std::move(v)));
  }
};

}  // namespace zuv::kernel
