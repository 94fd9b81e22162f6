// An optional value kept on the heap: the size of one pointer when absent, for rarely present
// fields of records that are stored by the million.
#pragma once

#include <concepts>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

namespace zuv::kernel {

/// `std::optional<T>` in behaviour (copies are deep, comparison is by value) and in the usual
/// interface, holding its value behind a pointer. Converts to and from `std::optional<T>`.
template <class T>
class BoxedOptional {
  // Neither a `T`, an optional of one nor an absent value: the arguments of the templates that
  // take what a `T` is made from or compared with.
  template <class U>
  static constexpr bool kOther =
      !std::is_same_v<std::remove_cvref_t<U>, T> && !std::is_same_v<std::remove_cvref_t<U>, BoxedOptional> &&
      !std::is_same_v<std::remove_cvref_t<U>, std::optional<T>> &&
      !std::is_same_v<std::remove_cvref_t<U>, std::nullopt_t>;

 public:
  using value_type = T;

  BoxedOptional() noexcept = default;
  BoxedOptional(std::nullopt_t) noexcept {}
  BoxedOptional(const T& v) : p_(std::make_unique<T>(v)) {}
  BoxedOptional(T&& v) : p_(std::make_unique<T>(std::move(v))) {}
  BoxedOptional(const std::optional<T>& v) : p_(v ? std::make_unique<T>(*v) : nullptr) {}
  BoxedOptional(const BoxedOptional& o) : p_(o.p_ ? std::make_unique<T>(*o.p_) : nullptr) {}
  BoxedOptional(BoxedOptional&&) noexcept = default;
  ~BoxedOptional() = default;

  BoxedOptional& operator=(const BoxedOptional& o) {
    if (this != &o) assign(o.p_.get());
    return *this;
  }
  BoxedOptional& operator=(BoxedOptional&&) noexcept = default;
  BoxedOptional& operator=(std::nullopt_t) noexcept {
    p_.reset();
    return *this;
  }
  BoxedOptional& operator=(const T& v) {
    assign(&v);
    return *this;
  }
  BoxedOptional& operator=(const std::optional<T>& v) {
    assign(v ? &*v : nullptr);
    return *this;
  }
  /// Any other value a `T` is made from (a string literal for a string), as `std::optional`.
  template <class U>
  requires kOther<U> && std::is_constructible_v<T, U&&> BoxedOptional& operator=(U&& v) {
    p_ = std::make_unique<T>(std::forward<U>(v));
    return *this;
  }

  operator std::optional<T>() const { return p_ ? std::optional<T>(*p_) : std::nullopt; }

  [[nodiscard]] bool has_value() const noexcept { return p_ != nullptr; }
  explicit operator bool() const noexcept { return p_ != nullptr; }
  const T& operator*() const { return *p_; }
  T& operator*() { return *p_; }
  const T* operator->() const { return p_.get(); }
  T* operator->() { return p_.get(); }
  const T& value() const {
    if (!p_) throw std::bad_optional_access();
    return *p_;
  }
  template <class U>
  T value_or(U&& fallback) const {
    return p_ ? *p_ : static_cast<T>(std::forward<U>(fallback));
  }
  void reset() noexcept { p_.reset(); }
  template <class... Args>
  T& emplace(Args&&... args) {
    p_ = std::make_unique<T>(std::forward<Args>(args)...);
    return *p_;
  }

  friend bool operator==(const BoxedOptional& a, const BoxedOptional& b) {
    return a.p_ && b.p_ ? *a.p_ == *b.p_ : a.p_ == b.p_;
  }
  friend bool operator==(const BoxedOptional& a, std::nullopt_t) { return !a.p_; }
  friend bool operator==(const BoxedOptional& a, const T& v) { return a.p_ && *a.p_ == v; }
  friend bool operator==(const BoxedOptional& a, const std::optional<T>& v) {
    return a.p_ && v ? *a.p_ == *v : !a.p_ && !v;
  }
  /// Present and equal to any other value a `T` compares with (a string literal for a string).
  template <class U>
  requires kOther<U> && requires(const T& t, const U& u) {
    { t == u } -> std::convertible_to<bool>;
  }
  friend bool operator==(const BoxedOptional& a, const U& v) { return a.p_ && *a.p_ == v; }

 private:
  void assign(const T* v) {
    if (v == nullptr)
      p_.reset();
    else if (p_)
      *p_ = *v;
    else
      p_ = std::make_unique<T>(*v);
  }
  std::unique_ptr<T> p_;
};

}  // namespace zuv::kernel
