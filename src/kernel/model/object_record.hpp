// The record of one object in the document: its solid, kernel history, name, tags and placement.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "kernel/base/boxed_optional.hpp"
#include "kernel/base/boxed_shared.hpp"
#include "kernel/base/boxed_vector.hpp"
#include "kernel/base/ids.hpp"
#include "kernel/model/doc_refs.hpp"
#include "kernel/topo/topo.hpp"

namespace zuv::kernel {

class History;
class PackedSolid;

/// An object placed in the world, with an optional parent group.
struct WorldPlacement {
  std::optional<GroupId> parent;
  friend bool operator==(const WorldPlacement&, const WorldPlacement&) = default;
};
/// An object inside a component definition, with an optional parent group of that definition.
struct DefPlacement {
  ComponentId def;
  std::optional<GroupId> parent;
  friend bool operator==(const DefPlacement&, const DefPlacement&) = default;
};
using Placement = std::variant<WorldPlacement, DefPlacement>;

/// One solid or open surface placed in the document. The solid and its kernel history are
/// immutable shared values: copying a record copies two pointers, and an edit swaps in a new
/// value (`Document::object_mut`, `Document::set_object`).
///
/// A record a solid operation deleted (its operands; its results once undone) keeps a large solid
/// packed: `object` is null and `packed` holds it until an undo or redo brings the record back.
/// The record brought back keeps the bytes beside the whole solid, so that taking it away again
/// packs nothing while it holds that very solid.
///
/// The rare fields (packed solid, history, name, tags) each take one pointer while unset, and the
/// deleted flag sits in the placement's tail padding: a record takes 72 bytes.
struct ObjectRecord {
  std::shared_ptr<const Object> object;
  BoxedShared<const PackedSolid> packed;  ///< set while `object` is null, and may be after `revive`
  BoxedShared<const History> history;     ///< null: an empty history
  BoxedOptional<std::string> name;
  BoxedVector<TagPath> tags;
  [[no_unique_address]] Placement placement = WorldPlacement{};
  bool deleted = false;

  [[nodiscard]] bool in_world() const { return std::holds_alternative<WorldPlacement>(placement); }
  /// The parent group of either placement.
  [[nodiscard]] std::optional<GroupId> parent() const;
  /// The owning definition, for an object inside one.
  [[nodiscard]] std::optional<ComponentId> owner() const;

  /// Solids with fewer half-edges stay whole when retired: packing them would save little room
  /// and cost every undo and redo the time of the round trip.
  static constexpr std::size_t kPackedMinHalfEdges = 512;

  /// Flags the record deleted and packs its solid when it has at least `kPackedMinHalfEdges`
  /// half-edges (a packed one stays packed; the bytes it was unpacked from are kept when they
  /// pack it, `PackedSolid::packs`).
  void retire();
  /// Clears the deleted flag, unpacking the solid when it was packed and keeping the bytes.
  void revive();
  /// `retire` when `deleted`, otherwise `revive`.
  void set_retired(bool retired) { retired ? retire() : revive(); }
};
static_assert(sizeof(ObjectRecord) == 72, "an object record keeps its deleted flag in the placement's padding");
static_assert(sizeof(PackedSlot<ObjectRecord>) == 80, "a store slot of an object record needs no occupancy flag");

}  // namespace zuv::kernel
