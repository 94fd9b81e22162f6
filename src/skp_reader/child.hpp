// Results of reading one object reference from an MFC archive, and the archive's failure value.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace zuv::tarvik::carchive {

/// One object reference as read: no object, an object in the slot table (possibly still a
/// placeholder), or a back-reference that names no entity of this table.
struct Child {
  enum class Kind : std::uint8_t { Null, Obj, Unresolved };
  Kind kind = Kind::Null;
  /// Slot index for `Obj`, the referenced index for `Unresolved`, 0 for `Null`.
  std::size_t index = 0;

  static constexpr Child null() { return {}; }
  static constexpr Child obj(std::size_t i) { return {Kind::Obj, i}; }
  static constexpr Child unresolved(std::size_t i) { return {Kind::Unresolved, i}; }
  constexpr bool is_null() const { return kind == Kind::Null; }
  constexpr bool is_obj() const { return kind == Kind::Obj; }
  constexpr bool is_unresolved() const { return kind == Kind::Unresolved; }
  friend constexpr bool operator==(const Child&, const Child&) = default;
};

/// Why and where reading stopped. Never fatal: callers resync, fall back or report it.
struct Stall {
  std::string reason;
  /// Byte offset of the failure.
  std::size_t at = 0;
  /// The slot count at the failure unless the reason says otherwise (an index, a limit).
  std::size_t detail = 0;
  /// The class an entity reader expected for the object that failed, when it said so.
  std::optional<std::string> expected;

  static Stall make(std::string reason, std::size_t at, std::size_t detail) {
    return Stall{std::move(reason), at, detail, std::nullopt};
  }
};

}  // namespace zuv::tarvik::carchive
