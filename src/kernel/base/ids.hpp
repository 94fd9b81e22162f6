// Typed generational keys (slot index + version) for every kernel and document entity.
#pragma once

#include <algorithm>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "kernel/base/slotmap.hpp"

namespace zuv::kernel {

/// The printed type name of a key kind, usable as a template argument: Key<"FaceId">.
template <std::size_t N>
struct KeyName {
  char text[N]{};
  constexpr KeyName(const char (&s)[N]) { std::copy_n(s, N, text); }
  constexpr std::string_view view() const { return {text, N - 1}; }
};

/// A generational key: 32-bit slot index and 32-bit version. Keys of different names are
/// distinct types. Ordered by slot index, then version; hashable.
///
/// Declare a new kind in one line:  using SketchEdgeId = zuv::kernel::Key<"SketchEdgeId">;
/// A default-constructed key is the null key (index 4294967295, version 1), which marks a
/// link not set yet and never resolves.
template <KeyName Name>
struct Key {
  static constexpr std::uint32_t kNullIndex = 0xFFFFFFFFu;

  std::uint32_t index = kNullIndex;
  std::uint32_t version = 1;

  static constexpr Key null() { return Key{}; }
  constexpr bool is_null() const { return index == kNullIndex; }
  static constexpr std::string_view type_name() { return Name.view(); }

  friend constexpr bool operator==(const Key&, const Key&) = default;
  friend constexpr auto operator<=>(const Key&, const Key&) = default;

  /// "FaceId(1v1)"; the null key prints "FaceId(null)".
  std::string debug() const {
    std::string s(type_name());
    s += '(';
    if (is_null()) {
      s += "null";
    } else {
      s += std::to_string(index);
      s += 'v';
      s += std::to_string(version);
    }
    s += ')';
    return s;
  }
};

// Inside one solid.
using VertexId = Key<"VertexId">;
using HalfEdgeId = Key<"HalfEdgeId">;
using EdgeId = Key<"EdgeId">;
using LoopId = Key<"LoopId">;
using FaceId = Key<"FaceId">;
using ShellId = Key<"ShellId">;

// Inside the document.
using ObjectId = Key<"ObjectId">;
using SketchId = Key<"SketchId">;
using GroupId = Key<"GroupId">;
using ComponentId = Key<"ComponentId">;
using InstanceId = Key<"InstanceId">;
using MaterialId = Key<"MaterialId">;
using GuideId = Key<"GuideId">;
using AnnotationId = Key<"AnnotationId">;

/// An optional key held in the key's own eight bytes: absent is the null key, which no store
/// ever hands out, so a record's optional link costs what a link does (a `std::optional` of a key
/// takes twelve). The `std::optional` interface records use, and converts to and from it.
template <class K>
class OptionalKey {
 public:
  using value_type = K;

  constexpr OptionalKey() noexcept = default;
  constexpr OptionalKey(std::nullopt_t) noexcept {}
  /// Holds `k`; the null key is no value to hold.
  constexpr OptionalKey(K k) noexcept : k_(k) {}
  constexpr OptionalKey(const std::optional<K>& k) noexcept : k_(k ? *k : K{}) {}

  constexpr OptionalKey& operator=(std::nullopt_t) noexcept {
    k_ = K{};
    return *this;
  }
  constexpr operator std::optional<K>() const noexcept { return has_value() ? std::optional<K>(k_) : std::nullopt; }

  [[nodiscard]] constexpr bool has_value() const noexcept { return !k_.is_null(); }
  constexpr explicit operator bool() const noexcept { return has_value(); }
  constexpr const K& operator*() const noexcept { return k_; }
  constexpr const K* operator->() const noexcept { return &k_; }
  constexpr const K& value() const {
    if (!has_value()) throw std::bad_optional_access();
    return k_;
  }
  constexpr K value_or(K fallback) const noexcept { return has_value() ? k_ : fallback; }
  constexpr void reset() noexcept { k_ = K{}; }
  constexpr K& emplace(K k) noexcept { return k_ = k; }

  friend constexpr bool operator==(const OptionalKey&, const OptionalKey&) = default;
  friend constexpr bool operator==(const OptionalKey& a, std::nullopt_t) noexcept { return !a.has_value(); }
  friend constexpr bool operator==(const OptionalKey& a, const K& k) noexcept { return a.has_value() && a.k_ == k; }
  friend constexpr bool operator==(const OptionalKey& a, const std::optional<K>& b) noexcept {
    return a == OptionalKey(b);
  }

 private:
  K k_{};
};

/// The debug text of an optional key as a record dump shows it: "None" or "Some(FaceId(1v1))".
template <class K>
std::string debug_optional_key(const std::optional<K>& k) {
  return k ? "Some(" + k->debug() + ")" : std::string("None");
}
template <class K>
std::string debug_optional_key(const OptionalKey<K>& k) {
  return k ? "Some(" + k->debug() + ")" : std::string("None");
}

}  // namespace zuv::kernel

template <zuv::kernel::KeyName Name>
struct std::hash<zuv::kernel::Key<Name>> {
  std::size_t operator()(const zuv::kernel::Key<Name>& k) const noexcept {
    return std::hash<std::uint64_t>{}((std::uint64_t{k.index} << 32) | k.version);
  }
};
