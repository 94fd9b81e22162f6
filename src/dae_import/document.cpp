// Reading the COLLADA document model out of the XML element tree.
#include "dae_import/document.hpp"

#include <fmt/format.h>

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <pugixml.hpp>

#include "dae_import/text.hpp"

namespace zuv::dae_import::doc {
namespace {

// Tests for the four characters XML counts as white space. It compares literally, so the result
// doesn't depend on the locale or on whether char is signed.
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

/// Splits `s` at XML white space and hands each token to `take`; stops at the first false.
template <class F>
bool for_each_token(const char* s, F&& take) {
  // Relies on the terminating null, so `s` must be a C string. An empty or blank string gives no
  // token and succeeds, which makes an empty element an empty list and not an error.
  const char* p = s;
  while (*p) {
    while (*p && is_space(*p)) ++p;
    // After trailing white space the skip above lands on the terminator. Without this check an
    // empty token would reach `take`, and the parsers refuse those.
    if (!*p) break;
    const char* start = p;
    while (*p && !is_space(*p)) ++p;
    if (!take(start, p)) return false;
  }
  return true;
}

/// One 32-bit float; magnitudes past its range read as infinity or zero, as a C reader gives.
bool parse_float(const char* b, const char* e, float& out) {
  // `std::from_chars` accepts a leading minus but no plus, so the plus is stepped over here.
  if (b != e && *b == '+') ++b;
  if (b == e) return false;
  auto [end, ec] = std::from_chars(b, e, out);
  // `std::from_chars` stops at the first character it can't use, so "1.5x" is refused here. For a
  // number out of range `end` still lies past the whole number, so such tokens go on to the next
  // check.
  if (end != e) return false;
  // On this error `out` is left unchanged and the code doesn't tell too large from too small.
  // Reading the token again as a double does: "1e50" exceeds `kMax` and becomes infinity, "-1e50"
  // negative infinity, and "1e-50" is cast to zero. The copy into a string gives `strtod` the
  // terminator it needs.
  if (ec == std::errc::result_out_of_range) {
    const std::string token(b, e);
    const double d = std::strtod(token.c_str(), nullptr);
    constexpr double kMax = std::numeric_limits<float>::max();
    out = std::abs(d) > kMax ? std::copysign(std::numeric_limits<float>::infinity(), d) : static_cast<float>(d);
    return true;
  }
  return ec == std::errc{};
}

/// One unsigned integer; values past the 64-bit range saturate.
bool parse_u64(const char* b, const char* e, std::uint64_t& out) {
  if (b != e && *b == '+') ++b;
  if (b == e) return false;
  // Reading into an unsigned type accepts no minus sign, so "-1" fails here and doesn't wrap to a
  // huge value.
  auto [end, ec] = std::from_chars(b, e, out);
  if (end != e) return false;
  // A number such as 18446744073709551616, one past the maximum, is well formed but leaves `out`
  // unset. It becomes the maximum, so later range checks still see it as too large.
  if (ec == std::errc::result_out_of_range) {
    out = std::numeric_limits<std::uint64_t>::max();
    return true;
  }
  return ec == std::errc{};
}

/// Builds the model, remembering the first complaint; once one is recorded the result is dropped.
class Reader {
 public:
  // Keeps a view of the input, not a copy. The caller's buffer has to outlive the reader, because
  // `where` scans it again for each message.
  explicit Reader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

  [[nodiscard]] bool failed() const { return error_.has_value(); }
  // Call this after `failed()` has returned true; there is no string to refer to before that.
  [[nodiscard]] const std::string& error() const { return *error_; }

  void fail(std::string_view what, std::ptrdiff_t offset) {
    // Reading often goes on for a while after a fault, and what follows may be a mere consequence
    // of it. Keeping the first message points the user at the cause.
    if (error_) return;
    error_ = fmt::format("{}{}", what, where(offset));
  }
  void fail(std::string_view what, const pugi::xml_node& at) { fail(what, at.offset_debug()); }

  /// " at line L, column C" for a byte offset in the input; empty when unknown.
  [[nodiscard]] std::string where(std::ptrdiff_t offset) const {
    // A negative offset is how pugixml reports an unknown position. An offset equal to the size is
    // allowed and names the place just past the last byte.
    if (offset < 0 || static_cast<std::size_t>(offset) > bytes_.size()) return {};
    std::size_t line = 1, column = 1;
    for (std::size_t i = 0; i < static_cast<std::size_t>(offset); ++i) {
      if (bytes_[i] == '\n') {
        ++line;
        column = 1;
      } else {
        ++column;
      }
    }
    return fmt::format(" at line {}, column {}", line, column);
  }

  Document document(const pugi::xml_node& root);

 private:
  std::vector<float> floats(const pugi::xml_node& el);
  std::vector<std::uint32_t> indices(const pugi::xml_node& el);
  std::uint64_t u64_attr(const pugi::xml_node& el, const char* name, std::uint64_t fallback);
  Source source(const pugi::xml_node& el);
  std::vector<Input> inputs(const pugi::xml_node& el);
  Primitive primitive(const pugi::xml_node& el, PrimitiveKind kind);
  Mesh mesh(const pugi::xml_node& el);
  Node node(const pugi::xml_node& el, std::size_t depth);
  std::optional<TransformElement> transform(const pugi::xml_node& el);
  std::optional<ColorParam> color_param(const pugi::xml_node& el);
  std::optional<FloatParam> float_param(const pugi::xml_node& el);
  NewParam new_param(const pugi::xml_node& el);
  Effect effect(const pugi::xml_node& el);

  std::span<const std::uint8_t> bytes_;
  // Empty until the first `fail`. It is shared by all the reading methods, which return partial
  // values and leave it to the callers to look here.
  std::optional<std::string> error_;
};

std::string text_of(const char* s) { return text::utf8_lossy(s); }

std::optional<std::string> attr(const pugi::xml_node& el, const char* name) {
  const pugi::xml_attribute a = el.attribute(name);
  // Keeps a missing attribute (none) apart from one present but empty (an empty string). Callers
  // that don't care use `value_or("")`.
  if (!a) return std::nullopt;
  return text_of(a.value());
}

/// The element's text with surrounding white space removed.
std::string trimmed_text(const pugi::xml_node& el) {
  // A null element yields an empty string, so callers may pass the result of a failed child
  // lookup. The view points into the XML tree and is copied on return.
  std::string_view s = el.text().get();
  while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
  return text::utf8_lossy(s);
}

bool named(const pugi::xml_node& el, const char* name) {
  // A null node isn't of element type, so this is false for it and callers need no check of their
  // own.
  return el.type() == pugi::node_element && std::strcmp(el.name(), name) == 0;
}

std::vector<float> Reader::floats(const pugi::xml_node& el) {
  std::vector<float> out;
  const bool ok = for_each_token(el.text().get(), [&](const char* b, const char* e) {
    float f = 0;
    if (!parse_float(b, e, f)) return false;
    out.push_back(f);
    return true;
  });
  // The numbers before the bad token are still returned. That is harmless because the recorded
  // failure makes `read` drop the whole model.
  if (!ok) fail(fmt::format("invalid number in <{}>", el.name()), el);
  return out;
}

std::vector<std::uint32_t> Reader::indices(const pugi::xml_node& el) {
  std::vector<std::uint32_t> out;
  const bool ok = for_each_token(el.text().get(), [&](const char* b, const char* e) {
    std::uint64_t v = 0;
    if (!parse_u64(b, e, v)) return false;
    // Values are read as 64 bits and clamped before narrowing. A plain cast would turn 4294967296
    // into 0, an index that looks valid; the ceiling keeps it recognisable as too large.
    out.push_back(v >= kIndexCeiling ? kIndexCeiling : static_cast<std::uint32_t>(v));
    return true;
  });
  if (!ok) fail(fmt::format("invalid index in <{}>", el.name()), el);
  return out;
}

std::uint64_t Reader::u64_attr(const pugi::xml_node& el, const char* name, std::uint64_t fallback) {
  const pugi::xml_attribute a = el.attribute(name);
  // A missing attribute takes the fallback silently. One that is present but unreadable, blank
  // included, also returns the fallback but records a failure.
  if (!a) return fallback;
  std::string_view v = a.value();
  while (!v.empty() && is_space(v.front())) v.remove_prefix(1);
  while (!v.empty() && is_space(v.back())) v.remove_suffix(1);
  std::uint64_t out = 0;
  if (!parse_u64(v.data(), v.data() + v.size(), out)) {
    fail(fmt::format("invalid {} attribute on <{}>", name, el.name()), el);
    return fallback;
  }
  return out;
}

Source Reader::source(const pugi::xml_node& el) {
  Source s;
  s.id = attr(el, "id").value_or("");
  if (const pugi::xml_node fa = el.child("float_array")) s.floats = floats(fa);
  // pugixml lets `child` be called on a null node and returns another null node, so a missing
  // `technique_common` needs no separate test. Without an accessor element the field is left as
  // constructed.
  if (const pugi::xml_node acc = el.child("technique_common").child("accessor")) {
    s.accessor = Accessor{u64_attr(acc, "count", 0), u64_attr(acc, "offset", 0), u64_attr(acc, "stride", 1)};
  }
  return s;
}

std::vector<Input> Reader::inputs(const pugi::xml_node& el) {
  std::vector<Input> out;
  for (const pugi::xml_node in : el.children("input")) {
    const std::uint64_t offset = u64_attr(in, "offset", 0);
    // The offset is held in 64 bits so this test can see what the cast below would lose:
    // 4294967296 would otherwise become 0 and point at another input's indices.
    if (offset > std::numeric_limits<std::uint32_t>::max()) fail("input offset out of range", in);
    out.push_back(
        {attr(in, "semantic").value_or(""), attr(in, "source").value_or(""), static_cast<std::uint32_t>(offset)});
  }
  return out;
}

Primitive Reader::primitive(const pugi::xml_node& el, PrimitiveKind kind) {
  Primitive p;
  p.kind = kind;
  if (kind == PrimitiveKind::Other) return p;
  p.material = attr(el, "material").value_or("");
  p.count = u64_attr(el, "count", 0);
  p.inputs = inputs(el);
  // Here each `p` child is one polygon, and each `ph` is an outer loop with one index list per `h`
  // hole. They are stored in file order in `polygons`, and `indices` stays empty.
  if (kind == PrimitiveKind::Polygons) {
    for (const pugi::xml_node c : el.children()) {
      if (named(c, "p")) {
        p.polygons.push_back({indices(c), {}});
      } else if (named(c, "ph")) {
        PolygonIndices poly;
        // A `ph` without a `p` gives an empty outer loop, since the text of a null node is empty.
        poly.outer = indices(c.child("p"));
        for (const pugi::xml_node h : c.children("h")) poly.holes.push_back(indices(h));
        p.polygons.push_back(std::move(poly));
      }
    }
    return p;
  }
  // Triangles and polylists take one flat index list from the first `p`. For a polylist, `vcount`
  // says how many corners each polygon takes from it.
  if (const pugi::xml_node idx = el.child("p")) p.indices = indices(idx);
  if (kind == PrimitiveKind::Polylist) {
    if (const pugi::xml_node vc = el.child("vcount")) {
      const bool ok = for_each_token(vc.text().get(), [&](const char* b, const char* e) {
        std::uint64_t v = 0;
        if (!parse_u64(b, e, v)) return false;
        p.vcount.push_back(v);
        return true;
      });
      if (!ok) fail("invalid count in <vcount>", vc);
    }
  }
  return p;
}

Mesh Reader::mesh(const pugi::xml_node& el) {
  Mesh m;
  for (const pugi::xml_node c : el.children()) {
    // Comments and text are children too in pugixml, so they are passed over. Elements with none
    // of the names below are skipped without complaint.
    if (c.type() != pugi::node_element) continue;
    const std::string_view name = c.name();
    if (name == "source") {
      m.sources.push_back(source(c));
    } else if (name == "vertices") {
      // The first `vertices` element counts, even one without inputs; later ones are ignored.
      if (!m.vertices) m.vertices = inputs(c);
    } else if (name == "triangles") {
      m.primitives.push_back(primitive(c, PrimitiveKind::Triangles));
    } else if (name == "polylist") {
      m.primitives.push_back(primitive(c, PrimitiveKind::Polylist));
    } else if (name == "polygons") {
      m.primitives.push_back(primitive(c, PrimitiveKind::Polygons));
    }
  }
  return m;
}

std::optional<TransformElement> Reader::transform(const pugi::xml_node& el) {
  const std::string_view name = el.name();
  TransformElement t;
  std::size_t want = 0;
  if (name == "matrix") {
    t.kind = TransformKind::Matrix, want = 16;
  } else if (name == "rotate") {
    t.kind = TransformKind::Rotate, want = 4;
  } else if (name == "scale") {
    t.kind = TransformKind::Scale, want = 3;
  } else if (name == "translate") {
    t.kind = TransformKind::Translate, want = 3;
  } else if (name == "lookat" || name == "skew") {
    // Returned with no values and the default kind, not as none, so the element keeps its place in
    // the node's transform list and isn't mistaken for something unrelated.
    return t;
  } else {
    // None means the element isn't a transform, and `node` then ignores it.
    return std::nullopt;
  }
  t.values = floats(el);
  // Later code can rely on the number count for the kind. A `rotate` with three numbers gives
  // "<rotate> needs 4 numbers, not 3". If `floats` stopped at a bad token, its message came first
  // and this one is dropped.
  if (t.values.size() != want) fail(fmt::format("<{}> needs {} numbers, not {}", name, want, t.values.size()), el);
  return t;
}

Node Reader::node(const pugi::xml_node& el, std::size_t depth) {
  Node n;
  n.id = attr(el, "id");
  n.name = attr(el, "name");
  // Bounds the recursion, and so the stack used by a deeply nested file. Top nodes have depth 0,
  // so exactly `kMaxNodeDepth` levels are accepted.
  if (depth >= kMaxNodeDepth) {
    fail(fmt::format("nodes nested deeper than {}", kMaxNodeDepth), el);
    return n;
  }
  for (const pugi::xml_node c : el.children()) {
    if (c.type() != pugi::node_element) continue;
    const std::string_view name = c.name();
    if (name == "node") {
      n.children.push_back(node(c, depth + 1));
    } else if (name == "instance_geometry") {
      InstanceGeometry g;
      g.url = attr(c, "url").value_or("");
      for (const pugi::xml_node m : c.child("bind_material").child("technique_common").children("instance_material")) {
        g.materials.push_back({attr(m, "symbol").value_or(""), attr(m, "target").value_or("")});
      }
      n.geometries.push_back(std::move(g));
    } else if (name == "instance_node") {
      // The reference is stored as written and not followed, so instance cycles can't loop here.
      n.node_instances.push_back(attr(c, "url").value_or(""));
    } else if (auto t = transform(c)) {
      // File order is kept because COLLADA composes a node's transforms in the order they are
      // written; swapping a rotate and a translate moves the geometry elsewhere.
      n.transforms.push_back(std::move(*t));
    }
    // A failure in a child stops this loop too, so every level of the recursion unwinds promptly.
    if (failed()) break;
  }
  return n;
}

std::optional<ColorParam> Reader::color_param(const pugi::xml_node& el) {
  if (!el) return std::nullopt;
  // The first child that is a color, param or texture decides the result, and the rest are not
  // read.
  for (const pugi::xml_node c : el.children()) {
    if (named(c, "color")) {
      const std::vector<float> v = floats(c);
      if (v.size() != 3 && v.size() != 4) {
        fail(fmt::format("<color> needs 4 numbers, not {}", v.size()), c);
        return std::nullopt;
      }
      // Three numbers are taken as opaque: "0.5 0.5 0.5" becomes 0.5, 0.5, 0.5, 1.
      return Color{v[0], v[1], v[2], v.size() == 4 ? v[3] : 1.0f};
    }
    if (named(c, "param")) return ParamRef{attr(c, "ref").value_or("")};
    if (named(c, "texture")) return TextureRef{attr(c, "texture").value_or("")};
  }
  return std::nullopt;
}

std::optional<FloatParam> Reader::float_param(const pugi::xml_node& el) {
  if (!el) return std::nullopt;
  for (const pugi::xml_node c : el.children()) {
    if (named(c, "float")) {
      const std::vector<float> v = floats(c);
      // Must come before `v[0]` is read, as an empty element gives an empty list.
      if (v.size() != 1) {
        fail("<float> needs one number", c);
        return std::nullopt;
      }
      return v[0];
    }
    if (named(c, "param")) return ParamRef{attr(c, "ref").value_or("")};
  }
  return std::nullopt;
}

NewParam Reader::new_param(const pugi::xml_node& el) {
  NewParam p;
  p.sid = attr(el, "sid").value_or("");
  // A parameter of a type not read here still keeps its `sid`, so a reference to it can be told
  // from one to a name that doesn't exist.
  p.value = OtherParam{};
  if (const pugi::xml_node s = el.child("surface")) {
    Surface surface;
    if (const pugi::xml_node init = s.child("init_from")) surface.init_from = trimmed_text(init);
    p.value = std::move(surface);
  } else if (const pugi::xml_node sm = el.child("sampler2D")) {
    p.value = Sampler{trimmed_text(sm.child("source"))};
  }
  return p;
}

Effect Reader::effect(const pugi::xml_node& el) {
  Effect e;
  e.id = attr(el, "id");
  const pugi::xml_node prof = el.child("profile_COMMON");
  // An effect without the common profile is kept with its id and no profile.
  if (!prof) return e;
  Profile p;
  for (const pugi::xml_node np : prof.children("newparam")) p.params.push_back(new_param(np));
  const pugi::xml_node tech = prof.child("technique");
  // Kept apart from the profile's own parameters, so the scope each was declared in isn't lost.
  for (const pugi::xml_node np : tech.children("newparam")) p.technique_params.push_back(new_param(np));
  for (const pugi::xml_node c : tech.children()) {
    if (c.type() != pugi::node_element) continue;
    const std::string_view name = c.name();
    Shader s;
    if (name == "constant") {
      s.kind = ShaderKind::Constant;
    } else if (name == "lambert") {
      s.kind = ShaderKind::Lambert;
    } else if (name == "phong") {
      s.kind = ShaderKind::Phong;
    } else if (name == "blinn") {
      s.kind = ShaderKind::Blinn;
    } else {
      continue;
    }
    // COLLADA's constant shading has no diffuse term, so one found there is not read.
    if (s.kind != ShaderKind::Constant) s.diffuse = color_param(c.child("diffuse"));
    s.transparent = color_param(c.child("transparent"));
    s.transparency = float_param(c.child("transparency"));
    p.shader = std::move(s);
    // The first shading element of the technique is the one used.
    break;
  }
  e.profile = std::move(p);
  return e;
}

Document Reader::document(const pugi::xml_node& root) {
  Document d;
  pugi::xml_node asset = root.first_child();
  while (asset && asset.type() != pugi::node_element) asset = asset.next_sibling();
  // The first element under the root has to be `asset`. The loop above skips comments and may end
  // on a null node, which `named` refuses; the message then gives the root's position.
  if (!named(asset, "asset")) {
    fail("expected <asset>", asset ? asset : root);
    return d;
  }
  // Without a `meter` attribute the model keeps its default unit.
  if (const pugi::xml_node unit = asset.child("unit"); unit && unit.attribute("meter")) {
    std::string_view v = unit.attribute("meter").value();
    while (!v.empty() && is_space(v.front())) v.remove_prefix(1);
    while (!v.empty() && is_space(v.back())) v.remove_suffix(1);
    if (!parse_float(v.data(), v.data() + v.size(), d.unit)) fail("invalid meter attribute on <unit>", unit);
  }
  if (const pugi::xml_node up = asset.child("up_axis")) d.up_axis = trimmed_text(up);

  // Libraries are taken in file order, and several of the same kind add to the same list.
  // References between them stay text, so none has to come before another.
  for (const pugi::xml_node lib : root.children()) {
    if (failed()) break;
    if (lib.type() != pugi::node_element) continue;
    const std::string_view name = lib.name();
    if (name == "library_geometries") {
      for (const pugi::xml_node g : lib.children("geometry")) {
        Geometry geo;
        geo.id = attr(g, "id");
        // A geometry without a mesh keeps its entry and id, with `mesh` unset.
        if (const pugi::xml_node m = g.child("mesh")) geo.mesh = mesh(m);
        d.geometries.push_back(std::move(geo));
      }
    } else if (name == "library_nodes") {
      for (const pugi::xml_node n : lib.children("node")) d.library_nodes.push_back(node(n, 0));
    } else if (name == "library_visual_scenes") {
      for (const pugi::xml_node vs : lib.children("visual_scene")) {
        VisualScene scene;
        scene.id = attr(vs, "id");
        for (const pugi::xml_node n : vs.children("node")) scene.nodes.push_back(node(n, 0));
        d.visual_scenes.push_back(std::move(scene));
      }
    } else if (name == "library_effects") {
      for (const pugi::xml_node e : lib.children("effect")) d.effects.push_back(effect(e));
    } else if (name == "library_materials") {
      for (const pugi::xml_node m : lib.children("material")) {
        d.materials.push_back({attr(m, "id"), attr(m, "name"), attr(m.child("instance_effect"), "url").value_or("")});
      }
    } else if (name == "library_images") {
      for (const pugi::xml_node im : lib.children("image")) {
        Image image;
        image.id = attr(im, "id");
        // `init_from` is preferred over `data`, whose content isn't read, just noted. An image
        // with neither gets no entry.
        if (const pugi::xml_node init = im.child("init_from")) {
          image.source = trimmed_text(init);
        } else if (im.child("data")) {
          image.source = EmbeddedImage{};
        } else {
          continue;
        }
        d.images.push_back(std::move(image));
      }
    } else if (name == "scene") {
      if (const pugi::xml_node ivs = lib.child("instance_visual_scene")) d.scene = attr(ivs, "url").value_or("");
    }
  }
  return d;
}

}  // namespace

std::optional<std::string_view> local_ref(std::string_view ref) {
  // "#geo" gives "geo", and "#" alone an empty name. "other.dae#geo" gives none, because it
  // doesn't start with the hash. The result is a view into `ref` and lives no longer than its
  // text.
  if (ref.empty() || ref.front() != '#') return std::nullopt;
  return ref.substr(1);
}

std::expected<Document, std::string> read(std::span<const std::uint8_t> bytes) {
  Reader reader(bytes);
  pugi::xml_document xml;
  const pugi::xml_parse_result parsed =
      xml.load_buffer(bytes.data(), bytes.size(), pugi::parse_default, pugi::encoding_auto);
  if (!parsed) return std::unexpected(fmt::format("{}{}", parsed.description(), reader.where(parsed.offset)));
  const pugi::xml_node root = xml.document_element();
  // A document without a root element fails here as well; its offset is unknown, so the message
  // carries no position.
  if (!named(root, "COLLADA")) return std::unexpected("Expected COLLADA root node" + reader.where(root.offset_debug()));
  // The match is exact, and a missing attribute reads as empty, so it is refused too.
  if (std::string_view(root.attribute("version").value()) != "1.4.1") {
    return std::unexpected("Unsupported COLLADA version" + reader.where(root.offset_debug()));
  }
  Document d = reader.document(root);
  // `document` returns a partly filled model after a failure, so this has to be checked before the
  // model is handed out.
  if (reader.failed()) return std::unexpected(reader.error());
  return d;
}

}  // namespace zuv::dae_import::doc
