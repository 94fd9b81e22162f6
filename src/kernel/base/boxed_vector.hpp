// A vector kept on the heap behind one pointer, null while empty: the size of one pointer for a
// list that records stored by the million rarely fill (a face's holes).
#pragma once

#include <algorithm>
#include <cstddef>
#include <memory>
#include <utility>
#include <vector>

namespace zuv::kernel {

/// `std::vector<T>` in behaviour (copies are deep, comparison is by elements) and in the part of
/// its interface records use, holding its elements behind one pointer that stays null while the
/// list is empty. Converts to and from `std::vector<T>`.
template <class T>
class BoxedVector {
 public:
  using value_type = T;
  using const_iterator = const T*;
  using iterator = T*;

  BoxedVector() noexcept = default;
  BoxedVector(std::vector<T> v) { assign(std::move(v)); }
  BoxedVector(std::initializer_list<T> v) { assign(std::vector<T>(v)); }
  BoxedVector(const BoxedVector& o) : p_(o.p_ ? std::make_unique<std::vector<T>>(*o.p_) : nullptr) {}
  BoxedVector(BoxedVector&&) noexcept = default;
  ~BoxedVector() = default;
  BoxedVector& operator=(const BoxedVector& o) {
    if (this != &o) p_ = o.p_ ? std::make_unique<std::vector<T>>(*o.p_) : nullptr;
    return *this;
  }
  BoxedVector& operator=(BoxedVector&&) noexcept = default;

  /// The elements as a plain vector (moved out of an rvalue, which is left empty).
  operator std::vector<T>() const& { return p_ ? *p_ : std::vector<T>{}; }
  operator std::vector<T>() && {
    std::vector<T> out;
    if (p_) out = std::move(*p_);
    p_.reset();
    return out;
  }

  std::size_t size() const noexcept { return p_ ? p_->size() : 0; }
  bool empty() const noexcept { return !p_ || p_->empty(); }
  const T& operator[](std::size_t i) const { return (*p_)[i]; }
  T& operator[](std::size_t i) { return (*p_)[i]; }
  const T* begin() const noexcept { return p_ ? p_->data() : nullptr; }
  const T* end() const noexcept { return p_ ? p_->data() + p_->size() : nullptr; }
  T* begin() noexcept { return p_ ? p_->data() : nullptr; }
  T* end() noexcept { return p_ ? p_->data() + p_->size() : nullptr; }

  void push_back(T v) { list().push_back(std::move(v)); }
  void reserve(std::size_t n) {
    if (n > 0) list().reserve(n);
  }
  void resize(std::size_t n) {
    if (n == 0)
      p_.reset();
    else
      list().resize(n);
  }
  void clear() noexcept { p_.reset(); }
  /// Removes every element equal to `v` (as `std::erase` does for a vector).
  void erase_value(const T& v) {
    if (!p_) return;
    std::erase(*p_, v);
    if (p_->empty()) p_.reset();
  }

  friend bool operator==(const BoxedVector& a, const BoxedVector& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end());
  }
  friend bool operator==(const BoxedVector& a, const std::vector<T>& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end());
  }

 private:
  std::vector<T>& list() {
    if (!p_) p_ = std::make_unique<std::vector<T>>();
    return *p_;
  }
  void assign(std::vector<T>&& v) {
    if (!v.empty()) p_ = std::make_unique<std::vector<T>>(std::move(v));
  }

  std::unique_ptr<std::vector<T>> p_;
};

}  // namespace zuv::kernel
