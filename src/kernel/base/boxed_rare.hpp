// A record's rarely set fields kept together on the heap behind one pointer that stays null while
// every one of them is unset: the size of one pointer for several claims that records stored by
// the million seldom make (a face's texture frame, cylinder and holes).
#pragma once

#include <concepts>
#include <memory>
#include <utility>

namespace zuv::kernel {

/// A value of `T` (a plain struct of the rare fields, each unset by default, with `empty()` true
/// while all are unset) held behind one pointer that is null exactly while the value is empty.
/// Reads see an empty `T` when there is no box; changes go through `edit`, which makes the box
/// when it is needed and drops it when the fields end all unset. Copies are deep (a copy never
/// shares its box with the original) and comparison is by value.
template <class T>
requires std::default_initializable<T> && std::copyable<T> && requires(const T& t) {
  { t.empty() } -> std::convertible_to<bool>;
  { t == t } -> std::convertible_to<bool>;
}
class BoxedRare {
 public:
  BoxedRare() noexcept = default;
  BoxedRare(const BoxedRare& o) : p_(o.p_ ? std::make_unique<T>(*o.p_) : nullptr) {}
  BoxedRare(BoxedRare&&) noexcept = default;
  ~BoxedRare() = default;
  BoxedRare& operator=(const BoxedRare& o) {
    if (this == &o) return *this;
    if (!o.p_)
      p_.reset();
    else if (p_)
      *p_ = *o.p_;
    else
      p_ = std::make_unique<T>(*o.p_);
    return *this;
  }
  BoxedRare& operator=(BoxedRare&&) noexcept = default;

  /// The fields: the box's, or an empty `T` when there is none.
  const T& get() const noexcept { return p_ ? *p_ : kEmpty; }
  /// Whether the fields are on the heap (some field is set).
  bool boxed() const noexcept { return p_ != nullptr; }

  /// Changes the fields through `change(T&)`: the box is made first when there is none and
  /// dropped afterwards when every field ends unset.
  template <class F>
  requires std::invocable<F&, T&>
  void edit(F&& change) {
    if (!p_) p_ = std::make_unique<T>();
    change(*p_);
    if (p_->empty()) p_.reset();
  }
  /// Drops the box (every field unset).
  void clear() noexcept { p_.reset(); }

  friend bool operator==(const BoxedRare& a, const BoxedRare& b) { return a.get() == b.get(); }

 private:
  // Constant-initialized (a struct of optionals and vectors): no start-up order to mind.
  static inline const T kEmpty{};
  std::unique_ptr<T> p_;
};

}  // namespace zuv::kernel
