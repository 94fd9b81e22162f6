// An ordered list whose copies share its elements: each element is held by a shared pointer and
// the pointers sit in shared pages, so a copy costs one pointer per full page plus the last, partial
// page, and a write copies the one element it changes and that element's page.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <utility>
#include <vector>

#include "kernel/base/cow_pages.hpp"

namespace zuv::kernel {

/// A sequence of `T` for values a document keeps in order (its scenes, its open editing sessions)
/// and copies whole for every rollback point. `operator[]`, `back` and the iterators read; `mut`
/// returns the element for writing, copied first when a copy of the list still holds it.
template <class T>
class CowList {
 public:
  class const_iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = T;
    using difference_type = std::ptrdiff_t;
    using pointer = const T*;
    using reference = const T&;

    const_iterator() = default;
    const_iterator(const CowList* list, std::size_t i) : list_(list), i_(i) {}
    reference operator*() const { return (*list_)[i_]; }
    pointer operator->() const { return &(*list_)[i_]; }
    const_iterator& operator++() {
      ++i_;
      return *this;
    }
    const_iterator operator++(int) {
      const_iterator before = *this;
      ++i_;
      return before;
    }
    friend bool operator==(const const_iterator& a, const const_iterator& b) { return a.i_ == b.i_; }

   private:
    const CowList* list_ = nullptr;
    std::size_t i_ = 0;
  };

  CowList() = default;
  /// The list of `items`, in their order.
  explicit CowList(std::vector<T> items) {
    for (T& item : items) push_back(std::move(item));
  }
  CowList(std::initializer_list<T> items) {
    for (const T& item : items) push_back(item);
  }

  std::size_t size() const { return items_.size(); }
  bool empty() const { return items_.empty(); }
  const T& operator[](std::size_t i) const { return *items_[i]; }
  const T& back() const { return *items_.back(); }
  const_iterator begin() const { return {this, 0}; }
  const_iterator end() const { return {this, size()}; }

  /// Element `i` for writing. The reference is good until the list is next copied or changed.
  T& mut(std::size_t i) {
    std::shared_ptr<T>& item = items_.mut(i);
    if (item.use_count() != 1) item = std::make_shared<T>(std::as_const(*item));
    return *item;
  }
  void push_back(T v) { items_.push_back(std::make_shared<T>(std::move(v))); }
  void pop_back() { items_.pop_back(); }
  /// Puts `v` at `pos`, moving the elements from `pos` on one place up.
  void insert(std::size_t pos, T v) { items_.insert(pos, std::make_shared<T>(std::move(v))); }
  /// Takes the element at `pos` out, moving the ones after it one place down.
  void erase(std::size_t pos) { items_.erase(pos); }
  /// Moves the element at `from` to place `to` of the list without it; the element itself is not copied.
  void move(std::size_t from, std::size_t to) {
    std::shared_ptr<T> item = std::move(items_.mut(from));
    items_.erase(from);
    items_.insert(to, std::move(item));
  }
  void clear() { items_.clear(); }

  /// Element by element, by value.
  friend bool operator==(const CowList& a, const CowList& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
      if (a.items_[i] != b.items_[i] && !(a[i] == b[i])) return false;
    return true;
  }

 private:
  CowPages<std::shared_ptr<T>> items_;
};

}  // namespace zuv::kernel
