// A vector whose copies share its elements in full pages of 32 held by shared pointers: the
// directory of chunk pointers under the copy-on-write stores. A copy costs one pointer per full
// page plus the last, partial page (held by value, so a small store costs what a plain vector
// did), and the first write to a shared page copies that page alone: taking a rollback copy of a
// store does not touch every chunk the store holds.
#pragma once

#include <cstddef>
#include <memory>
#include <utility>
#include <vector>

namespace zuv::kernel {

/// A sequence of `T`: full pages of `kPage` elements shared between copies, then fewer than
/// `kPage` elements of its own. `operator[]` reads; `mut`, `push_back`, `pop_back`, `resize`,
/// `insert` and `erase` write, copying a shared page before they change it.
template <class T>
class CowPages {
 public:
  static constexpr std::size_t kPage = 32;

  std::size_t size() const { return full_.size() * kPage + tail_.size(); }
  bool empty() const { return full_.empty() && tail_.empty(); }
  const T& operator[](std::size_t i) const {
    const std::size_t p = i / kPage;
    return p < full_.size() ? (*full_[p])[i % kPage] : tail_[i - full_.size() * kPage];
  }
  const T& back() const { return (*this)[size() - 1]; }
  T& mut(std::size_t i) {
    const std::size_t p = i / kPage;
    return p < full_.size() ? unshare(p)[i % kPage] : tail_[i - full_.size() * kPage];
  }

  void push_back(T v) {
    tail_.push_back(std::move(v));
    if (tail_.size() == kPage) {
      full_.push_back(std::make_shared<Page>(std::move(tail_)));
      tail_.clear();
    }
  }
  void pop_back() {
    if (tail_.empty()) {
      std::shared_ptr<Page>& last = full_.back();
      if (last.use_count() == 1)
        tail_ = std::move(*last);
      else
        tail_ = *last;
      full_.pop_back();
    }
    tail_.pop_back();
  }
  /// Grows with `T{}` or shrinks from the end.
  void resize(std::size_t n) {
    while (size() > n) pop_back();
    while (size() < n) push_back(T{});
  }
  /// Puts `v` at `pos`, moving the elements from `pos` on one place up.
  void insert(std::size_t pos, T v) {
    push_back(std::move(v));
    for (std::size_t i = size() - 1; i > pos; --i) std::swap(mut(i), mut(i - 1));
  }
  /// Takes the element at `pos` out, moving the ones after it one place down.
  void erase(std::size_t pos) {
    for (std::size_t i = pos; i + 1 < size(); ++i) std::swap(mut(i), mut(i + 1));
    pop_back();
  }
  void clear() {
    full_.clear();
    tail_.clear();
  }
  /// Room for `n` elements in the page directory.
  void reserve(std::size_t n) { full_.reserve(n / kPage); }

 private:
  using Page = std::vector<T>;  // exactly kPage elements

  Page& unshare(std::size_t p) {
    std::shared_ptr<Page>& page = full_[p];
    if (page.use_count() != 1) page = std::make_shared<Page>(*page);
    return *page;
  }

  std::vector<std::shared_ptr<Page>> full_;
  std::vector<T> tail_;  // fewer than kPage
};

}  // namespace zuv::kernel
