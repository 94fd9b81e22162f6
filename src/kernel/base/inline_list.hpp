// A short list of plain values kept inside its owner, on the heap only when it grows past a few:
// the size of a few values for a list that records stored by the hundred thousand mostly keep
// that short (a sketch region's outer cycle: three or four vertices).
#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <span>
#include <type_traits>
#include <vector>

namespace zuv::kernel {

/// `std::vector<T>` in behaviour (copies are deep, comparison is by elements) and in the part of
/// its interface records use, holding up to N elements in place and more in one heap block of
/// the next power of two (its room follows from the size, so none is stored). Converts to and
/// from `std::vector<T>`.
template <class T, std::size_t N>
class InlineList {
  static_assert(std::is_trivially_copyable_v<T> && N > 0, "values copied as bytes, some room in place");

 public:
  using value_type = T;
  using iterator = T*;
  using const_iterator = const T*;

  InlineList() noexcept {}
  InlineList(const std::vector<T>& v) { assign(v.begin(), v.end()); }  // NOLINT: a list converts
  InlineList(std::initializer_list<T> v) { assign(v.begin(), v.end()); }
  InlineList(const InlineList& o) { assign(o.begin(), o.end()); }
  InlineList(InlineList&& o) noexcept { take(o); }
  ~InlineList() { release(); }
  InlineList& operator=(const InlineList& o) {
    if (this != &o) assign(o.begin(), o.end());
    return *this;
  }
  InlineList& operator=(InlineList&& o) noexcept {
    if (this != &o) {
      release();
      take(o);
    }
    return *this;
  }
  operator std::vector<T>() const { return std::vector<T>(begin(), end()); }  // NOLINT: a list converts
  operator std::span<const T>() const { return {data(), size()}; }            // NOLINT: a list converts

  [[nodiscard]] std::size_t size() const noexcept { return size_; }
  [[nodiscard]] bool empty() const noexcept { return size_ == 0; }
  [[nodiscard]] const T* data() const noexcept { return on_heap() ? heap_ : in_place_; }
  [[nodiscard]] T* data() noexcept { return on_heap() ? heap_ : in_place_; }
  [[nodiscard]] const T* begin() const noexcept { return data(); }
  [[nodiscard]] const T* end() const noexcept { return data() + size_; }
  [[nodiscard]] T* begin() noexcept { return data(); }
  [[nodiscard]] T* end() noexcept { return data() + size_; }
  [[nodiscard]] const T& operator[](std::size_t i) const { return data()[i]; }
  [[nodiscard]] T& operator[](std::size_t i) { return data()[i]; }
  [[nodiscard]] const T& front() const { return data()[0]; }
  [[nodiscard]] const T& back() const { return data()[size_ - 1]; }

  /// The elements of [first, last), which must not lie in this list.
  template <class It>
  void assign(It first, It last) {
    const auto n = static_cast<std::size_t>(std::distance(first, last));
    if (n <= N) {
      release();
      size_ = static_cast<std::uint32_t>(n);
      std::copy(first, last, in_place_);
      return;
    }
    if (!on_heap() || room(size_) < n) {
      T* block = new T[room(n)];
      release();
      heap_ = block;
    }
    size_ = static_cast<std::uint32_t>(n);
    std::copy(first, last, heap_);
  }
  void push_back(T v) {
    if (size_ == N || (on_heap() && size_ == room(size_))) {
      const std::uint32_t n = size_;
      T* block = new T[room(n + 1)];
      std::copy(begin(), end(), block);
      release();
      heap_ = block;
      size_ = n;
    }
    ++size_;
    data()[size_ - 1] = v;
  }
  void clear() noexcept {
    release();
    size_ = 0;
  }

  friend bool operator==(const InlineList& a, const InlineList& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end());
  }
  friend bool operator==(const InlineList& a, const std::vector<T>& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end());
  }

 private:
  /// The room of a heap block holding n elements (n > N).
  static std::size_t room(std::size_t n) { return std::bit_ceil(n); }
  [[nodiscard]] bool on_heap() const noexcept { return size_ > N; }
  /// Gives back the heap block, if any; the size is the caller's to set next.
  void release() noexcept {
    if (on_heap()) delete[] heap_;
    size_ = 0;
  }
  void take(InlineList& o) noexcept {
    size_ = o.size_;
    if (o.on_heap())
      heap_ = o.heap_;
    else
      std::copy(o.in_place_, o.in_place_ + o.size_, in_place_);
    o.size_ = 0;
  }

  union {
    T in_place_[N];
    T* heap_;
  };
  std::uint32_t size_ = 0;
};

}  // namespace zuv::kernel
