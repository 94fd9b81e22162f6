// The export driver and the solid collection shared by the writers.
#include "mesh_export/export.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "mesh_export/glb.hpp"
#include "mesh_export/stl.hpp"
#include "mesh_export/threemf.hpp"
#include "mesh_export/usdz.hpp"
#include "kernel/document/components.hpp"
#include "kernel/document/sessions.hpp"
#include "kernel/document/solid_ops.hpp"
#include "kernel/geom/geom2d.hpp"
#include "kernel/document/materials.hpp"

namespace zuv::mesh_export {

using kernel::Document;
using kernel::ObjectId;
using kernel::Transform;

// The table is indexed by the active alternative of the variant, so its entries must stay in the
// order of the alternatives; `refusal_code` below depends on the same order. A new alternative
// needs an entry in both tables, or the index runs past their ends.
std::string_view error_name(const ExportError& e) {
  static constexpr std::string_view kNames[] = {"NoSolids", "Tessellate", "UnknownFormat", "OutOfReach"};
  return kNames[e.variant().index()];
}

// The last return serves `UnknownFormat` alone: `std::get` throws for a different alternative, so
// a new kind of error needs its own branch above it, here and in `explanation`.
std::string ExportError::message() const {
  if (is<NoSolids>()) return "no watertight solids to export";
  if (const auto* t = std::get_if<Tessellate>(&v_)) return "re-faceting object failed: " + t->error.message();
  if (is<OutOfReach>()) return "a coordinate does not fit the format's numbers";
  return "unknown export format \"" + std::get<UnknownFormat>(v_).name + "\"";
}

std::string_view ExportError::refusal_code() const {
  static constexpr std::string_view kCodes[] = {"nothing_to_export", "export_failed", "host_capability_missing",
                                                "coordinates_out_of_reach"};
  return kCodes[v_.index()];
}

std::string ExportError::explanation() const {
  if (is<NoSolids>()) {
    return "This document has no watertight solids to export. Check the Object Info panel for open "
           "(non-watertight) objects.";
  }
  if (const auto* t = std::get_if<Tessellate>(&v_)) return "re-faceting object failed: " + t->error.message();
  if (const auto* r = std::get_if<OutOfReach>(&v_)) {
    // 3MF has its own wording because the other formats' text recommends 3MF as the way out. The
    // comparison relies on the exact label "3MF" that `refuse_unfit` puts in the error.
    if (r->format == "3MF")
      return "The model reaches farther from the origin than any number can say, so nothing was exported. Move "
             "the model nearer the origin.";
    return "The model reaches farther from the origin than " + r->format +
           " files can hold, so nothing was exported. Export it as 3MF, whose coordinates hold any distance, or "
           "move the model nearer the origin.";
  }
  return "Unrecognized export format \"" + std::get<UnknownFormat>(v_).name + "\".";
}

namespace {

enum class Format { Stl, ThreeMf, Glb, Usdz };

// The match is exact and case-sensitive, so "STL" is unknown. "gltf" is an alias that ends in the
// same GLB writer as "glb".
std::optional<Format> parse_format(std::string_view name) {
  if (name == "stl") return Format::Stl;
  if (name == "3mf") return Format::ThreeMf;
  if (name == "glb" || name == "gltf") return Format::Glb;
  if (name == "usdz") return Format::Usdz;
  return std::nullopt;
}

/// The document with every editing session closed: the document itself when none is open.
const Document& session_closed(const Document& doc, std::optional<Document>& storage) {
  // The result refers either to `doc` or into `storage`, so the caller must keep both alive as
  // long as it uses the document or object pointers taken from it. The qualified call below is the
  // kernel function, not a recursion.
  if (!kernel::in_session(doc)) return doc;
  storage.emplace(kernel::session_closed(doc));
  return *storage;
}

// Answers null for an unknown, deleted or empty record and for a solid whose stored state is not
// watertight; callers skip those silently. The pointer is borrowed from the record, so it must not
// outlive the document.
const kernel::Object* watertight_solid(const Document& doc, ObjectId id) {
  const kernel::ObjectRecord* rec = kernel::object_record(doc, id);
  if (!rec || rec->deleted || !rec->object) return nullptr;
  if (rec->object->watertight != kernel::WatertightState::Watertight) return nullptr;
  return rec->object.get();
}

// A mirroring transform turns triangles inside out, and swapping the last two corners turns them
// back. Scaling x by -1 gives determinant -1 and so the order {0, 2, 1}; a zero determinant keeps
// the order as it is.
std::array<int, 3> corner_order(const Transform& t) {
  return t.determinant() < 0.0 ? std::array<int, 3>{0, 2, 1} : std::array<int, 3>{0, 1, 2};
}

// Each triangle is nine doubles, and an incomplete tail is dropped. Corner c of the triangle at k
// starts at k + 3c, so corner 2 of the second triangle is read from index 15. `order` must be the
// one given to `resolve_triangle_materials`, or positions and texture coordinates part ways.
void append_placed(std::vector<double>& out, std::span<const double> tris, const Transform& t,
                   std::array<int, 3> order) {
  for (std::size_t k = 0; k + 9 <= tris.size(); k += 9) {
    for (int c : order) {
      const std::size_t o = k + static_cast<std::size_t>(c) * 3;
      const kernel::Point3 p = t.apply_point({tris[o], tris[o + 1], tris[o + 2]});
      out.push_back(p.x);
      out.push_back(p.y);
      out.push_back(p.z);
    }
  }
}

// The triangles the visible solids export to about (a half-edge each, less two per face);
// instances add theirs.
std::size_t expected_stl_triangles(const Document& doc) {
  // A cube has 24 half-edges and 6 faces, giving 24 - 12 = 12 triangles. The `std::min` keeps the
  // unsigned subtraction from wrapping when a solid has fewer than two half-edges per face. The
  // sum only sizes a buffer, so it need not be exact.
  std::size_t expected = 0;
  for (ObjectId id : doc.world_object_ids())
    if (const kernel::Object* obj = watertight_solid(doc, id))
      expected += obj->half_edges.size() - std::min(obj->half_edges.size(), 2 * obj->faces.size());
  return expected;
}

// Triangles go to the writer as they are clipped, so no list of a solid's triangles is held.
std::expected<void, ExportError> export_stl(const Document& doc, std::uint32_t spt, ByteSink& sink) {
  StlWriter writer(sink);
  bool found = false;
  for (ObjectId id : doc.world_object_ids()) {
    const kernel::Object* obj = watertight_solid(doc, id);
    if (!obj) continue;
    auto done =
        tessellate::refacet::visit_export_triangles(*obj, spt, [&](std::span<const double, 9> t) { writer.add(t); });
    if (!done) return std::unexpected(ExportError::Tessellate{done.error()});
    found = true;
  }
  for (kernel::InstanceId inst : doc.instance_ids()) {
    for (const auto& [oid, world] : instance_placements(doc, inst)) {
      const kernel::Object* obj = watertight_solid(doc, oid);
      if (!obj) continue;
      // The order is worked out per placement, since one placement of an instance may mirror its
      // solid while another does not.
      const std::array<int, 3> order = corner_order(world);
      auto done = tessellate::refacet::visit_export_triangles(*obj, spt, [&](std::span<const double, 9> t) {
        // Output corner k is read from source corner order[k]: with {0, 2, 1}, k = 1 reads t[6..8]
        // and fills placed[3..5]. The array lives only for this call, so the span handed to the
        // writer is valid only until `add` returns.
        double placed[9];
        for (std::size_t k = 0; k < 3; ++k) {
          const std::size_t o = static_cast<std::size_t>(order[k]) * 3;
          const kernel::Point3 p = world.apply_point({t[o], t[o + 1], t[o + 2]});
          placed[3 * k] = p.x;
          placed[3 * k + 1] = p.y;
          placed[3 * k + 2] = p.z;
        }
        writer.add(std::span<const double, 9>(placed));
      });
      if (!done) return std::unexpected(ExportError::Tessellate{done.error()});
      found = true;
    }
  }
  // An export without solids is refused before the range is looked at. The range can be judged
  // only once all triangles have been added, and `finish` runs only when both checks pass.
  if (!found) return std::unexpected(ExportError::NoSolids{});
  if (!writer.all_fit()) return std::unexpected(ExportError::OutOfReach{"STL", kStlMaxCoordinate});
  std::move(writer).finish();
  return {};
}

/// The format's refusal when a number it would write of `solids` does not fit its type: a
/// 64-bit decimal in 3MF; a 32-bit float in GLB (positions, and the texture coordinates it
/// writes for textured materials) and USDZ (positions).
std::optional<ExportError> refuse_unfit(std::span<const ExportSolid> solids, Format fmt,
                                        const kernel::MaterialStore& palette) {
  constexpr double kFloatMax = 3.4028234663852886e38;
  const bool single = fmt != Format::ThreeMf;
  // A double beyond the float range becomes infinite when narrowed, so testing the narrowed value
  // finds it: 1e39 passes for 3MF but not for GLB or USDZ. NaN fails in both cases.
  const auto fits = [&](double v) { return single ? std::isfinite(static_cast<float>(v)) : std::isfinite(v); };
  // A material counts as textured only when its image bytes are present and not empty; texture
  // coordinates of other triangles cannot cause a refusal.
  const auto textured = [&](const std::optional<kernel::MaterialId>& m) {
    const kernel::Material* mat = m ? palette.get(*m) : nullptr;
    return mat != nullptr && mat->texture && mat->texture->bytes && !mat->texture->bytes->empty();
  };
  bool fit = true;
  for (const ExportSolid& s : solids) {
    for (double v : s.positions) fit = fit && fits(v);
    // Triangle t owns uvs[3t] to uvs[3t + 2], and the bound on 3t + 2 stops before an incomplete
    // triple. These values are already floats, narrowed in `resolve_triangle_materials`, so an
    // overflow there shows up here as infinity.
    if (fmt == Format::Glb)
      for (std::size_t t = 0; fit && t < s.materials.size() && t * 3 + 2 < s.uvs.size(); ++t)
        if (textured(s.materials[t]))
          for (std::size_t c = 0; c < 3; ++c)
            fit = fit && std::isfinite(s.uvs[t * 3 + c][0]) && std::isfinite(s.uvs[t * 3 + c][1]);
    if (!fit) break;
  }
  if (fit) return std::nullopt;
  switch (fmt) {
    case Format::ThreeMf: return ExportError::OutOfReach{"3MF", std::numeric_limits<double>::max()};
    case Format::Glb: return ExportError::OutOfReach{"GLB", kFloatMax};
    case Format::Usdz: return ExportError::OutOfReach{"USDZ", kFloatMax};
    // `export_document` handles STL before it gets here; the case keeps the switch complete and
    // falls to the return below.
    case Format::Stl: break;
  }
  return ExportError::OutOfReach{"STL", kStlMaxCoordinate};
}

}  // namespace

std::vector<std::pair<ObjectId, Transform>> instance_placements(const Document& doc, kernel::InstanceId instance) {
  std::vector<std::pair<ObjectId, Transform>> out;
  const kernel::InstanceRecord* rec = kernel::instance_record(doc, instance);
  if (!rec || rec->deleted) return out;
  // The placement inside the definition comes first and the instance's pose is applied after it;
  // swapping the two would give a different result whenever the transforms do not commute.
  for (auto& [oid, placement] : kernel::expanded_def_placements(doc, rec->def))
    out.emplace_back(oid, placement.then(rec->pose));
  return out;
}

// Texture coordinates are computed from the solid's own untransformed positions, so a texture
// stays fixed to the solid wherever an instance puts it. `order` permutes only the three
// coordinates within a triangle; colours and materials are per triangle.
TriangleMaterials resolve_triangle_materials(const kernel::Object& object, const kernel::MaterialStore& materials,
                                             std::span<const double> triangles, std::span<const kernel::FaceId> faces,
                                             std::array<int, 3> order) {
  TriangleMaterials out;
  const std::size_t n = std::min(triangles.size() / 9, faces.size());
  out.colours.reserve(n);
  out.materials.reserve(n);
  out.uvs.reserve(n * 3);
  for (std::size_t t = 0; t < n; ++t) {
    const kernel::Face& face = object.faces.at(faces[t]);
    // A face's own material wins over the object's. An id the palette does not hold is still
    // recorded, but the triangle gets the default grey.
    const std::optional<kernel::MaterialId> mat = face.material ? face.material : object.material;
    const kernel::Material* m = mat ? materials.get(*mat) : nullptr;
    out.materials.push_back(mat);
    out.colours.push_back(m ? m->color : kernel::Rgba{204, 204, 204, 255});
    const auto [e1, e2] = kernel::geom2d::plane_axes(face.plane.normal, kernel::geom2d::BasisRule::CrossedX);
    // The texture's size is the length one repeat covers along each plane axis: at size 50, a
    // point 125 along e1 gets u = 2.5. Without a texture the divisor is 1.
    const double w = m && m->texture ? m->texture->size[0] : 1.0;
    const double h = m && m->texture ? m->texture->size[1] : 1.0;
    for (int c : order) {
      const std::size_t o = t * 9 + static_cast<std::size_t>(c) * 3;
      const kernel::Vec3 p{triangles[o], triangles[o + 1], triangles[o + 2]};
      // A stored frame gives the coordinates directly as offset plus gradient, so the texture size
      // is not applied to it.
      if (face.uv_frame()) {
        out.uvs.push_back({static_cast<float>(face.uv_frame()->u_offset + face.uv_frame()->u_gradient.dot(p)),
                           static_cast<float>(face.uv_frame()->v_offset + face.uv_frame()->v_gradient.dot(p))});
      } else {
        out.uvs.push_back({static_cast<float>(e1.dot(p) / w), static_cast<float>(e2.dot(p) / h)});
      }
    }
  }
  return out;
}

std::expected<std::vector<ExportSolid>, ExportError> collect_export_solids(const Document& doc_in, std::uint32_t spt) {
  std::optional<Document> storage;
  const Document& doc = session_closed(doc_in, storage);
  std::vector<ExportSolid> out;
  for (ObjectId id : doc.world_object_ids()) {
    const kernel::Object* obj = watertight_solid(doc, id);
    if (!obj) continue;
    auto tris = tessellate::refacet::export_triangles_with_faces(*obj, spt);
    if (!tris) return std::unexpected(ExportError::Tessellate{tris.error()});
    if (tris->faces.empty()) continue;
    // This must run before `tris->positions` is moved into the solid below.
    auto mats =
        resolve_triangle_materials(*obj, kernel::material_palette(doc), tris->positions, tris->faces, {0, 1, 2});
    const auto& name = kernel::object_record(doc, id)->name;
    ExportSolid s;
    // The number counts solids already collected, so skipped ones leave no gap: an unnamed solid
    // after two collected ones is "Object 3".
    s.name = name ? *name : "Object " + std::to_string(out.size() + 1);
    s.positions = std::move(tris->positions);
    s.colours = std::move(mats.colours);
    s.materials = std::move(mats.materials);
    s.uvs = std::move(mats.uvs);
    out.push_back(std::move(s));
  }
  for (kernel::InstanceId inst : doc.instance_ids()) {
    const kernel::InstanceRecord* irec = kernel::instance_record(doc, inst);
    if (!irec || irec->deleted) continue;
    const auto placements = instance_placements(doc, inst);
    for (const auto& [oid, world] : placements) {
      const kernel::Object* obj = watertight_solid(doc, oid);
      if (!obj) continue;
      auto tris = tessellate::refacet::export_triangles_with_faces(*obj, spt);
      if (!tris) return std::unexpected(ExportError::Tessellate{tris.error()});
      if (tris->faces.empty()) continue;
      const auto order = corner_order(world);
      auto mats = resolve_triangle_materials(*obj, kernel::material_palette(doc), tris->positions, tris->faces, order);
      const auto& oname = kernel::object_record(doc, oid)->name;
      const std::string numbered = "Object " + std::to_string(out.size() + 1);
      ExportSolid s;
      // The count covers all placements, including those skipped for not being watertight. An
      // instance "Bracket" with one placement is just "Bracket"; with two, each part's name is
      // added, as in "Bracket · Plate", so that they can be told apart.
      if (irec->name && placements.size() < 2) {
        s.name = *irec->name;
      } else if (irec->name) {
        s.name = *irec->name + " \u00b7 " + (oname ? *oname : numbered);
      } else {
        s.name = oname ? *oname : numbered;
      }
      // Positions take the same `order` as the texture coordinates above, which keeps each corner
      // paired with its own coordinate.
      append_placed(s.positions, tris->positions, world, order);
      s.colours = std::move(mats.colours);
      s.materials = std::move(mats.materials);
      s.uvs = std::move(mats.uvs);
      out.push_back(std::move(s));
    }
  }
  return out;
}

std::expected<std::vector<std::uint8_t>, ExportError> export_document(const Document& doc_in, std::string_view format,
                                                                      std::uint32_t segments_per_turn) {
  const auto fmt = parse_format(format);
  if (!fmt) return std::unexpected(ExportError::UnknownFormat{std::string(format)});
  std::optional<Document> storage;
  const Document& doc = session_closed(doc_in, storage);
  if (*fmt == Format::Stl) {
    // Binary STL has an 80-byte header, a 4-byte count and 50 bytes per triangle, so a cube of 12
    // triangles reserves 684 bytes.
    VectorSink sink(84 + 50 * expected_stl_triangles(doc));
    if (auto done = export_stl(doc, segments_per_turn, sink); !done) return std::unexpected(done.error());
    return std::move(sink).take();
  }
  auto solids = collect_export_solids(doc, segments_per_turn);
  if (!solids) return std::unexpected(solids.error());
  // The range is checked before a writer runs, while the positions are still doubles; an empty
  // list passes, having nothing to test.
  if (auto unfit = refuse_unfit(*solids, *fmt, kernel::material_palette(doc))) return std::unexpected(*unfit);
  std::optional<std::vector<std::uint8_t>> bytes;
  switch (*fmt) {
    case Format::ThreeMf: bytes = write_3mf(*solids); break;
    case Format::Glb: bytes = write_glb(*solids, kernel::material_palette(doc)); break;
    case Format::Usdz: bytes = write_usdz(*solids); break;
    case Format::Stl: break;
  }
  if (!bytes) return std::unexpected(ExportError::NoSolids{});
  return std::move(*bytes);
}

std::expected<void, ExportError> export_document_to(const Document& doc_in, std::string_view format,
                                                    std::uint32_t segments_per_turn, ByteSink& sink) {
  // Other formats, and unknown names, are built or refused in full first, so an error leaves the
  // sink untouched. STL is streamed, and its range error is known only after the triangles have
  // gone to the writer.
  if (format != "stl") {
    auto bytes = export_document(doc_in, format, segments_per_turn);
    if (!bytes) return std::unexpected(bytes.error());
    sink.append(*bytes);
    return {};
  }
  std::optional<Document> storage;
  return export_stl(session_closed(doc_in, storage), segments_per_turn, sink);
}

}  // namespace zuv::mesh_export
