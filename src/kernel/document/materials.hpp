// Materials: the document's palette as readers see it, painting faces and objects, a material's
// opacity, and the changes a paint reports.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <utility>
#include <vector>

#include "kernel/document/document.hpp"

namespace zuv::kernel {

/// The material palette, read-only (export and rendering resolve face materials through it).
[[nodiscard]] const MaterialStore& material_palette(const Document& doc);
/// The material under that key, or null when the key does not resolve.
[[nodiscard]] const Material* material_record(const Document& doc, MaterialId m);
/// The number of materials in the palette.
[[nodiscard]] std::size_t material_count(const Document& doc);

/// Sets a face's material (none clears it). `UnknownMaterial` (tested first), `UnknownObject`,
/// `UnknownFace`. Records `PaintedFace`, also when the material is unchanged.
[[nodiscard]] std::expected<DocChange, DocumentError> paint_face(Document& doc, ObjectId o, FaceId f,
                                                                 std::optional<MaterialId> material);
/// Sets an object's default material. `UnknownMaterial`, `UnknownObject`. Records
/// `SetObjectMaterial`, also when unchanged.
[[nodiscard]] std::expected<DocChange, DocumentError> set_object_material(Document& doc, ObjectId o,
                                                                          std::optional<MaterialId> material);
/// Sets a material's alpha. `UnknownMaterial`; records `SetMaterialOpacity` only when the alpha
/// changes. The change is empty either way.
[[nodiscard]] std::expected<DocChange, DocumentError> set_material_opacity(Document& doc, MaterialId m,
                                                                           std::uint8_t alpha);
/// Ok when every recorded face and object of a material replacement still resolves live;
/// `ReplaceMaterialReplayStale` otherwise.
[[nodiscard]] std::expected<void, DocumentError> replace_material_targets_live(
    const Document& doc, const std::vector<std::pair<ObjectId, FaceId>>& faces, const std::vector<ObjectId>& objs);

/// What painting an object changes: the object, and when a definition owns it, the definition
/// and its placing instances.
[[nodiscard]] DocChange paint_change(const Document& doc, ObjectId o);
/// What a material replacement changes: the paint change of every object it touched, each list
/// ascending without repeats.
[[nodiscard]] DocChange replace_material_change(const Document& doc,
                                                const std::vector<std::pair<ObjectId, FaceId>>& faces,
                                                const std::vector<ObjectId>& objects);

}  // namespace zuv::kernel
