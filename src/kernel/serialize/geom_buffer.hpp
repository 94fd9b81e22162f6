// The per-object geometry buffer of .zuv files: canonical writer and checked reader of versions 1-6.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <span>
#include <vector>

#include "kernel/serialize/geom_buffer_error.hpp"
#include "kernel/topo/topo.hpp"

namespace zuv::kernel {

/// Geometry version the writer emits and the newest the reader accepts.
inline constexpr std::uint32_t kGeometryVersion = 6;

/// Writes `object` as a version-6 buffer in canonical order: vertex numbering, ring starts, hole
/// order and face order depend only on geometry and face attributes, not on slot order.
/// `material_index` maps each material to its dense index (position in the manifest's list);
/// a material of the object or of a face missing from it is a caller bug and aborts.
[[nodiscard]] std::vector<std::uint8_t> encode_object(const Object& object,
                                                      const std::map<MaterialId, std::uint32_t>& material_index);

/// Reads a buffer of any geometry version 1-6, checking every field in the fixed order and
/// returning the first fault; rebuilds the solid, restores edge claims and soft flags, then
/// validates it and compares the stored watertight byte. `material_ids[i]` is the material of
/// dense index i. Never allocates more than the buffer's bytes can justify. The solid's six stores
/// keep their slots in one allocation of their own (`Object::keep_slots_together`).
[[nodiscard]] std::expected<Object, DecodeError> decode_object(std::span<const std::uint8_t> bytes,
                                                               std::span<const MaterialId> material_ids);

/// `decode_object` up to where the solid's slots go: they stay where its stores grew while it was
/// rebuilt, for the caller to move them (`Object::keep_slots_together`, with other solids' if it
/// likes) and then to call `trim_decoded_stores`.
[[nodiscard]] std::expected<Object, DecodeError> decode_object_unplaced(std::span<const std::uint8_t> bytes,
                                                                        std::span<const MaterialId> material_ids);
/// A decoded solid is built by growing its stores; an open file holds many of them, so none keeps
/// the room it grew into (call once the slots are placed).
void trim_decoded_stores(Object& obj);

}  // namespace zuv::kernel
