// A vector whose copies share its elements in pages of 32 held by shared pointers: the directory
// of chunk pointers under the copy-on-write stores. A copy costs one pointer per page, and the
// first write to a shared page copies that page alone, so taking a rollback copy of a store does
// not touch every chunk the store holds.
#pragma once

#include <cstddef>
#include <memory>
#include <utility>
#include <vector>

namespace zuv::kernel {

/// A sequence of `T` in pages of `kPage` elements shared between copies. `operator[]` reads;
/// `mut`, `push_back`, `pop_back`, `resize`, `insert` and `erase` write, copying a shared page
/// before they change it. Only the last page holds fewer than `kPage` elements.
template <class T>
class CowPages {
 public:
  static constexpr std::size_t kPage = 32;

  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  const T& operator[](std::size_t i) const { return (*pages_[i / kPage])[i % kPage]; }
  const T& back() const { return (*this)[size_ - 1]; }
  T& mut(std::size_t i) { return unshare(i / kPage)[i % kPage]; }

  void push_back(T v) {
    if (size_ % kPage == 0) {
      auto page = std::make_shared<Page>();
      page->reserve(kPage);
      pages_.push_back(std::move(page));
    }
    unshare(pages_.size() - 1).push_back(std::move(v));
    ++size_;
  }
  void pop_back() {
    Page& last = unshare(pages_.size() - 1);
    last.pop_back();
    if (last.empty()) pages_.pop_back();
    --size_;
  }
  /// Grows with `T{}` or shrinks from the end.
  void resize(std::size_t n) {
    while (size_ > n) pop_back();
    while (size_ < n) push_back(T{});
  }
  /// Puts `v` at `pos`, moving the elements from `pos` on one place up.
  void insert(std::size_t pos, T v) {
    push_back(std::move(v));
    for (std::size_t i = size_ - 1; i > pos; --i) std::swap(mut(i), mut(i - 1));
  }
  /// Takes the element at `pos` out, moving the ones after it one place down.
  void erase(std::size_t pos) {
    for (std::size_t i = pos; i + 1 < size_; ++i) std::swap(mut(i), mut(i + 1));
    pop_back();
  }
  void clear() {
    pages_.clear();
    size_ = 0;
  }
  /// Room for `n` elements in the page directory.
  void reserve(std::size_t n) { pages_.reserve((n + kPage - 1) / kPage); }

 private:
  using Page = std::vector<T>;

  Page& unshare(std::size_t p) {
    std::shared_ptr<Page>& page = pages_[p];
    if (page.use_count() != 1) {
      auto copy = std::make_shared<Page>();
      copy->reserve(kPage);
      copy->assign(page->begin(), page->end());
      page = std::move(copy);
    }
    return *page;
  }

  std::vector<std::shared_ptr<Page>> pages_;
  std::size_t size_ = 0;
};

}  // namespace zuv::kernel
