// GLB: welded primitives per material, the JSON tree built beside the binary buffer and
// written once, then the two-chunk container.
#include "mesh_export/glb.hpp"

#include <bit>
#include <cstring>
#include <map>

#include <nlohmann/json.hpp>

#include "kernel/base/version.hpp"
#include "mesh_export/bytes.hpp"
#include "mesh_export/palette.hpp"
#include "mesh_export/weld.hpp"

namespace zuv::mesh_export {

namespace {

using Json = nlohmann::json;
using GlbVertexMap = WeldMap<std::uint32_t, 5>;

// Largest finite float. Bounds start at plus and minus this value, so the first vertex of a
// primitive replaces both ends.
constexpr float kFloatMax = 3.4028235e38f;
// glTF takes its component type codes from OpenGL: 5126 is a 32-bit float, 5125 an unsigned 32-bit
// integer.
constexpr std::uint32_t kFloat = 5126, kUnsignedInt = 5125;
// Buffer view targets, also OpenGL codes: vertex attributes and triangle indices.
constexpr std::uint32_t kArrayBuffer = 34962, kElementArrayBuffer = 34963;

/// The material index of a triangle's optional material, appending a material at the first
/// triangle that uses it.
std::uint32_t material_index(const std::optional<kernel::MaterialId>& id, kernel::Rgba colour,
                             const MaterialTable& table, std::map<kernel::MaterialId, std::uint32_t>& indices,
                             std::vector<GlbMaterialDef>& defs) {
  // Entry 0 is the default material that build_glb_meshes puts in first. The triangle's own colour
  // plays no part here.
  if (!id) return 0;
  // The index stored is the place the definition takes when it is pushed below, so nothing may be
  // added to defs in between. The map lives across solids, so two solids with one material share
  // an entry.
  const auto [it, added] = indices.try_emplace(*id, static_cast<std::uint32_t>(defs.size()));
  if (!added) return it->second;
  // The colour comes from the first triangle seen with this id; later triangles return above and
  // do not change it. The name "Material" stays when the table has no record for the id.
  GlbMaterialDef def{"Material", std::nullopt, colour};
  if (const kernel::Material* m = table.get(*id)) {
    def.name = m->name;
    // A texture without image bytes cannot be embedded; the material is then plain.
    if (m->texture && m->texture->bytes && !m->texture->bytes->empty()) {
      // Only the pointer to the image is stored; write_glb copies the bytes into the buffer. Every
      // format other than Jpg is declared as PNG.
      def.texture =
          GlbTexture{m->texture->bytes, m->texture->format == kernel::ImageFormat::Jpg ? "image/jpeg" : "image/png"};
    }
  }
  defs.push_back(std::move(def));
  return it->second;
}

/// The vertex index of corner `corner` (0–2) of triangle `t`, adding the vertex when its key is
/// new. The key is the converted position's bits, then the (u, v) bits or two zero words.
std::uint32_t vertex_index(const ExportSolid& solid, std::size_t t, std::size_t corner, bool textured,
                           GlbVertexMap& map, GlbPrimitive& prim) {
  // Nine coordinates per triangle and three per corner: triangle 2, corner 1 starts at 2 * 9 + 1 *
  // 3 = 21.
  const std::size_t o = t * 9 + corner * 3;
  // +Z up to +Y up: (x, y, z) -> (x, z, −y), a rotation, so windings are kept.
  const float p[3] = {static_cast<float>(solid.positions[o]), static_cast<float>(solid.positions[o + 2]),
                      -static_cast<float>(solid.positions[o + 1])};
  // Negating a y of 0 gives −0, so zeros are made +0 before they are stored and keyed.
  const float q[3] = {p[0] == 0.0f ? 0.0f : p[0], p[1] == 0.0f ? 0.0f : p[1], p[2] == 0.0f ? 0.0f : p[2]};
  std::array<float, 2> uv{};
  if (textured) uv = solid.uvs[t * 3 + corner];
  GlbVertexMap::Key key{weld_bits(q[0]), weld_bits(q[1]), weld_bits(q[2]), 0, 0};
  // With a texture, corners at one position but with different (u, v) stay separate vertices,
  // which keeps texture seams. Without one, both words stay 0 and corners weld by position alone.
  if (textured) key[3] = std::bit_cast<std::uint32_t>(uv[0]), key[4] = std::bit_cast<std::uint32_t>(uv[1]);
  bool added = false;
  // The candidate index is the number of vertices so far: 36 floats make 12 vertices, so the next
  // is 12. It is used only when the key is new, and must be read before the position is pushed.
  const std::uint32_t index = map.find_or_add(key, static_cast<std::uint32_t>(prim.positions.size() / 3), added);
  if (added) {
    for (int k = 0; k < 3; ++k) {
      prim.positions.push_back(q[k]);
      // Bounds are taken from the stored floats, after the axis change, so they match the buffer
      // exactly. A repeated vertex cannot widen them.
      prim.min[k] = std::min(prim.min[k], q[k]);
      prim.max[k] = std::max(prim.max[k], q[k]);
    }
    // Coordinates are pushed only together with a position, so both arrays describe the same
    // number of vertices; write_glb gives both accessors one count.
    if (textured) prim.uvs.insert(prim.uvs.end(), uv.begin(), uv.end());
  }
  return index;
}

template <class T>
void append_words(std::vector<std::uint8_t>& buffer, const std::vector<T>& values) {
  // The values are copied as raw memory, which gives GLB's byte order only on a little-endian
  // host. Four-byte elements also keep the buffer at a multiple of four, as accessors need.
  static_assert(sizeof(T) == 4 && std::endian::native == std::endian::little, "GLB data is little-endian");
  const std::size_t at = buffer.size();
  buffer.resize(at + values.size() * 4);
  // An empty vector may have a null data pointer, which memcpy must not be given even for zero
  // bytes.
  if (!values.empty()) std::memcpy(buffer.data() + at, values.data(), values.size() * 4);
}

// Widening a float to double is exact, so the bounds keep the values of the buffer.
Json float3(const std::array<float, 3>& v) { return Json::array({double(v[0]), double(v[1]), double(v[2])}); }

/// Adds a buffer view over the bytes appended since `start` and an accessor over it; returns
/// the accessor index.
std::uint32_t add_accessor(Json& views, Json& accessors, std::size_t start, std::size_t end, std::uint32_t target,
                           std::uint32_t component, std::size_t count, const char* type) {
  // The view is pushed first because the accessor names it by the last index. Each accessor has a
  // view of its own, so its offset inside the view is 0.
  views.push_back({{"buffer", 0}, {"byteLength", end - start}, {"byteOffset", start}, {"target", target}});
  accessors.push_back({{"bufferView", views.size() - 1},
                       {"byteOffset", 0},
                       {"componentType", component},
                       {"count", count},
                       {"type", type}});
  return static_cast<std::uint32_t>(accessors.size() - 1);
}

}  // namespace

// Each solid takes two passes: the first sorts triangle numbers into groups by material, the
// second welds each group into a primitive. Material indices run across all solids, while vertex
// indices start again at 0 in each primitive.
GlbModel build_glb_meshes(std::span<const ExportSolid> solids, const MaterialTable& table) {
  GlbModel model;
  // Pushed before any triangle is looked at, since material_index returns 0 for triangles without
  // a material.
  model.materials.push_back({"Default", std::nullopt, {204, 204, 204, 255}});
  std::map<kernel::MaterialId, std::uint32_t> material_of_id;
  GlbVertexMap map;
  for (const ExportSolid& solid : solids) {
    if (solid.positions.size() < 9) continue;
    const std::size_t triangles = solid.positions.size() / 9;
    // Triangle groups by material, in order of first appearance in this solid.
    std::vector<std::uint32_t> group_material;
    std::vector<std::vector<std::uint32_t>> groups;
    std::map<std::uint32_t, std::size_t> group_of_material;
    for (std::size_t t = 0; t < triangles; ++t) {
      const std::uint32_t m =
          material_index(solid.materials[t], solid.colours[t], table, material_of_id, model.materials);
      // Maps a material to its group's position. Triangles with materials 3, 1, 3 give
      // group_material {3, 1} and groups {0, 2} and {1}.
      const auto [it, added] = group_of_material.try_emplace(m, groups.size());
      if (added) {
        group_material.push_back(m);
        groups.emplace_back();
      }
      groups[it->second].push_back(static_cast<std::uint32_t>(t));
    }
    GlbMesh mesh{solid.name, {}};
    for (std::size_t g = 0; g < groups.size(); ++g) {
      // The choice is made once per group, so a primitive has texture coordinates for all of its
      // vertices or for none.
      const bool textured = model.materials[group_material[g]].texture.has_value();
      GlbPrimitive prim;
      prim.material = group_material[g];
      // The range starts inside out, so that the first vertex sets both min and max.
      prim.min = {kFloatMax, kFloatMax, kFloatMax};
      prim.max = {-kFloatMax, -kFloatMax, -kFloatMax};
      prim.indices.reserve(groups[g].size() * 3);
      // Indices count within one primitive's positions, so keys of the previous group must not be
      // found again. Twelve triangles of a cube ask for 12 / 2 + 8 = 14 places.
      map.reset(groups[g].size() / 2 + 8);  // a closed mesh has about half as many vertices as triangles
      for (std::uint32_t t : groups[g]) {
        const std::uint32_t a = vertex_index(solid, t, 0, textured, map, prim);
        const std::uint32_t b = vertex_index(solid, t, 1, textured, map, prim);
        const std::uint32_t c = vertex_index(solid, t, 2, textured, map, prim);
        // The check needs the welded indices, so the corners have been added by now. A dropped
        // triangle can leave vertices that no index uses; they still count in the bounds.
        if (a == b || b == c || a == c) continue;
        prim.indices.insert(prim.indices.end(), {a, b, c});
      }
      // A group with no triangle left adds no primitive, but its material stays in the list so
      // that later indices hold.
      if (!prim.indices.empty()) mesh.primitives.push_back(std::move(prim));
    }
    if (!mesh.primitives.empty()) model.meshes.push_back(std::move(mesh));
  }
  return model;
}

std::optional<std::vector<std::uint8_t>> write_glb(std::span<const ExportSolid> solids, const MaterialTable& table) {
  const GlbModel model = build_glb_meshes(solids, table);
  if (model.meshes.empty()) return std::nullopt;

  // Adds up what is appended below so that the buffer is allocated once. Images count with their
  // padding: 5 bytes take (5 + 3) / 4 * 4 = 8.
  std::size_t bin_size = 0;
  for (const GlbMesh& mesh : model.meshes) {
    for (const GlbPrimitive& p : mesh.primitives)
      bin_size += 4 * (p.positions.size() + p.uvs.size() + p.indices.size());
  }
  for (const GlbMaterialDef& m : model.materials) {
    if (m.texture) bin_size += (m.texture->bytes->size() + 3) / 4 * 4;
  }
  std::vector<std::uint8_t> bin;
  bin.reserve(bin_size);

  // Created as arrays explicitly, because a default Json value is null.
  Json accessors = Json::array(), views = Json::array(), meshes = Json::array(), nodes = Json::array();
  for (const GlbMesh& mesh : model.meshes) {
    Json primitives = Json::array();
    for (const GlbPrimitive& p : mesh.primitives) {
      const std::size_t vertices = p.positions.size() / 3;
      Json attributes = Json::object();
      // The start must be read before the append; add_accessor derives the view's length from the
      // two sizes.
      std::size_t start = bin.size();
      append_words(bin, p.positions);
      const std::uint32_t pos =
          add_accessor(views, accessors, start, bin.size(), kArrayBuffer, kFloat, vertices, "VEC3");
      // glTF requires min and max on position accessors. back() is the position accessor only
      // until the next add_accessor call.
      accessors.back()["max"] = float3(p.max);
      accessors.back()["min"] = float3(p.min);
      attributes["POSITION"] = pos;
      if (!p.uvs.empty()) {
        start = bin.size();
        append_words(bin, p.uvs);
        attributes["TEXCOORD_0"] =
            add_accessor(views, accessors, start, bin.size(), kArrayBuffer, kFloat, vertices, "VEC2");
      }
      start = bin.size();
      append_words(bin, p.indices);
      const std::uint32_t idx = add_accessor(views, accessors, start, bin.size(), kElementArrayBuffer, kUnsignedInt,
                                             p.indices.size(), "SCALAR");
      primitives.push_back({{"attributes", std::move(attributes)}, {"indices", idx}, {"material", p.material}});
    }
    meshes.push_back({{"name", mesh.name}, {"primitives", std::move(primitives)}});
    // The mesh was pushed just above, so the last index is its own, and node i shows mesh i.
    nodes.push_back({{"mesh", meshes.size() - 1}, {"name", mesh.name}});
  }

  // Materials are written in model order, so the indices stored in the primitives stay valid.
  // Their images follow all vertex and index data in the buffer.
  Json materials = Json::array(), images = Json::array(), textures = Json::array();
  for (const GlbMaterialDef& m : model.materials) {
    const kernel::Rgba c = m.colour;
    // glTF expects linear colour factors, so the sRGB bytes are converted: 204 becomes about
    // 0.604. Alpha is only scaled: 128 becomes about 0.502.
    Json pbr = {{"baseColorFactor",
                 {double(srgb_to_linear(c.r)), double(srgb_to_linear(c.g)), double(srgb_to_linear(c.b)),
                  double(static_cast<float>(c.a) / 255.0f)}},
                {"metallicFactor", 0.0},
                {"roughnessFactor", 0.8}};
    if (m.texture) {
      const std::vector<std::uint8_t>& image = *m.texture->bytes;
      const std::size_t start = bin.size();
      bin.insert(bin.end(), image.begin(), image.end());
      // The length is that of the image without its padding. There is no target, since that field
      // is for vertex and index data.
      views.push_back({{"buffer", 0}, {"byteLength", image.size()}, {"byteOffset", start}});
      // Padding keeps the next image on a multiple of four and is not part of this view.
      bin.resize((bin.size() + 3) / 4 * 4, 0);
      images.push_back({{"bufferView", views.size() - 1}, {"mimeType", m.texture->mime_type}});
      // Every texture shares sampler 0, the single empty one added to the root below, which leaves
      // filtering and wrapping at the defaults.
      textures.push_back({{"sampler", 0}, {"source", images.size() - 1}});
      pbr["baseColorTexture"] = {{"index", textures.size() - 1}};
    }
    materials.push_back({{"name", m.name}, {"pbrMetallicRoughness", std::move(pbr)}});
  }

  Json scene_nodes = Json::array();
  for (std::size_t i = 0; i < nodes.size(); ++i) scene_nodes.push_back(i);
  // The buffer's length is read here, so all geometry and images must be in bin already. The
  // buffer has no URI, which in a GLB file means the binary chunk.
  Json root = {{"accessors", std::move(accessors)},
               {"asset", {{"generator", std::string("Zuv ") + zuv::kVersion}, {"version", "2.0"}}},
               {"bufferViews", std::move(views)},
               {"buffers", Json::array({{{"byteLength", bin.size()}}})},
               {"materials", std::move(materials)},
               {"meshes", std::move(meshes)},
               {"nodes", std::move(nodes)},
               {"scene", 0},
               {"scenes", Json::array({{{"nodes", std::move(scene_nodes)}}})}};
  // glTF does not allow these arrays to be empty, so they are left out when no material has a
  // texture.
  if (!images.empty()) {
    root["images"] = std::move(images);
    root["samplers"] = Json::array({Json::object()});
    root["textures"] = std::move(textures);
  }
  // Names reach here unrestricted; bytes that are not UTF-8 are left out rather than thrown on.
  std::string json = root.dump(-1, ' ', false, Json::error_handler_t::ignore);
  // GLB chunks must end on a multiple of four. JSON is filled with spaces, which parsers skip, and
  // the binary chunk with zeros.
  json.resize((json.size() + 3) / 4 * 4, ' ');
  bin.resize((bin.size() + 3) / 4 * 4, 0);

  std::vector<std::uint8_t> out;
  // 28 is the 12-byte file header plus two chunk headers of 8 bytes each.
  out.reserve(28 + json.size() + bin.size());
  out.insert(out.end(), {'g', 'l', 'T', 'F'});
  put_u32(out, 2);
  put_u32(out, static_cast<std::uint32_t>(28 + json.size() + bin.size()));
  // Chunk lengths include the padding, so both chunks must be padded before any length is written.
  put_u32(out, static_cast<std::uint32_t>(json.size()));
  out.insert(out.end(), {'J', 'S', 'O', 'N'});
  out.insert(out.end(), json.begin(), json.end());
  put_u32(out, static_cast<std::uint32_t>(bin.size()));
  out.insert(out.end(), {'B', 'I', 'N', 0});
  out.insert(out.end(), bin.begin(), bin.end());
  return out;
}

}  // namespace zuv::mesh_export
