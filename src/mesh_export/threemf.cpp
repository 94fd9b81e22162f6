// 3MF package: content types, package relationships and the model part, all stored.
#include "mesh_export/threemf.hpp"

#include "kernel/base/version.hpp"
#include "mesh_export/decimal.hpp"
#include "mesh_export/utf8.hpp"
#include "mesh_export/weld.hpp"

namespace zuv::mesh_export {

namespace {

constexpr std::string_view kCoreNamespace = "http://schemas.microsoft.com/3dmanufacturing/core/2015/02";

// Gives the content type of each file extension in the package; "rels" and "model" cover the other
// two entries that write_3mf adds.
constexpr std::string_view kContentTypes =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">\n"
    " <Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>\n"
    " <Default Extension=\"model\" ContentType=\"application/vnd.ms-package.3dmanufacturing-3dmodel+xml\"/>\n"
    "</Types>\n";

// Points a reader to the model part. The target must match the entry name used in write_3mf, apart
// from the leading slash.
constexpr std::string_view kRelationships =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">\n"
    " <Relationship Target=\"/3D/3dmodel.model\" Id=\"rel-1\" "
    "Type=\"http://schemas.microsoft.com/3dmanufacturing/2013/01/3dmodel\"/>\n"
    "</Relationships>\n";

using ModelVertexMap = WeldMap<std::uint64_t, 3>;

/// The vertex index of the corner whose x is at `pos`, adding its element when it is new. Two
/// corners share a vertex exactly when their coordinate texts agree, which for finite values
/// is equality with both zeros alike: the key is the bit patterns with zeros made +0.
std::uint32_t vertex_index(std::span<const double> positions, std::size_t pos, ModelVertexMap& map,
                           Model3mfObject& object) {
  const double x = positions[pos], y = positions[pos + 1], z = positions[pos + 2];
  bool added = false;
  // Every new key writes one vertex element, so the map's size is also the position of the next
  // element in the object's list.
  const auto next = static_cast<std::uint32_t>(map.size());
  const std::uint32_t index = map.find_or_add({weld_bits(x), weld_bits(y), weld_bits(z)}, next, added);
  if (added) {
    std::string& out = object.vertices;
    out += "     <vertex x=\"";
    append_decimal(out, x);
    out += "\" y=\"";
    append_decimal(out, y);
    out += "\" z=\"";
    append_decimal(out, z);
    out += "\"/>\n";
  }
  return index;
}

}  // namespace

// Works in a single pass, so the ampersands it writes are not escaped again. The apostrophe is
// left alone because attribute values here stand in double quotes. Bytes of multi-byte UTF-8
// characters never equal these ASCII characters and pass unchanged.
std::string xml_escape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out.push_back(c);
    }
  }
  return out;
}

std::string xml_allowed_chars(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t pos = 0; pos < text.size();) {
    const Utf8Step step = utf8_next(text, pos);
    const char32_t c = step.value;
    // XML 1.0 forbids most control characters, as well as U+FFFE and U+FFFF, even in escaped form,
    // so they have to be removed rather than escaped.
    const bool allowed = step.valid && (c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c != 0xFFFE && c != 0xFFFF));
    if (allowed) out.append(text.substr(pos, step.length));
    // Refused characters are stepped over too, so the loop relies on a length of at least 1 even
    // for invalid bytes.
    pos += step.length;
  }
  return out;
}

// Turns each solid into ready-made vertex and triangle text and fills the palette on the way. The
// palette is shared by all solids, so one colour has one index in the whole package.
std::vector<Model3mfObject> build_3mf_objects(std::span<const ExportSolid> solids, ColorPalette& palette) {
  std::vector<Model3mfObject> objects;
  ModelVertexMap map;
  // Id 1 belongs to the colour group that render_3mf_model writes, and resource ids must differ.
  std::uint32_t next_id = 2;
  for (const ExportSolid& solid : solids) {
    if (solid.positions.size() < 9) continue;
    const std::size_t triangles = solid.positions.size() / 9;
    // Vertex indices count within one object, so the map starts empty for each solid.
    map.reset(triangles / 2 + 8);  // a closed mesh has about half as many vertices as triangles
    Model3mfObject object;
    bool any = false;
    for (std::size_t t = 0; t < triangles; ++t) {
      const std::uint32_t a = vertex_index(solid.positions, t * 9, map, object);
      const std::uint32_t b = vertex_index(solid.positions, t * 9 + 3, map, object);
      const std::uint32_t c = vertex_index(solid.positions, t * 9 + 6, map, object);
      // Dropped before the palette is asked, so a colour used only by collapsed triangles is not
      // listed. Vertices already written for such a triangle stay in the object.
      if (a == b || b == c || a == c) continue;
      const std::uint32_t p = palette.index_of(solid.colours[t]);
      // The first kept triangle sets the object's default colour.
      if (!any) object.pindex = p, any = true;
      std::string& out = object.triangles;
      out += "     <triangle v1=\"";
      append_uint(out, a);
      out += "\" v2=\"";
      append_uint(out, b);
      out += "\" v3=\"";
      append_uint(out, c);
      // Only a colour that differs from the object's default is written: palette indices 0, 0, 1
      // put p1="1" on the third triangle alone. A single p1 colours the whole triangle. The text
      // starts with the quote that closes v3.
      if (p != object.pindex) {
        out += "\" p1=\"";
        append_uint(out, p);
      }
      out += "\"/>\n";
    }
    if (!any) continue;
    object.name = solid.name;
    // The id is taken only once the object is kept, so ids run 2, 3, 4 without gaps.
    object.id = next_id++;
    objects.push_back(std::move(object));
  }
  return objects;
}

std::string render_3mf_model(std::span<const Model3mfObject> objects, const ColorPalette& palette) {
  std::size_t size = 1024 + palette.texts().size() * 64;
  // A name can grow sixfold when escaped, since a quote becomes the six characters of its entity.
  // The total only sizes the allocation.
  for (const Model3mfObject& o : objects) size += o.vertices.size() + o.triangles.size() + o.name.size() * 6 + 256;
  std::string out;
  out.reserve(size);
  out += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  out += "<model unit=\"meter\" xml:lang=\"und\" xmlns=\"";
  out += kCoreNamespace;
  out += "\">\n <metadata name=\"Application\">";
  out += xml_escape(std::string("Zuv ") + zuv::kVersion);
  out += "</metadata>\n <resources>\n  <basematerials id=\"1\">\n";
  for (const std::string& text : palette.texts()) {
    // Palette texts hold only "#" and hexadecimal digits, so they need no escaping. Their order
    // gives the indices that pindex and p1 refer to.
    out += "   <base name=\"" + text + "\" displaycolor=\"" + text + "\"/>\n";
  }
  out += "  </basematerials>\n";
  for (const Model3mfObject& o : objects) {
    out += "  <object id=\"";
    append_uint(out, o.id);
    out += "\" type=\"model\" name=\"";
    // Characters are filtered first, on the name as stored, and then escaped.
    out += xml_escape(xml_allowed_chars(o.name));
    out += "\" pid=\"1\" pindex=\"";
    append_uint(out, o.pindex);
    out += "\">\n   <mesh>\n    <vertices>\n";
    out += o.vertices;
    out += "    </vertices>\n    <triangles>\n";
    out += o.triangles;
    out += "    </triangles>\n   </mesh>\n  </object>\n";
  }
  out += " </resources>\n <build>\n";
  // Only objects listed in the build are produced. The items carry no transform because the
  // positions are already world coordinates.
  for (const Model3mfObject& o : objects) {
    out += "  <item objectid=\"";
    append_uint(out, o.id);
    out += "\"/>\n";
  }
  out += " </build>\n</model>\n";
  return out;
}

std::optional<std::vector<std::uint8_t>> write_3mf(std::span<const ExportSolid> solids) {
  ColorPalette palette;
  const std::vector<Model3mfObject> objects = build_3mf_objects(solids, palette);
  if (objects.empty()) return std::nullopt;
  // Must follow build_3mf_objects, which fills the palette that is written ahead of the objects.
  const std::string model = render_3mf_model(objects, palette);
  kernel::ZipWriter zip;
  zip.reserve(model.size() + kContentTypes.size() + kRelationships.size() + 512);
  // An alignment of 1 lets an entry's data start at any byte.
  zip_add_stored_entry(zip, "[Content_Types].xml", kContentTypes, 1);
  zip_add_stored_entry(zip, "_rels/.rels", kRelationships, 1);
  zip_add_stored_entry(zip, "3D/3dmodel.model", model, 1);
  return std::move(zip).finish();
}

}  // namespace zuv::mesh_export
