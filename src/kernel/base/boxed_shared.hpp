// A shared pointer kept on the heap: the size of one pointer while null, for rarely set fields of
// records that are stored by the thousand.
#pragma once

#include <cstddef>
#include <memory>
#include <utility>

namespace zuv::kernel {

/// `std::shared_ptr<T>` in behaviour (copies share the pointee, comparison is by address) and in
/// the usual interface, holding the shared pointer behind one pointer that stays null while it
/// is null. Converts to and from `std::shared_ptr<T>`.
template <class T>
class BoxedShared {
 public:
  using element_type = T;

  BoxedShared() noexcept = default;
  BoxedShared(std::nullptr_t) noexcept {}
  BoxedShared(std::shared_ptr<T> p) { assign(std::move(p)); }
  BoxedShared(const BoxedShared& o) { assign(o.shared()); }
  BoxedShared(BoxedShared&&) noexcept = default;
  ~BoxedShared() = default;

  BoxedShared& operator=(const BoxedShared& o) {
    if (this != &o) assign(o.shared());
    return *this;
  }
  BoxedShared& operator=(BoxedShared&&) noexcept = default;
  BoxedShared& operator=(std::shared_ptr<T> p) {
    assign(std::move(p));
    return *this;
  }
  BoxedShared& operator=(std::nullptr_t) noexcept {
    p_.reset();
    return *this;
  }

  /// The shared pointer (a null one while null).
  const std::shared_ptr<T>& shared() const noexcept {
    static const std::shared_ptr<T> kNull;
    return p_ ? *p_ : kNull;
  }
  operator const std::shared_ptr<T>&() const noexcept { return shared(); }

  T* get() const noexcept { return p_ ? p_->get() : nullptr; }
  T& operator*() const noexcept { return **p_; }
  T* operator->() const noexcept { return p_->get(); }
  explicit operator bool() const noexcept { return p_ != nullptr; }
  long use_count() const noexcept { return p_ ? p_->use_count() : 0; }
  void reset() noexcept { p_.reset(); }

  friend bool operator==(const BoxedShared& a, std::nullptr_t) noexcept { return !a.p_; }
  friend bool operator==(const BoxedShared& a, const BoxedShared& b) noexcept { return a.get() == b.get(); }

 private:
  // Holds a non-null pointer or nothing.
  void assign(std::shared_ptr<T> p) {
    if (!p)
      p_.reset();
    else if (p_)
      *p_ = std::move(p);
    else
      p_ = std::make_unique<std::shared_ptr<T>>(std::move(p));
  }
  std::unique_ptr<std::shared_ptr<T>> p_;
};

}  // namespace zuv::kernel
