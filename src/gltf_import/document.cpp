// glTF document parsing over nlohmann::json and its complete validation.
#include "gltf_import/document.hpp"

#include <fmt/format.h>

#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>

namespace zuv::gltf_import::doc {
namespace {

using Json = nlohmann::json;

/// A structure error: the path of the value and what was expected there.
struct ShapeError {
  // Holds the complete message, path included, so parse can return it unchanged as its error.
  std::string text;
};

/// Reads typed values out of JSON objects, naming the path of anything of the wrong kind.
class Reader {
 public:
  // Gives a pointer into the JSON tree, or null when the key is absent. A key whose value is JSON
  // null counts as present, so the typed getters then reject it as the wrong kind.
  const Json* field(const Json& obj, const char* key) const {
    const auto it = obj.find(key);
    return it == obj.end() ? nullptr : &*it;
  }

  // The throw leaves the whole nest of read functions at once; parse catches it, so the first
  // value of the wrong kind ends the reading.
  static void expect(bool ok, const std::string& path, std::string_view what) {
    if (!ok) throw ShapeError{fmt::format("{}: expected {}", path, what)};
  }

  static const Json& object(const Json& v, const std::string& path) {
    expect(v.is_object(), path, "an object");
    return v;
  }

  static std::uint64_t unsigned_value(const Json& v, const std::string& path) {
    // Parsed non-negative integers are normally stored as unsigned; the second test also admits a
    // signed zero such as -0. A value written 3.0 is a floating-point number and is rejected, as
    // is -1.
    expect(v.is_number_unsigned() || (v.is_number_integer() && v.get<std::int64_t>() >= 0), path,
           "an unsigned integer");
    return v.get<std::uint64_t>();
  }

  static Index index_value(const Json& v, const std::string& path) {
    const std::uint64_t u = unsigned_value(v, path);
    // Indices past 32 bits can name nothing: keep them out of range for validation to report.
    return u > std::numeric_limits<Index>::max() ? std::numeric_limits<Index>::max() : static_cast<Index>(u);
  }

  static double number_value(const Json& v, const std::string& path) {
    expect(v.is_number(), path, "a number");
    return v.get<double>();
  }

  static std::string string_value(const Json& v, const std::string& path) {
    expect(v.is_string(), path, "a string");
    return v.get<std::string>();
  }

  static bool bool_value(const Json& v, const std::string& path) {
    expect(v.is_boolean(), path, "a boolean");
    return v.get<bool>();
  }

  template <class F>
  static void each(const Json& v, const std::string& path, F&& f) {
    expect(v.is_array(), path, "an array");
    // The callback gets the element together with its own path, such as "nodes[3]", so errors
    // further down can extend it.
    for (std::size_t i = 0; i < v.size(); ++i) f(v[i], fmt::format("{}[{}]", path, i));
  }

  template <std::size_t N>
  static std::array<float, N> floats(const Json& v, const std::string& path) {
    // The length must match exactly: a translation of two or four numbers is an error, not padded
    // or cut.
    expect(v.is_array() && v.size() == N, path, fmt::format("an array of {} numbers", N));
    std::array<float, N> out{};
    for (std::size_t i = 0; i < N; ++i) out[i] = static_cast<float>(number_value(v[i], fmt::format("{}[{}]", path, i)));
    return out;
  }

  // Optional members of `obj`, read when present.
  template <class T, class Get>
  void opt(const Json& obj, const std::string& path, const char* key, std::optional<T>& out, Get get) const {
    // An absent key leaves the output untouched, so the optional stays empty and validation can
    // tell a missing value from a zero. The getter also receives the full path of the member for
    // its error text.
    if (const Json* v = field(obj, key)) out = get(*v, member(path, key));
  }
  template <class T, class Get>
  void val(const Json& obj, const std::string& path, const char* key, T& out, Get get) const {
    // Same as opt but into a plain field: when the key is absent, the default given by the struct
    // stands and nothing records the absence.
    if (const Json* v = field(obj, key)) out = get(*v, member(path, key));
  }

  static std::string member(const std::string& path, const char* key) {
    // Members of the root have no parent path, which gives "scene" rather than ".scene".
    return path.empty() ? std::string(key) : fmt::format("{}.{}", path, key);
  }
};

Buffer read_buffer(const Reader& r, const Json& j, const std::string& p) {
  // The kind check has to come before the member reads: looking up a key in a non-object finds
  // nothing, so a stray 5 in the list would pass as a buffer with its members absent. The other
  // read functions start the same way.
  Reader::object(j, p);
  Buffer b;
  r.opt(j, p, "uri", b.uri, Reader::string_value);
  r.opt(j, p, "byteLength", b.byte_length, Reader::unsigned_value);
  return b;
}

BufferView read_view(const Reader& r, const Json& j, const std::string& p) {
  Reader::object(j, p);
  BufferView v;
  r.opt(j, p, "buffer", v.buffer, Reader::index_value);
  r.val(j, p, "byteOffset", v.byte_offset, Reader::unsigned_value);
  r.opt(j, p, "byteLength", v.byte_length, Reader::unsigned_value);
  r.opt(j, p, "byteStride", v.byte_stride, Reader::unsigned_value);
  return v;
}

Accessor read_accessor(const Reader& r, const Json& j, const std::string& p) {
  Reader::object(j, p);
  Accessor a;
  r.opt(j, p, "bufferView", a.buffer_view, Reader::index_value);
  r.val(j, p, "byteOffset", a.byte_offset, Reader::unsigned_value);
  std::optional<std::uint64_t> ct;
  r.opt(j, p, "componentType", ct, Reader::unsigned_value);
  // A missing code, or one too big for 32 bits, becomes 0, which component_size does not know, so
  // validation reports it. A bare cast would turn 4294972422 into 5126, a valid code.
  a.component_type = ct && *ct <= std::numeric_limits<std::uint32_t>::max() ? static_cast<std::uint32_t>(*ct) : 0;
  r.val(j, p, "normalized", a.normalized, Reader::bool_value);
  r.opt(j, p, "count", a.count, Reader::unsigned_value);
  r.val(j, p, "type", a.type, Reader::string_value);
  if (const Json* s = r.field(j, "sparse")) {
    const std::string sp = Reader::member(p, "sparse");
    Reader::object(*s, sp);
    Sparse sparse;
    r.val(*s, sp, "count", sparse.count, Reader::unsigned_value);
    if (const Json* ind = r.field(*s, "indices")) {
      const std::string ip = Reader::member(sp, "indices");
      Reader::object(*ind, ip);
      r.opt(*ind, ip, "bufferView", sparse.indices.buffer_view, Reader::index_value);
      r.val(*ind, ip, "byteOffset", sparse.indices.byte_offset, Reader::unsigned_value);
      std::optional<std::uint64_t> ict;
      r.opt(*ind, ip, "componentType", ict, Reader::unsigned_value);
      // Mapped to 0 for the same reason as the accessor's own code; 0 is not among the index types
      // that validation admits.
      sparse.indices.component_type = ict && *ict <= 0xFFFFFFFFu ? static_cast<std::uint32_t>(*ict) : 0;
    }
    if (const Json* val = r.field(*s, "values")) {
      const std::string vp = Reader::member(sp, "values");
      Reader::object(*val, vp);
      r.opt(*val, vp, "bufferView", sparse.values.buffer_view, Reader::index_value);
      r.val(*val, vp, "byteOffset", sparse.values.byte_offset, Reader::unsigned_value);
    }
    // Stored even when its members are missing. An empty sparse object therefore reaches
    // validation, which reports the two absent buffer views and the component type of 0.
    a.sparse = sparse;
  }
  return a;
}

Image read_image(const Reader& r, const Json& j, const std::string& p) {
  Reader::object(j, p);
  Image im;
  r.opt(j, p, "uri", im.uri, Reader::string_value);
  r.opt(j, p, "mimeType", im.mime_type, Reader::string_value);
  r.opt(j, p, "bufferView", im.buffer_view, Reader::index_value);
  return im;
}

Texture read_texture(const Reader& r, const Json& j, const std::string& p) {
  Reader::object(j, p);
  Texture t;
  r.opt(j, p, "source", t.source, Reader::index_value);
  return t;
}

Material read_material(const Reader& r, const Json& j, const std::string& p) {
  Reader::object(j, p);
  Material m;
  r.opt(j, p, "name", m.name, Reader::string_value);
  if (const Json* pbr = r.field(j, "pbrMetallicRoughness")) {
    const std::string pp = Reader::member(p, "pbrMetallicRoughness");
    Reader::object(*pbr, pp);
    if (const Json* f = r.field(*pbr, "baseColorFactor")) {
      // The factors pass through float before being stored as double, so 0.1 ends up as about
      // 0.1000000015.
      const std::array<float, 4> fs = Reader::floats<4>(*f, Reader::member(pp, "baseColorFactor"));
      for (std::size_t i = 0; i < 4; ++i) m.base_color_factor[i] = fs[i];
    }
    if (const Json* t = r.field(*pbr, "baseColorTexture")) {
      const std::string tp = Reader::member(pp, "baseColorTexture");
      Reader::object(*t, tp);
      r.opt(*t, tp, "index", m.base_color_texture, Reader::index_value);
      // A missing index is rejected here because the material keeps just the optional index, where
      // empty already means that there is no texture; validation could not tell the two cases
      // apart.
      Reader::expect(m.base_color_texture.has_value(), Reader::member(tp, "index"), "a texture index");
    }
  }
  return m;
}

Primitive read_primitive(const Reader& r, const Json& j, const std::string& p) {
  Reader::object(j, p);
  Primitive prim;
  if (const Json* attrs = r.field(j, "attributes")) {
    const std::string ap = Reader::member(p, "attributes");
    Reader::object(*attrs, ap);
    // Json keeps object members sorted by key, so the attributes come out in name order, for
    // example NORMAL, then POSITION, then TEXCOORD_0. A name repeated in the text appears once.
    for (const auto& [key, value] : attrs->items()) {
      prim.attributes.emplace_back(key, Reader::index_value(value, fmt::format("{}[\"{}\"]", ap, key)));
    }
  }
  r.opt(j, p, "indices", prim.indices, Reader::index_value);
  r.opt(j, p, "material", prim.material, Reader::index_value);
  // Mode 4 applies when the key is absent. It is read at 64 bits so that an oversized value can be
  // seen before narrowing.
  std::uint64_t mode = 4;
  r.val(j, p, "mode", mode, Reader::unsigned_value);
  // Oversized modes saturate instead of wrapping: 4294967300 would wrap to 4 and look valid, while
  // the saturated value fails the upper limit in validation.
  prim.mode = mode > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<std::uint32_t>(mode);
  return prim;
}

Mesh read_mesh(const Reader& r, const Json& j, const std::string& p) {
  Reader::object(j, p);
  Mesh m;
  r.opt(j, p, "name", m.name, Reader::string_value);
  // An absent list and an empty one both leave the mesh without primitives, and validation reports
  // either as missing data.
  if (const Json* prims = r.field(j, "primitives")) {
    Reader::each(*prims, Reader::member(p, "primitives"),
                 [&](const Json& e, const std::string& ep) { m.primitives.push_back(read_primitive(r, e, ep)); });
  }
  return m;
}

Node read_node(const Reader& r, const Json& j, const std::string& p) {
  Reader::object(j, p);
  Node n;
  r.opt(j, p, "name", n.name, Reader::string_value);
  r.opt(j, p, "mesh", n.mesh, Reader::index_value);
  if (const Json* c = r.field(j, "children")) {
    Reader::each(*c, Reader::member(p, "children"),
                 [&](const Json& e, const std::string& ep) { n.children.push_back(Reader::index_value(e, ep)); });
  }
  // The matrix stays empty unless the file gives one, while the three parts below fall back to
  // identity values. If a node has both forms, both are kept.
  r.opt(j, p, "matrix", n.matrix, Reader::floats<16>);
  r.val(j, p, "translation", n.translation, Reader::floats<3>);
  r.val(j, p, "rotation", n.rotation, Reader::floats<4>);
  r.val(j, p, "scale", n.scale, Reader::floats<3>);
  return n;
}

Scene read_scene(const Reader& r, const Json& j, const std::string& p) {
  Reader::object(j, p);
  Scene s;
  if (const Json* ns = r.field(j, "nodes")) {
    Reader::each(*ns, Reader::member(p, "nodes"),
                 [&](const Json& e, const std::string& ep) { s.nodes.push_back(Reader::index_value(e, ep)); });
  }
  return s;
}

template <class T, class F>
void read_list(const Reader& r, const Json& root, const char* key, std::vector<T>& out, F f) {
  if (const Json* list = r.field(root, key)) {
    // Elements are appended in file order and none is skipped, so the position in the vector
    // equals the index by which the rest of the file refers to it. An absent list leaves the
    // vector empty.
    Reader::each(*list, key, [&](const Json& e, const std::string& p) { out.push_back(f(r, e, p)); });
  }
}

/// Line and column (both from 1) of byte `offset` in `text`.
std::pair<std::size_t, std::size_t> line_column(std::string_view text, std::size_t offset) {
  std::size_t line = 1, column = 1;
  for (std::size_t i = 0; i < offset && i < text.size(); ++i) {
    if (text[i] == '\n') {
      ++line;
      column = 1;
    } else {
      ++column;
    }
  }
  return {line, column};
}

/// Collects problems in document order.
class Checker {
 public:
  // Keeps a reference, so the document must outlive the checker.
  explicit Checker(const Document& d) : doc_(d) {}

  void index(const std::optional<Index>& i, std::size_t size, const std::string& path) {
    // An empty optional passes, since a reference may be left out; where it is mandatory, required
    // is called on the same path. One reports absence and the other a bad value, so a single
    // reference yields at most one of the two.
    if (i && *i >= size) add(path, kIndexOutOfBounds);
  }
  void required(bool present, const std::string& path) {
    if (!present) add(path, kMissingData);
  }
  void add(std::string path, std::string_view text) { out_.push_back({std::move(path), std::string(text)}); }

  std::vector<Problem> run();

 private:
  void accessor(const Accessor& a, const std::string& p);

  const Document& doc_;
  // Moved out at the end of run, so a checker serves for one run.
  std::vector<Problem> out_;
};

// Adds the problems of one accessor and carries on after each, so a single accessor can yield
// several. The later size check skips itself when the values it needs are unusable.
void Checker::accessor(const Accessor& a, const std::string& p) {
  const std::size_t views = doc_.buffer_views.size();
  index(a.buffer_view, views, p + ".bufferView");
  const std::uint32_t size = component_size(a.component_type);
  if (size == 0) add(p + ".componentType", kInvalidValue);
  required(a.count.has_value(), p + ".count");
  const std::uint32_t n = component_count(a.type);
  // An absent type is read as empty text, hence the separate message; a type that is present but
  // unknown is an invalid value.
  if (n == 0) add(p + ".type", a.type.empty() ? kMissingData : kInvalidValue);
  // Dividing the limit instead of multiplying the count keeps the check itself from overflowing,
  // and the tests for zero guard the divisions. Passing counts leave a spare factor of 64 above
  // the byte size. For VEC3 with 4-byte components the largest accepted count is
  // 24019198012642645.
  if (a.count && n != 0 && size != 0 && *a.count > std::numeric_limits<std::uint64_t>::max() / 64 / n / size) {
    add(p + ".count", kSizeExceedsLimits);
  }
  if (!a.sparse) return;
  const std::string sp = p + ".sparse";
  // As many replacements as elements is allowed; more is not. Without an accessor count there is
  // nothing to compare with, and its absence is already reported.
  if (a.count && a.sparse->count > *a.count) add(sp + ".count", kInvalidValue);
  required(a.sparse->indices.buffer_view.has_value(), sp + ".indices.bufferView");
  index(a.sparse->indices.buffer_view, views, sp + ".indices.bufferView");
  const std::uint32_t ict = a.sparse->indices.component_type;
  // Narrower than the accessor's own check: component_size would also accept signed and
  // floating-point codes, which cannot serve as indices.
  if (ict != 5121 && ict != 5123 && ict != 5125) add(sp + ".indices.componentType", kInvalidValue);
  required(a.sparse->values.buffer_view.has_value(), sp + ".values.bufferView");
  index(a.sparse->values.buffer_view, views, sp + ".values.bufferView");
}

// Walks the lists in a fixed order, which sets the order of the reported problems. A problem does
// not stop the run, so code that follows a reference here must test its range again first.
std::vector<Problem> Checker::run() {
  const Document& d = doc_;
  required(d.has_asset, "asset");
  for (std::size_t i = 0; i < d.extensions_required.size(); ++i) {
    // Listing an extension is enough for a problem, whatever its name.
    add(fmt::format("extensionsRequired[{}]", i), kUnsupportedExtension);
  }
  for (std::size_t i = 0; i < d.buffers.size(); ++i) {
    required(d.buffers[i].byte_length.has_value(), fmt::format("buffers[{}].byteLength", i));
  }
  for (std::size_t i = 0; i < d.buffer_views.size(); ++i) {
    const BufferView& v = d.buffer_views[i];
    const std::string p = fmt::format("bufferViews[{}]", i);
    required(v.buffer.has_value(), p + ".buffer");
    index(v.buffer, d.buffers.size(), p + ".buffer");
    required(v.byte_length.has_value(), p + ".byteLength");
    // An absent stride passes. Of the given ones, 12 is accepted, while 0, 6 and 256 fail the
    // lower limit, the multiple of 4 and the upper limit in turn.
    if (v.byte_stride && (*v.byte_stride < 4 || *v.byte_stride > 252 || *v.byte_stride % 4 != 0)) {
      add(p + ".byteStride", kInvalidValue);
    }
  }
  for (std::size_t i = 0; i < d.accessors.size(); ++i) accessor(d.accessors[i], fmt::format("accessors[{}]", i));
  for (std::size_t i = 0; i < d.images.size(); ++i) {
    const Image& im = d.images[i];
    const std::string p = fmt::format("images[{}]", i);
    index(im.buffer_view, d.buffer_views.size(), p + ".bufferView");
    // Either source will do; when both are absent the problem is filed under the uri path.
    if (!im.uri && !im.buffer_view) add(p + ".uri", kMissingData);
    // The media type is demanded just for images held in a buffer view; an image given by uri
    // alone may omit it.
    if (im.buffer_view && !im.mime_type) add(p + ".mimeType", kMissingData);
  }
  for (std::size_t i = 0; i < d.textures.size(); ++i) {
    index(d.textures[i].source, d.images.size(), fmt::format("textures[{}].source", i));
  }
  for (std::size_t i = 0; i < d.materials.size(); ++i) {
    index(d.materials[i].base_color_texture, d.textures.size(),
          fmt::format("materials[{}].pbrMetallicRoughness.baseColorTexture.index", i));
  }
  for (std::size_t i = 0; i < d.meshes.size(); ++i) {
    const Mesh& m = d.meshes[i];
    if (m.primitives.empty()) add(fmt::format("meshes[{}].primitives", i), kMissingData);
    for (std::size_t k = 0; k < m.primitives.size(); ++k) {
      const Primitive& prim = m.primitives[k];
      const std::string p = fmt::format("meshes[{}].primitives[{}]", i, k);
      for (const auto& [name, acc] : prim.attributes) {
        index(acc, d.accessors.size(), fmt::format("{}.attributes[\"{}\"]", p, name));
      }
      index(prim.indices, d.accessors.size(), p + ".indices");
      // The index call above records a bad reference but does not stop, so the range is tested
      // again before the accessor is read.
      if (prim.indices && *prim.indices < d.accessors.size()) {
        const Accessor& a = d.accessors[*prim.indices];
        const std::uint32_t ct = a.component_type;
        // Vertex indices must be single unsigned integers of 1, 2 or 4 bytes. An accessor that is
        // valid by itself, such as one of floats, is still refused in this role.
        if ((ct != 5121 && ct != 5123 && ct != 5125) || a.type != "SCALAR") add(p + ".indices", kInvalidValue);
      }
      index(prim.material, d.materials.size(), p + ".material");
      if (prim.mode > 6) add(p + ".mode", kInvalidValue);
    }
  }
  for (std::size_t i = 0; i < d.nodes.size(); ++i) {
    const Node& n = d.nodes[i];
    const std::string p = fmt::format("nodes[{}]", i);
    index(n.mesh, d.meshes.size(), p + ".mesh");
    for (std::size_t k = 0; k < n.children.size(); ++k) {
      // Children are checked by range alone. A node that lists itself as a child passes, so code
      // that walks the tree must deal with cycles itself.
      index(n.children[k], d.nodes.size(), fmt::format("{}.children[{}]", p, k));
    }
  }
  for (std::size_t i = 0; i < d.scenes.size(); ++i) {
    for (std::size_t k = 0; k < d.scenes[i].nodes.size(); ++k) {
      index(d.scenes[i].nodes[k], d.nodes.size(), fmt::format("scenes[{}].nodes[{}]", i, k));
    }
  }
  index(d.scene, d.scenes.size(), "scene");
  // The list is a member, not a local, so without the explicit move the return would copy it.
  return std::move(out_);
}

}  // namespace

std::optional<Index> Primitive::attribute(std::string_view name) const {
  // Compares names exactly, including case, in a linear search.
  for (const auto& [key, acc] : attributes) {
    if (key == name) return acc;
  }
  return std::nullopt;
}

std::uint32_t component_count(std::string_view type) {
  // Counts components only, so VEC4 and MAT2 both give 4, and any padding between matrix columns
  // is not included.
  static constexpr std::pair<std::string_view, std::uint32_t> kTypes[] = {
      {"SCALAR", 1}, {"VEC2", 2}, {"VEC3", 3}, {"VEC4", 4}, {"MAT2", 4}, {"MAT3", 9}, {"MAT4", 16}};
  for (const auto& [name, n] : kTypes) {
    if (name == type) return n;
  }
  return 0;
}

std::uint32_t component_size(std::uint32_t component_type) {
  switch (component_type) {
    case 5120:
    case 5121: return 1;
    case 5122:
    case 5123: return 2;
    case 5125:
    case 5126: return 4;
    // Zero marks an unknown code, including 5124, which lies between known ones. Callers must test
    // for it before dividing by the size.
    default: return 0;
  }
}

std::expected<Document, std::string> parse(std::string_view json) {
  // Declared outside the first try block because the second one reads from it.
  Json root;
  try {
    root = Json::parse(json.begin(), json.end());
  } catch (const Json::parse_error& e) {
    // The library counts the byte position from 1, whereas line_column takes an offset from 0. The
    // test for 0 prevents the unsigned subtraction from wrapping round to a huge offset.
    const auto [line, column] = line_column(json, e.byte == 0 ? 0 : e.byte - 1);
    // nlohmann's text starts "[json.exception.parse_error.101] parse error at ...: "; keep what follows.
    std::string_view what = e.what();
    const std::size_t colon = what.find(": ");
    if (colon != std::string_view::npos) what.remove_prefix(colon + 2);
    return std::unexpected(fmt::format("{} at line {} column {}", what, line, column));
  } catch (const Json::out_of_range&) {
    // A number too large for a double (found by fuzzing) is not an escape from the reader.
    return std::unexpected(std::string("a number is out of range"));
  }
  try {
    Reader r;
    // From here on the text is valid JSON, and what can fail is the kind of a value. References
    // between lists are not resolved, so the order of the reads decides just which error is found
    // first.
    Reader::object(root, "(root)");
    Document d;
    if (const Json* asset = r.field(root, "asset")) {
      Reader::object(*asset, "asset");
      // Records presence alone; nothing inside the asset object is read.
      d.has_asset = true;
    }
    if (const Json* ext = r.field(root, "extensionsRequired")) {
      Reader::each(*ext, "extensionsRequired", [&](const Json& e, const std::string& p) {
        d.extensions_required.push_back(Reader::string_value(e, p));
      });
    }
    read_list(r, root, "buffers", d.buffers, read_buffer);
    read_list(r, root, "bufferViews", d.buffer_views, read_view);
    read_list(r, root, "accessors", d.accessors, read_accessor);
    read_list(r, root, "images", d.images, read_image);
    read_list(r, root, "textures", d.textures, read_texture);
    read_list(r, root, "materials", d.materials, read_material);
    read_list(r, root, "meshes", d.meshes, read_mesh);
    read_list(r, root, "nodes", d.nodes, read_node);
    read_list(r, root, "scenes", d.scenes, read_scene);
    r.opt(root, "", "scene", d.scene, Reader::index_value);
    return d;
  } catch (const ShapeError& e) {
    return std::unexpected(e.text);
  } catch (const Json::exception& e) {
    // Catches what the library itself throws during the reads, so that such an error also comes
    // back as a result.
    return std::unexpected(std::string(e.what()));
  }
}

// The checker lives for this one expression, and the returned problems own their strings.
std::vector<Problem> validate(const Document& doc) { return Checker(doc).run(); }

}  // namespace zuv::gltf_import::doc
