// USDZ: welded parts, the USD text layer and its one-entry stored package.
#include "mesh_export/usdz.hpp"

#include <unordered_map>
#include <unordered_set>

#include "kernel/base/version.hpp"
#include "mesh_export/decimal.hpp"
#include "mesh_export/utf8.hpp"
#include "mesh_export/weld.hpp"

namespace zuv::mesh_export {

namespace {

using UsdVertexMap = WeldMap<std::uint32_t, 3>;

/// The point index of the corner whose x is at `pos`, adding the point when it is new.
std::uint32_t point_index(std::span<const double> positions, std::size_t pos, UsdVertexMap& map, UsdPart& part) {
  // +Z up to +Y up: (x, y, z) -> (x, z, −y); zeros of either sign become +0.
  std::array<float, 3> p = {static_cast<float>(positions[pos]), static_cast<float>(positions[pos + 2]),
                            -static_cast<float>(positions[pos + 1])};
  // Done after the negation because a y of 0 has just become −0. The key would weld either sign
  // anyway, but without this the stored point would depend on which corner came first.
  for (float& v : p) v = v == 0.0f ? 0.0f : v;
  bool added = false;
  // The index offered for a new key is the current point count, so it is right only while `map`
  // and `part.points` grow in step: one push for each `added`, and a map reset for each part. Keys
  // are built from the narrowed floats, so corners that differ only beyond float precision share a
  // point.
  const std::uint32_t index = map.find_or_add({weld_bits(p[0]), weld_bits(p[1]), weld_bits(p[2])},
                                              static_cast<std::uint32_t>(part.points.size()), added);
  if (added) part.points.push_back(p);
  return index;
}

bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }
bool is_name_char(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || is_ascii_digit(c) || c == '_'; }

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

/// Byte `pair` (0 = red) of a palette text "#RRGGBB[AA]": a pair that is not hexadecimal reads
/// as 0; a missing alpha is 255.
std::uint8_t colour_byte(std::string_view text, std::size_t pair) {
  // Skips the "#": pair 2 starts at 5, so blue is read from characters 5 and 6 of "#RRGGBB".
  const std::size_t at = 1 + 2 * pair;
  if (pair == 3 && text.size() < 9) return 255;
  if (at + 2 > text.size()) return 0;
  const int hi = hex_value(text[at]), lo = hex_value(text[at + 1]);
  // In "#FF8000", pair 1 reads '8' and '0', giving 8 * 16 + 0 = 128.
  return hi < 0 || lo < 0 ? 0 : static_cast<std::uint8_t>(hi * 16 + lo);
}

// Drops the leading "#", which a USD prim name cannot contain, so "#FF8000" gives "Color_FF8000".
// The text must not be empty, or `substr` throws. Definitions and binding paths both take the name
// from here, which keeps them matching.
std::string material_name(std::string_view text) { return "Color_" + std::string(text.substr(1)); }

void line(std::string& out, int spaces, std::string_view text) {
  out.append(static_cast<std::size_t>(spaces), ' ');
  out += text;
  out.push_back('\n');
}

// `each` writes the element itself to the same string; only the separators come from here, so an
// empty vector adds nothing.
template <class T, class Each>
void append_list(std::string& out, const std::vector<T>& values, Each each) {
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (i) out += ", ";
    each(values[i]);
  }
}

// `texts` must come from the palette that gave the part its colour indices, since `face_colours`
// values index it directly.
void render_part(std::string& out, const UsdPart& part, std::span<const std::string> texts) {
  const std::string& n = part.prim_name;
  // An ordered set, so subsets are written in ascending palette index and equal input gives equal
  // text.
  std::set<std::uint32_t> colours(part.face_colours.begin(), part.face_colours.end());
  line(out, 4, "def Xform \"" + n + "\" (");
  line(out, 8, "displayName = \"" + usda_escape_string(part.display_name) + "\"");
  line(out, 4, ")");
  line(out, 4, "{");
  // With a single colour the mesh itself is bound and so needs the binding schema; otherwise each
  // subset carries its own schema and binding.
  if (colours.size() == 1) {
    line(out, 8, "def Mesh \"" + n + "_Mesh\" (");
    line(out, 12, "prepend apiSchemas = [\"MaterialBindingAPI\"]");
    line(out, 8, ")");
  } else {
    line(out, 8, "def Mesh \"" + n + "_Mesh\"");
  }
  line(out, 8, "{");
  line(out, 12, "uniform bool doubleSided = false");
  line(out, 12, "uniform token subdivisionScheme = \"none\"");
  out += "            int[] faceVertexCounts = [";
  // Each face is a triangle, so one 3 is written per entry of `face_colours`, and `face_indices`
  // must hold three times as many entries.
  for (std::size_t f = 0; f < part.face_colours.size(); ++f) out += f ? ", 3" : "3";
  out += "]\n            int[] faceVertexIndices = [";
  append_list(out, part.face_indices, [&](std::uint32_t i) { append_uint(out, i); });
  out += "]\n            point3f[] points = [";
  append_list(out, part.points, [&](const std::array<float, 3>& p) {
    out.push_back('(');
    append_decimal(out, p[0]);
    out += ", ";
    append_decimal(out, p[1]);
    out += ", ";
    append_decimal(out, p[2]);
    out.push_back(')');
  });
  out += "]\n";
  if (colours.size() == 1) {
    line(out, 12, "rel material:binding = </Materials/" + material_name(texts[*colours.begin()]) + ">");
  } else {
    // "partition" promises that each face belongs to exactly one subset, which holds because every
    // face has exactly one colour index.
    line(out, 12, "uniform token subsetFamily:materialBind:familyType = \"partition\"");
    for (std::uint32_t colour : colours) {
      const std::string m = material_name(texts[colour]);
      line(out, 12, "def GeomSubset \"" + m + "_faces\" (");
      line(out, 16, "prepend apiSchemas = [\"MaterialBindingAPI\"]");
      line(out, 12, ")");
      line(out, 12, "{");
      line(out, 16, "uniform token elementType = \"face\"");
      line(out, 16, "uniform token familyName = \"materialBind\"");
      out += "                int[] indices = [";
      bool first = true;
      // Collects face numbers, not point indices: for `face_colours` {0, 1, 0}, colour 0 lists "0,
      // 2" and colour 1 lists "1".
      for (std::size_t f = 0; f < part.face_colours.size(); ++f) {
        if (part.face_colours[f] != colour) continue;
        if (!first) out += ", ";
        first = false;
        append_uint(out, f);
      }
      out += "]\n";
      line(out, 16, "rel material:binding = </Materials/" + m + ">");
      line(out, 12, "}");
    }
  }
  line(out, 8, "}");
  line(out, 4, "}");
}

void render_material(std::string& out, std::string_view text) {
  const std::string m = material_name(text);
  line(out, 4, "def Material \"" + m + "\"");
  line(out, 4, "{");
  line(out, 8, "token outputs:surface.connect = </Materials/" + m + "/PreviewSurface.outputs:surface>");
  line(out, 0, "");
  line(out, 8, "def Shader \"PreviewSurface\"");
  line(out, 8, "{");
  line(out, 12, "uniform token info:id = \"UsdPreviewSurface\"");
  out += "            color3f inputs:diffuseColor = (";
  // UsdPreviewSurface takes linear colour, so the sRGB bytes are converted. Alpha below is no
  // colour and is only scaled to 0..1.
  append_decimal(out, srgb_to_linear(colour_byte(text, 0)));
  out += ", ";
  append_decimal(out, srgb_to_linear(colour_byte(text, 1)));
  out += ", ";
  append_decimal(out, srgb_to_linear(colour_byte(text, 2)));
  out += ")\n";
  line(out, 12, "float inputs:metallic = 0");
  line(out, 12, "float inputs:roughness = 0.8");
  // Opacity defaults to 1 in UsdPreviewSurface, so it is written only for a translucent colour; an
  // alpha of 128 gives about 0.502.
  if (const std::uint8_t alpha = colour_byte(text, 3); alpha < 255) {
    out += "            float inputs:opacity = ";
    append_decimal(out, static_cast<float>(alpha) / 255.0f);
    out += "\n";
  }
  line(out, 12, "token outputs:surface");
  line(out, 8, "}");
  line(out, 4, "}");
}

/// Prim names made unique in the order they are asked for: a name already taken gets the first
/// free suffix "_2", "_3", … . Names are only ever taken, never given back, so every suffix below
/// the last one a base handed out stays taken: each base goes on from there, past the names taken
/// explicitly (a solid called "N_3" takes "N_3" itself). A taken name is the suffixed form of one
/// base only, so it is passed over at most once, and n names cost O(n) look-ups, not O(n²).
class PrimNames {
 public:
  explicit PrimNames(std::size_t expected) {
    taken_.reserve(expected);
    next_.reserve(expected);
  }

  std::string take(const std::string& base) {
    if (taken_.insert(base).second) return base;
    // The reference stays valid through the loop, which inserts into `taken_` only. Asking for
    // "N", "N_3", "N", "N" returns "N", "N_3", "N_2" and "N_4": the last call starts at 3, finds
    // "N_3" taken and moves on.
    std::uint64_t& k = next_.try_emplace(base, 2).first->second;
    std::string name = base + "_" + std::to_string(k);
    while (!taken_.insert(name).second) name = base + "_" + std::to_string(++k);
    // Steps past the suffix just handed out, so the next request for this base does not try it
    // again.
    ++k;
    return name;
  }

 private:
  std::unordered_set<std::string> taken_;
  std::unordered_map<std::string, std::uint64_t> next_;  ///< the next suffix to try, per base
};

}  // namespace

std::string usd_prim_name(std::string_view name) {
  if (name.empty()) return "Part";
  std::string out;
  out.reserve(name.size());
  for (std::size_t pos = 0; pos < name.size();) {
    // An invalid byte has length 1, so the loop always advances. A multi-byte character becomes a
    // single "_", so "Ø8 bolt" turns into "_8_bolt".
    const Utf8Step step = utf8_next(name, pos);
    out.push_back(step.length == 1 && is_name_char(name[pos]) ? name[pos] : '_');
    pos += step.length;
  }
  // `front` is safe to read because a non-empty name yields at least one character. "3mm" becomes
  // "_3mm", as a prim name may not start with a digit.
  if (is_ascii_digit(out.front())) out.insert(out.begin(), '_');
  return out;
}

std::vector<UsdPart> build_usdz_parts(std::span<const ExportSolid> solids, ColorPalette& palette) {
  std::vector<UsdPart> parts;
  PrimNames names(solids.size());
  // One table serves all solids to reuse its memory; the reset for each solid is what keeps point
  // indices local to their part.
  UsdVertexMap map;
  for (const ExportSolid& solid : solids) {
    if (solid.positions.size() < 9) continue;
    // Nine coordinates make a triangle; the division ignores an incomplete one at the end.
    const std::size_t triangles = solid.positions.size() / 9;
    map.reset(triangles / 2 + 8);  // a closed mesh has about half as many vertices as triangles
    UsdPart part;
    for (std::size_t t = 0; t < triangles; ++t) {
      const std::uint32_t a = point_index(solid.positions, t * 9, map, part);
      const std::uint32_t b = point_index(solid.positions, t * 9 + 3, map, part);
      const std::uint32_t c = point_index(solid.positions, t * 9 + 6, map, part);
      // Tested on welded indices, so a triangle whose corners coincide only after narrowing to
      // float goes too. Its points stay in the part, keeping indices already given out valid, and
      // its colour is not requested from the palette.
      if (a == b || b == c || a == c) continue;
      part.face_indices.insert(part.face_indices.end(), {a, b, c});
      part.face_colours.push_back(palette.index_of(solid.colours[t]));
    }
    // Comes before `take`, so a solid without faces uses up no prim name.
    if (part.face_colours.empty()) continue;
    part.prim_name = names.take(usd_prim_name(solid.name));
    part.display_name = solid.name;
    parts.push_back(std::move(part));
  }
  return parts;
}

std::string usda_escape_string(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\0': break;  // USD text cannot hold a NUL: readers reject the whole layer
      default: out.push_back(c);
    }
  }
  return out;
}

std::string render_usda(std::span<const UsdPart> parts, std::span<const std::string> texts) {
  // Only an estimate to limit reallocations; the string still grows if the text turns out longer.
  std::size_t size = 1024 + texts.size() * 512;
  for (const UsdPart& p : parts)
    size += 512 + p.points.size() * 40 + p.face_indices.size() * 8 + p.face_colours.size() * 8;
  std::string out;
  out.reserve(size);
  line(out, 0, "#usda 1.0");
  line(out, 0, "(");
  line(out, 4, "defaultPrim = \"Root\"");
  // Must agree with the axis swap in `point_index`, which has already turned the points to +Y up.
  line(out, 4, "upAxis = \"Y\"");
  line(out, 4, "metersPerUnit = 1");
  line(out, 4, "doc = \"" + usda_escape_string(std::string("Zuv ") + zuv::kVersion) + "\"");
  line(out, 0, ")");
  line(out, 0, "");
  line(out, 0, "def Xform \"Root\"");
  line(out, 0, "{");
  for (const UsdPart& part : parts) render_part(out, part, texts);
  line(out, 0, "}");
  line(out, 0, "");
  line(out, 0, "def Scope \"Materials\"");
  line(out, 0, "{");
  for (const std::string& text : texts) render_material(out, text);
  line(out, 0, "}");
  return out;
}

std::optional<std::vector<std::uint8_t>> write_usdz(std::span<const ExportSolid> solids) {
  ColorPalette palette;
  // Has to run before rendering, as it fills the palette whose texts the layer needs.
  const std::vector<UsdPart> parts = build_usdz_parts(solids, palette);
  if (parts.empty()) return std::nullopt;
  const std::string layer = render_usda(parts, palette.texts());
  kernel::ZipWriter zip;
  zip.reserve(layer.size() + 256);
  // USDZ requires uncompressed entries with data starting at a multiple of 64 bytes, so that
  // readers can use the package in place.
  zip_add_stored_entry(zip, "model.usda", layer, 64);
  return std::move(zip).finish();
}

}  // namespace zuv::mesh_export
