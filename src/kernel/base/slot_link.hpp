// Links between records kept side by side in the stores of one value (the records of a solid):
// a slot index without the version, which the store knows.
#pragma once

#include <cstdint>
#include <optional>

namespace zuv::kernel {

/// A link from one record to a live record of the store keyed by K: the slot index alone. A
/// linked record is always live, so its version is the slot's current one and the store gives
/// the full key back (`store.key(link)`), wherever a key leaves the record. Four bytes instead
/// of a key's eight. The default link is the null link (index 4294967295), naming nothing.
///
/// A link and a key do not compare directly: compare `store.key(link)` with the key, or the link
/// with `Link(key)` where the key is known to name a live record of the same store.
template <class K>
struct Link {
  using key_type = K;

  std::uint32_t index = K::kNullIndex;

  constexpr Link() noexcept = default;
  /// The link to the record under `k` (its version dropped); the null key gives the null link.
  constexpr Link(K k) noexcept : index(k.index) {}

  constexpr bool is_null() const noexcept { return index == K::kNullIndex; }

  friend constexpr bool operator==(Link, Link) noexcept = default;
  friend bool operator==(Link, K) = delete;
};

/// An optional link held in the link's own four bytes (absent is the null link), with the
/// `std::optional` interface records use.
template <class K>
class OptionalLink {
 public:
  using value_type = Link<K>;

  constexpr OptionalLink() noexcept = default;
  constexpr OptionalLink(std::nullopt_t) noexcept {}
  constexpr OptionalLink(Link<K> l) noexcept : l_(l) {}
  constexpr OptionalLink(K k) noexcept : l_(k) {}
  constexpr OptionalLink(const std::optional<K>& k) noexcept : l_(k ? Link<K>(*k) : Link<K>{}) {}

  constexpr OptionalLink& operator=(std::nullopt_t) noexcept {
    l_ = Link<K>{};
    return *this;
  }

  [[nodiscard]] constexpr bool has_value() const noexcept { return !l_.is_null(); }
  constexpr explicit operator bool() const noexcept { return has_value(); }
  constexpr const Link<K>& operator*() const noexcept { return l_; }
  constexpr const Link<K>* operator->() const noexcept { return &l_; }
  constexpr void reset() noexcept { l_ = Link<K>{}; }

  friend constexpr bool operator==(OptionalLink, OptionalLink) noexcept = default;
  friend constexpr bool operator==(OptionalLink a, std::nullopt_t) noexcept { return !a.has_value(); }
  friend constexpr bool operator==(OptionalLink a, Link<K> l) noexcept { return a.has_value() && a.l_ == l; }
  friend bool operator==(OptionalLink, K) = delete;

 private:
  Link<K> l_{};
};

}  // namespace zuv::kernel
