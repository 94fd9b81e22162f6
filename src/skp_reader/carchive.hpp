// Cursor over the MFC CArchive object stream of a .skp file: primitives, string records and
// the tagged object references that share one class/object index table.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "skp_reader/child.hpp"
#include "skp_reader/ctx.hpp"
#include "skp_reader/entity.hpp"

namespace zuv::tarvik::carchive {

struct NullSlot {};
struct ClassSlot {
  std::string name;
};
/// An index in front of the place where reading began, kept free for a class the walk adopts.
struct ReservedSlot {};
using Slot = std::variant<entity::Entity, NullSlot, ClassSlot, ReservedSlot>;

/// The MFC index table shared by classes and objects. Index 0 holds `NullSlot`. A run of
/// reserved indices right after it is held as a count, so that a large calibrated prefix costs
/// no memory; only the reserved indices later adopted as classes are stored.
class SlotTable {
 public:
  SlotTable();
  std::size_t size() const { return items_.size() + reserved_; }
  const Slot& operator[](std::size_t i) const;
  /// Appends a slot and returns its index.
  std::size_t push(Slot s);
  /// Replaces an existing slot (a placeholder receiving its entity, a reserved index adopted).
  void set(std::size_t i, Slot s);
  /// Puts n reserved indices after the null slot; only valid while nothing else was pushed.
  void reserve_prefix(std::size_t n);
  /// The entity held at i, or null (out of range, or a non-entity slot).
  const entity::Entity* entity_at(std::size_t i) const;
  /// The first index that can hold an entity (reserved indices only ever become classes).
  std::size_t first_entity_index() const { return reserved_ + 1; }

 private:
  std::vector<Slot> items_;  // index 0, then everything after the reserved prefix
  std::size_t reserved_ = 0;
  std::unordered_map<std::size_t, Slot> adopted_;
};

/// Length in UTF-16 units and offset of the first unit of the string record at `off`
/// (FF FE FF, a length byte, escaped to 16 and 32 bits by 0xFF and 0xFFFF).
std::optional<std::pair<std::size_t, std::size_t>> mfc_strlen(std::span<const std::uint8_t> data, std::size_t off);

/// UTF-16LE text as UTF-8; unpaired surrogates become U+FFFD, an odd last byte is ignored.
std::string decode_utf16le(std::span<const std::uint8_t> bytes);

/// Appends the UTF-8 form of a code point.
void append_utf8(std::string& out, char32_t cp);

class CArchive {
 public:
  /// Cursor at `start` over borrowed bytes; the table holds only the null slot.
  CArchive(std::span<const std::uint8_t> data, std::size_t start);

  SlotTable slots;
  std::vector<std::string> class_names;
  std::vector<std::uint32_t> class_depths;
  /// Shared, read-only: every run of the geometry scan installs the same context.
  std::shared_ptr<const ctx::Ctx> ctx;
  std::span<const std::uint8_t> data;
  /// Shared, read-only: every run of the geometry scan installs the same learned names.
  std::shared_ptr<const std::unordered_map<std::size_t, std::string>> class_aliases;
  std::map<std::string, std::uint16_t, std::less<>> schemas;
  std::size_t pos = 0;
  /// Set just before one read_object call by an entity reader; that call takes and clears it.
  std::optional<std::string_view> expected_class;
  std::vector<std::pair<std::size_t, std::string>> adopted;
  std::uint32_t depth = 0;
  bool structured = false;

  [[nodiscard]] std::expected<std::uint8_t, Stall> u1();
  [[nodiscard]] std::expected<std::uint16_t, Stall> u2();
  [[nodiscard]] std::expected<std::uint32_t, Stall> u4();
  [[nodiscard]] std::expected<double, Stall> f8();
  [[nodiscard]] std::expected<std::span<const std::uint8_t>, Stall> take(std::size_t n);
  [[nodiscard]] std::expected<void, Stall> need(std::size_t n) const;
  /// One string record at the cursor, decoded.
  [[nodiscard]] std::expected<std::string, Stall> utf16();
  /// One tagged object reference; a new object's body is read through the entity readers.
  [[nodiscard]] std::expected<Child, Stall> read_object();

  /// The stall "<eof>" at the cursor.
  Stall eof() const;
  /// A stall at `at` carrying the current slot count.
  Stall stall(std::string reason, std::size_t at) const;

  /// Deepest nesting of read_object calls.
  static constexpr std::uint32_t kMaxDepth = 400;

 private:
  std::expected<Child, Stall> read_new(std::string_view cls, std::size_t tag_pos);
  std::optional<std::string> guess_class(std::size_t index) const;
  void note_class(const std::string& name);

  // Per-nesting-depth summary of registered class names: the first one, and whether all equal.
  struct DepthNames {
    std::string first;
    std::size_t count = 0;
    bool uniform = true;
  };
  std::unordered_map<std::uint32_t, DepthNames> names_by_depth_;
  DepthNames all_names_;
};

}  // namespace zuv::tarvik::carchive
