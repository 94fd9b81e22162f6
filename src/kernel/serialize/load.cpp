// Reading a .zuv file into its checked content: container, manifest, references, version rules
// and the conversion of every list, in the fixed stage order (first fault wins).
#include "kernel/serialize/load.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <set>
#include <new>
#include <unordered_map>

#include "kernel/base/json_strict.hpp"
#include "kernel/base/parallel_for.hpp"
#include "kernel/base/numfmt.hpp"
#include "kernel/serialize/save.hpp"
#include "kernel/serialize/zip_read.hpp"

namespace zuv::kernel {
namespace {

using Err = std::unexpected<LoadError>;

using loading::dangling;
using loading::malformed;

// A NaN or an infinity in one component is enough to fail the whole triple. Callers use this to
// report a bad coordinate in its own words before they measure lengths or distances.
bool finite3(const Vec3Dto& v) { return std::isfinite(v[0]) && std::isfinite(v[1]) && std::isfinite(v[2]); }
Point3 pt(const Vec3Dto& v) { return {v[0], v[1], v[2]}; }
Vec3 vec(const Vec3Dto& v) { return {v[0], v[1], v[2]}; }
double len3(const Vec3Dto& v) { return std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]); }

/// Text in double quotes with backslash escapes, as paths and words appear in messages.
std::string quoted(const std::string& s) {
  std::string out = "\"";
  for (char c : s) {
    // Just the quote and the backslash get a backslash in front. Other bytes, UTF-8 sequences and
    // control characters included, are copied as they stand, so a"b comes out as "a\"b".
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

// Shows a tag path as a bracketed list, so the segments a and b give ["a", "b"] and an empty path
// gives []. Quoting each segment keeps a comma inside a segment apart from the separator.
std::string path_text(const TagPathDto& p) {
  std::string out = "[";
  for (std::size_t i = 0; i < p.size(); ++i) out += (i ? ", " : "") + quoted(p[i]);
  return out + "]";
}

/// Whether the text is empty once Unicode White_Space is removed from both ends.
bool blank(const std::string& s) {
  // Trimming both ends leaves nothing exactly when each code point is white space, so one forward
  // scan that stops at the first other character is enough. An empty string never enters the loop
  // and counts as blank.
  std::size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    std::uint32_t cp = 0;
    std::size_t n = 1;
    if (c < 0x80) {
      cp = c;
    } else if ((c & 0xE0) == 0xC0 && i + 1 < s.size()) {
      // Two-byte UTF-8: five bits of the lead byte, then six of the next. The bytes C2 A0 give (2
      // << 6) | 0x20 = 0xA0, the no-break space.
      cp = ((c & 0x1Fu) << 6) | (static_cast<unsigned char>(s[i + 1]) & 0x3Fu);
      n = 2;
    } else if ((c & 0xF0) == 0xE0 && i + 2 < s.size()) {
      // Three-byte UTF-8: four bits, then six and six. The bytes E3 80 80 give 3 << 12 = 0x3000,
      // the ideographic space, which is the highest code point in the list below.
      cp = ((c & 0x0Fu) << 12) | ((static_cast<unsigned char>(s[i + 1]) & 0x3Fu) << 6) |
           (static_cast<unsigned char>(s[i + 2]) & 0x3Fu);
      n = 3;
    } else {
      // Four-byte leads, stray continuation bytes and sequences cut off by the end of the text
      // land here. A four-byte sequence encodes code points from 0x10000 up, above the whole white
      // space list, so it needs no decoding to count as visible text.
      return false;
    }
    const bool ws = (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
                    (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F || cp == 0x205F ||
                    cp == 0x3000;
    if (!ws) return false;
    i += n;
  }
  return true;
}

// Converts the strict parser's tree by recursion, one call level per level of nesting. Signed,
// unsigned and floating numbers are passed on in their own types, so a large unsigned integer does
// not go through a double. `convert_attrs` uses this to hand values to `AttrValue`.
nlohmann::json to_nlohmann(const JsonValue& v) {
  using T = JsonValue::Type;
  switch (v.type) {
    case T::Null: return nullptr;
    case T::Bool: return v.b;
    case T::Int: return v.i;
    case T::UInt: return v.u;
    case T::Float: return v.f;
    case T::String: return v.s;
    case T::Array: {
      nlohmann::json a = nlohmann::json::array();
      for (const JsonValue& x : v.items) a.push_back(to_nlohmann(x));
      return a;
    }
    case T::Object: {
      nlohmann::json o = nlohmann::json::object();
      // Assignment through the key means that a later member with the same key would replace the
      // earlier one.
      for (const JsonMember& m : v.members) o[m.key] = to_nlohmann(m.value);
      return o;
    }
  }
  // Reached just for a type value outside the enumerators; the switch itself returns for each
  // listed type.
  return nullptr;
}

std::expected<Plane, LoadError> decode_plane(const PlaneDto& p, const std::string& label) {
  // This must come before the length test: with a NaN component the length is NaN, `len < 1e-12`
  // is false, and the plane would pass as a good one.
  for (double x : p)
    if (!std::isfinite(x)) return malformed(fmt::format("{} has a non-finite plane", label));
  const Vec3 n{p[0], p[1], p[2]};
  const double len = n.length();
  // The normal need not be unit length here, since it is divided by its length below. A length
  // under 1e-12 gives no usable direction, and zero would mean a division by zero.
  if (len < 1e-12) return malformed(fmt::format("{} has a degenerate plane normal", label));
  return Plane{n / len, len * p[3]};
}

// Takes just the point from the record. The node that the anchor names is not put in the `Anchor`:
// `decode_annotation` carries it beside the annotation as `node_a` or `node_b`, and
// `validate_manifest_references` checks its range in a later stage.
std::expected<Anchor, LoadError> decode_anchor(const AnchorDto& a, const std::string& label) {
  if (!finite3(a.p)) return malformed(fmt::format("{} has a non-finite anchor point", label));
  return Anchor{pt(a.p), std::nullopt};
}

// The projection word is checked before the numbers, so a camera with both faults is reported for
// the word. The numbers are tested for being finite and are then stored as given. The document
// camera and the scene cameras both come through here.
std::expected<CameraState, LoadError> decode_camera(const CameraDto& c) {
  Projection proj;
  if (c.projection == "perspective")
    proj = Projection::Perspective;
  else if (c.projection == "parallel")
    proj = Projection::Parallel;
  else
    return malformed(fmt::format("camera has unknown projection '{}'", c.projection));
  if (!std::isfinite(c.fov_deg) || !finite3(c.eye) || !finite3(c.target) || !finite3(c.up))
    return malformed("camera has a non-finite fov or coordinate");
  return CameraState{pt(c.eye), pt(c.target), vec(c.up), c.fov_deg, proj};
}

std::expected<SectionPlane, LoadError> decode_section_plane(const SectionPlaneDto& s) {
  const double len = len3(s.normal);
  // The comparison is written as a negated `<=` so that a NaN length fails it. The normal is
  // stored as read, not rescaled, so a length of 1.0000005 is accepted and kept. A non-finite
  // origin is refused with this same message.
  if (!finite3(s.origin) || !finite3(s.normal) || !(std::fabs(len - 1.0) <= 1e-6))
    return malformed("section_plane normal must be unit length and finite");
  return SectionPlane{pt(s.origin), vec(s.normal), s.active};
}

// Rebuilds a sketch in dependency order: vertices, curve records, edges, regions. Edges and
// regions name vertices by position in the file's list, and edges decide the order in which curves
// enter the store. The first fault returns at once and the half-built sketch is dropped.
std::expected<Sketch, LoadError> decode_sketch(const SketchDto& d) {
  const Vec3 n{d.plane[0], d.plane[1], d.plane[2]};
  // The normal must already be unit length to within 1e-9, as it goes into the plane without
  // rescaling. The negated form also refuses a NaN length.
  if (!(std::fabs(n.length() - 1.0) <= 1e-9))
    return malformed(fmt::format("sketch {} has degenerate plane normal", d.id));
  Sketch s = Sketch::on_plane(Plane{n, d.plane[3]});
  // Maps a file position to the key its vertex got on insertion: index i in an edge or a region
  // means `vkeys[i]`. Its size is therefore the bound that each index is tested against.
  std::vector<SketchVertexId> vkeys;
  vkeys.reserve(d.vertices.size());
  for (const SketchVertexDto& v : d.vertices) vkeys.push_back(s.vertices.insert(SketchVertex{pt(v.p)}));
  // Curve data is collected by id first and is not yet inserted. The edges below insert the
  // curves, so that the store follows their first appearance and not the order of this list.
  std::map<std::uint32_t, CurveAnalytic> records;
  for (const SketchCurveDto& c : d.curves) {
    // Negated so that a NaN radius fails as well. Infinity passes the first half, which is why the
    // second test is needed.
    if (!(c.radius > 1e-9) || !std::isfinite(c.radius))
      return malformed(
          fmt::format("sketch {} curve {} has degenerate radius {}", d.id, c.id, format_display_double(c.radius)));
    // A record without a kind is a circle; a kind that is given must be one of the two known
    // words.
    CurveKind kind = CurveKind::Circle;
    if (c.kind && *c.kind == "polygon")
      kind = CurveKind::Polygon;
    else if (c.kind && *c.kind != "circle")
      return malformed(fmt::format("sketch {} curve {} has unknown kind {}", d.id, c.id, quoted(*c.kind)));
    if (!records.emplace(c.id, CurveAnalytic{pt(c.center), c.radius, kind}).second)
      return malformed(fmt::format("sketch {} curve {} appears twice", d.id, c.id));
  }
  std::vector<SketchCurveId> curve_keys;
  for (const SketchEdgeDto& e : d.edges) {
    if (e.from >= vkeys.size() || e.to >= vkeys.size())
      return dangling(fmt::format("sketch {} edge {} references out-of-range vertex", d.id, e.id));
    std::optional<SketchCurveId> curve;
    if (e.curve) {
      // Curve indices must appear as 0, 1, 2 and so on, each new one being the next unused number.
      // Edges with indices 0, 0, 1 pass: the first 0 and the 1 each insert a curve and the second
      // 0 reuses one. Edges with 0, 2 are refused, because after one curve the next unseen index
      // is 1.
      const std::size_t next = curve_keys.size();
      if (*e.curve > next)
        return malformed(fmt::format(
            "sketch {} edge {} curve index {} is not dense in first appearance order (next unseen index is {})", d.id,
            e.id, *e.curve, next));
      if (*e.curve == next) {
        // An index with no record is allowed: the curve is inserted with an empty value, so the
        // edges still share one curve key but have no centre or radius.
        const auto it = records.find(*e.curve);
        curve_keys.push_back(
            s.curves.insert(it == records.end() ? std::nullopt : std::optional<CurveAnalytic>(it->second)));
      }
      curve = curve_keys[*e.curve];
    }
    s.edges.insert(SketchEdge{vkeys[e.from], vkeys[e.to], curve});
  }
  // Indices are dense, so each id below `curve_keys.size()` was used by some edge, and an id at or
  // above it by none. This can be known only after the edge loop.
  for (const auto& [cid, rec] : records)
    if (cid >= curve_keys.size())
      return malformed(fmt::format("sketch {} curve {} is referenced by no edge", d.id, cid));
  for (const SketchRegionDto& r : d.regions) {
    SketchRegion region;
    // Rings are stored as vertex keys in file order. An index past the vertex list is a dangling
    // reference, and the test has to come before `vkeys` is read with it.
    for (std::uint32_t v : r.outer) {
      if (v >= vkeys.size())
        return dangling(fmt::format("sketch {} region {} outer vertex id {} out of range", d.id, r.id, v));
      region.outer.push_back(vkeys[v]);
    }
    for (const auto& hole : r.holes) {
      std::vector<SketchVertexId> ring;
      for (std::uint32_t v : hole) {
        if (v >= vkeys.size())
          return dangling(fmt::format("sketch {} region {} hole vertex id {} out of range", d.id, r.id, v));
        ring.push_back(vkeys[v]);
      }
      region.holes.push_back(std::move(ring));
    }
    s.regions.insert(std::move(region));
  }
  // Runs after the last insertion, when the vertices, curves, edges and regions of the record are
  // in place; nothing is added to the sketch after it.
  s.recompute_islands();
  return s;
}

// A point guide is done after the coordinate check, and a direction given with it is ignored. A
// line needs a direction that is present, finite and of unit length, tested in that order so that
// each fault gets its own message.
std::expected<Guide, LoadError> decode_guide(const GuideDto& g) {
  if (!finite3(g.p)) return malformed(fmt::format("guide {} has a non-finite coordinate", g.id));
  if (g.kind == "point") return GuidePoint{pt(g.p)};
  if (g.kind != "line") return malformed(fmt::format("guide {} has unknown kind '{}'", g.id, g.kind));
  if (!g.dir) return malformed(fmt::format("guide {} is a line but has no direction", g.id));
  if (!finite3(*g.dir)) return malformed(fmt::format("guide {} has a non-finite direction", g.id));
  // The direction is kept as read, so it must be a unit vector already. Huge finite components
  // whose squares overflow give an infinite length, which fails this test too.
  if (!(std::fabs(len3(*g.dir) - 1.0) <= 1e-9))
    return malformed(fmt::format("guide {} direction is not a unit vector", g.id));
  return GuideLine{pt(g.p), vec(*g.dir)};
}

// Turns one record into a linear, radial or leader annotation. Each kind tests its own required
// fields in a fixed order and returns the first fault, so moving a check changes which error a
// file with several faults reports. Anchor `a` is shared by the kinds and is checked before the
// kind word.
std::expected<RawAnnotation, LoadError> decode_annotation(const AnnotationDto& d) {
  const std::string label = fmt::format("annotation {}", d.id);
  auto a = decode_anchor(d.a, label);
  if (!a) return Err(a.error());
  // Builds the error for an absent field, for example "annotation 4 (linear) is missing 'offset'".
  // Returning its result from a branch refuses the annotation.
  auto missing = [&](std::string_view key) {
    return malformed(fmt::format("annotation {} ({}) is missing '{}'", d.id, d.kind, key));
  };
  RawAnnotation out;
  out.node_a = d.a.node;
  out.detached = d.detached;
  if (d.kind == "linear") {
    if (!d.b) return missing("b");
    auto b = decode_anchor(*d.b, label);
    if (!b) return Err(b.error());
    if (!d.offset) return missing("offset");
    if (!finite3(*d.offset)) return malformed(fmt::format("annotation {} has a non-finite offset", d.id));
    if (!d.plane) return missing("plane");
    auto plane = decode_plane(*d.plane, label);
    if (!plane) return Err(plane.error());
    // The limit is on the squared distance, so 1e-18 means anchors 1e-9 apart or closer are
    // refused. The negation makes a NaN distance fail as well.
    if (!(distance_squared(a->point, b->point) > 1e-18))
      return malformed(fmt::format("annotation {} has coincident dimension anchors", d.id));
    out.node_b = d.b->node;
    out.annotation = LinearDimension{*a, *b, vec(*d.offset), *plane, d.text_override};
    return out;
  }
  if (d.kind == "radial") {
    if (!d.radial_kind) return missing("radial_kind");
    // Left without a value on purpose: the two known words set it and the remaining branch
    // returns, so it is set before it is used.
    RadialKind rk;
    if (*d.radial_kind == "radius")
      rk = RadialKind::Radius;
    else if (*d.radial_kind == "diameter")
      rk = RadialKind::Diameter;
    else
      return malformed(fmt::format("annotation {} has unknown radial kind '{}'", d.id, *d.radial_kind));
    if (!d.curve) return missing("curve");
    if (!finite3(d.curve->center)) return malformed(fmt::format("annotation {} has a non-finite curve center", d.id));
    // `> 0` refuses zero, negative and NaN radii, and the second test refuses infinity.
    if (!(d.curve->radius > 0) || !std::isfinite(d.curve->radius))
      return malformed(fmt::format("annotation {} has a non-positive curve radius", d.id));
    auto plane = decode_plane(d.curve->plane, label);
    if (!plane) return Err(plane.error());
    if (!d.leader_dir) return missing("leader_dir");
    if (!finite3(*d.leader_dir)) return malformed(fmt::format("annotation {} has a non-finite leader direction", d.id));
    // A second anchor is optional for this kind. Just its node is kept; its point is neither
    // checked nor stored. The leader branch does the same.
    out.node_b = d.b ? d.b->node : std::nullopt;
    out.annotation = RadialDimension{*a, rk, CapturedCurve{*plane, pt(d.curve->center), d.curve->radius},
                                     vec(*d.leader_dir), d.text_override};
    return out;
  }
  if (d.kind == "leader") {
    if (!d.offset) return missing("offset");
    if (!finite3(*d.offset)) return malformed(fmt::format("annotation {} has a non-finite offset", d.id));
    // The text is required here, while the dimension kinds take an optional override.
    if (!d.text) return missing("text");
    out.node_b = d.b ? d.b->node : std::nullopt;
    out.annotation = LeaderNote{*a, vec(*d.offset), *d.text};
    return out;
  }
  return malformed(fmt::format("annotation {} has unknown kind '{}'", d.id, d.kind));
}

// Node ids are positions in the manifest's lists, so a valid id is below the list's length. An
// out-of-range id is reported as dangling with `prefix` in front; an unknown kind word is
// malformed and ends with `kind_suffix`.
std::expected<void, LoadError> check_node_ref(const NodeRefDto& r, const Manifest& m, std::size_t objects,
                                              const std::string& prefix, const std::string& kind_suffix) {
  if (r.kind == "group") {
    if (r.id >= m.groups.size()) return dangling(fmt::format("{} group id {} out of range", prefix, r.id));
  } else if (r.kind == "instance") {
    if (r.id >= m.instances.size()) return dangling(fmt::format("{} instance id {} out of range", prefix, r.id));
  } else if (r.kind == "object") {
    if (r.id >= objects) return dangling(fmt::format("{} object id {} out of range", prefix, r.id));
  } else {
    return malformed(fmt::format("unknown node kind '{}'{}", r.kind, kind_suffix));
  }
  return {};
}

/// Index checks between manifest lists and the version rules on owners, consumed pairs,
/// camera, axes, section plane and scenes.
std::expected<void, LoadError> validate_manifest_references(const Manifest& m, std::size_t objects,
                                                            std::size_t materials) {
  const std::uint32_t v = m.format_version;
  for (const GroupDto& g : m.groups)
    for (const NodeRefDto& r : g.members)
      if (auto ok = check_node_ref(r, m, objects, fmt::format("group {} member", g.id), ""); !ok) return ok;
  // Owners name a component by its position in the list, so `p` is what they are compared with;
  // `c.id` appears in messages only.
  for (std::size_t p = 0; p < m.components.size(); ++p) {
    const ComponentDto& c = m.components[p];
    for (const MemberDto& mem : c.members) {
      const NodeRefDto& r = mem.ref;
      auto out_of_range = [&] {
        return dangling(fmt::format("component {} member {} id {} out of range", c.id, r.kind, r.id));
      };
      auto disagrees = [&] {
        return malformed(fmt::format("component {} lists member {} {} whose owner disagrees", c.id, r.kind, r.id));
      };
      if (r.kind == "object") {
        if (r.id >= objects) return out_of_range();
      } else if (r.kind == "instance") {
        if (r.id >= m.instances.size()) return out_of_range();
        // The range test above must come first, since this line indexes with the id. An instance
        // with no owner also disagrees, because an empty optional differs from one holding a
        // position. The same holds for groups below; object members get the range test alone.
        if (m.instances[r.id].owner != std::optional<std::uint32_t>(static_cast<std::uint32_t>(p))) return disagrees();
      } else if (r.kind == "group") {
        if (r.id >= m.groups.size()) return out_of_range();
        if (m.groups[r.id].owner != std::optional<std::uint32_t>(static_cast<std::uint32_t>(p))) return disagrees();
      } else {
        return malformed(fmt::format("component {} member has unknown kind '{}'", c.id, r.kind));
      }
    }
  }
  for (const InstanceDto& i : m.instances)
    if (i.def >= m.components.size()) return dangling(fmt::format("instance {} def id {} out of range", i.id, i.def));
  for (const SketchDto& s : m.sketches) {
    if (!s.owner) continue;
    // The version rule is tested before the range, so an owner in an older manifest is reported
    // for its version even if its id is also out of range.
    if (v < 13)
      return malformed(fmt::format("sketch {} carries an owner in a v{} manifest (introduced at v{})", s.id, v, 13));
    if (*s.owner >= m.components.size())
      return dangling(fmt::format("sketch {} owner component id {} out of range", s.id, *s.owner));
  }
  for (const NodeRefDto& r : m.roots)
    if (auto ok = check_node_ref(r, m, objects, "root", " in roots"); !ok) return ok;
  for (const ObjectDto& o : m.objects)
    if (o.base_material && *o.base_material >= materials)
      return dangling(fmt::format("object {} base_material id {} out of range", o.id, *o.base_material));
  for (const AnnotationDto& a : m.annotations) {
    const std::string prefix = fmt::format("annotation {} anchor", a.id);
    if (a.a.node)
      if (auto ok = check_node_ref(*a.a.node, m, objects, prefix, " in annotation anchor"); !ok) return ok;
    if (a.b && a.b->node)
      if (auto ok = check_node_ref(*a.b->node, m, objects, prefix, " in annotation anchor"); !ok) return ok;
  }
  // A list in a version 11 or later manifest is refused here, so the range checks below have pairs
  // to look at only for versions up to 10.
  if (v >= 11 && !m.consumed.empty())
    return malformed(fmt::format("a v{} manifest must not carry a consumed list (retired at v{})", v, 11));
  if (v <= 12 && m.camera)
    return malformed(fmt::format("a v{} manifest must not carry a camera block (introduced at v{})", v, 13));
  if (v <= 12) {
    for (const auto& [s, r] : m.consumed) {
      // Each pair is a sketch position and a region position within that sketch. The sketch must
      // be checked first, as the next test indexes `m.sketches` with it.
      if (s >= m.sketches.size()) return dangling(fmt::format("consumed sketch id {} out of range", s));
      if (r >= m.sketches[s].regions.size())
        return dangling(fmt::format("consumed region id {} in sketch {} out of range", r, s));
    }
  }
  if (v <= 12 && m.axes) return malformed(fmt::format("a v{} manifest must not carry axes (introduced at v{})", v, 13));
  if (v <= 15 && (m.section_plane || !m.scenes.empty()))
    return malformed(fmt::format("a v{} manifest must not carry section_plane/scenes (introduced at v{})", v, 16));
  return {};
}

// Indexed by the numeric value of `RawKind`, so the words must stay in the order of that
// enumeration; `stable_ids` and `attributes` both read it that way.
constexpr const char* kKindWords[kRawKinds] = {"material", "object", "group", "component",
                                               "instance", "sketch", "guide", "tag"};

std::expected<AttrNamespaces, LoadError> convert_attrs(const AttrDictDto& dict, const std::string& label,
                                                       std::uint32_t v) {
  AttrNamespaces out;
  // An empty dictionary is accepted in each version; leaving before the version test keeps older
  // files without attributes readable.
  if (dict.empty()) return out;
  if (v <= 13) {
    // label is "kind position"
    return malformed(fmt::format("{} carries attrs in a v{} manifest (introduced at v{})", label, v, 14));
  }
  for (const auto& [ns, keys] : dict) {
    if (ns.empty()) return malformed(fmt::format("{}: empty attribute namespace", label));
    // Taken before the keys are visited, so a namespace with no keys still gets an entry in the
    // result.
    auto& dst = out[ns];
    for (const auto& [key, value] : keys) {
      if (key.empty()) return malformed(fmt::format("{}: empty attribute key in namespace '{}'", label, ns));
      auto converted = AttrValue::from_json_at(to_nlohmann(value), 0);
      if (!converted)
        return malformed(fmt::format("{}: attribute '{}':'{}': {}", label, ns, key, error_message(converted.error())));
      dst.emplace(key, std::move(*converted));
    }
  }
  return out;
}

/// Every geometry buffer copied out, in chunks of about `kGeometryChunkBytes` (a larger buffer in
/// a chunk of its own): the views into the file's bytes and the entries read into copies of
/// their own. The list of the entries goes: the chunks and where each buffer ends in its chunk
/// hold them.
void copy_geometry(RawDocument& raw) {
  // With a limit of 1,048,576 bytes, buffers of 600,000, 500,000 and 2,000,000 bytes go into three
  // chunks: the first two together exceed the limit, and the third exceeds it alone.
  constexpr std::size_t kGeometryChunkBytes = std::size_t{1} << 20;
  raw.geometry_chunk_of.reserve(raw.geometry.size());
  raw.geometry_end.reserve(raw.geometry.size());
  std::size_t first = 0;  // first buffer of the chunk being gathered
  std::size_t bytes = 0;
  auto close_chunk = [&](std::size_t end) {
    // An empty range makes no chunk, which matters for a document without geometry, where the
    // final call has nothing to close.
    if (first == end) return;
    MappedBytes chunk(bytes);
    std::uint8_t* at = chunk.data();
    for (std::size_t i = first; i < end; ++i) {
      const std::span<const std::uint8_t> bytes_of = raw.geometry[i].bytes();
      at = std::copy(bytes_of.begin(), bytes_of.end(), at);
      // The end is an offset within the chunk. Buffers lie back to back, so each starts where the
      // one before it in the same chunk ends, or at 0 for the first.
      raw.geometry_end.push_back(static_cast<std::uint32_t>(at - chunk.data()));
      // Swapping with an empty vector gives the entry's memory back at once, where `clear` would
      // keep the capacity. Copies and originals are then not all held together until the end.
      std::vector<std::uint8_t>().swap(raw.geometry[i].owned);
    }
    raw.geometry_chunks.push_back(std::move(chunk));
    first = end;
    bytes = 0;
  };
  for (std::size_t i = 0; i < raw.geometry.size(); ++i) {
    const std::size_t size = raw.geometry[i].bytes().size();
    // Testing `bytes != 0` lets a buffer above the limit enter a chunk that holds no bytes yet.
    // Without it, such a buffer as the first one would ask to close a chunk with nothing in it.
    if (bytes != 0 && bytes + size > kGeometryChunkBytes) close_chunk(i);
    bytes += size;
    // The number of finished chunks is the index the open chunk will get when it is pushed. This
    // must follow the possible close above, or the buffer would be assigned to the chunk before
    // its own.
    raw.geometry_chunk_of.push_back(static_cast<std::uint32_t>(raw.geometry_chunks.size()));
  }
  close_chunk(raw.geometry.size());
  raw.geometry = {};
}

/// Files from this size on have their archive opened on one thread while the manifest is read on
/// another: below it, starting the thread costs more than the overlap saves.
constexpr std::size_t kOverlapBytes = std::size_t{1} << 20;

/// The stages of reading a document's content from its container, in file order. Each stage
/// either succeeds or refuses the whole file.
class Decoder {
 public:
  using Step = std::expected<void, LoadError>;

  /// Container, manifest entry, manifest records and the version.
  Step open(std::span<const std::uint8_t> bytes) {
    // Views the bytes as characters without copying, so the bytes must outlive the text made from
    // them.
    auto text_of = [](std::span<const std::uint8_t> b) {
      return std::string_view(reinterpret_cast<const char*>(b.data()), b.size());
    };
    // While another thread opens the archive, this one reads the manifest where a plain walk of
    // the directory finds it; the reading counts only if the archive then gives that very text.
    std::span<const std::uint8_t> guessed;
    // Stays false for small files, on a single core, or when the entry is not located; the archive
    // is then opened first and the manifest read afterwards on this thread.
    bool guessing = false;
    if (bytes.size() >= kOverlapBytes && usable_cores() > 1)
      if (const auto at = ZipReader::locate(bytes, "manifest.json")) {
        guessed = *at;
        guessing = true;
      }
    // Each task fills its own slot, so the two need no lock between them. The slots are read only
    // after `parallel_for` has returned.
    std::optional<std::expected<ZipReader, ZipReadError>> opened;
    std::optional<std::expected<Manifest, std::string>> early;
    if (guessing) {
      // Two tasks for two threads, either taking both when the other cannot start.
      parallel_for(2, 2, [&](std::size_t task) {
        if (task == 0)
          opened.emplace(ZipReader::open(bytes));
        else
          early.emplace(read_manifest_text(text_of(guessed)));
      });
    } else {
      opened.emplace(ZipReader::open(bytes));
    }
    auto& zip = *opened;
    // The archive's fault is reported before the result of the early read is looked at, so a file
    // with both faults gives the same error whether or not the work was overlapped.
    if (!zip) return Err(LoadError::from_zip(zip.error()));
    zip_.emplace(std::move(*zip));
    auto text_bytes = zip_->view("manifest.json");
    if (!text_bytes) return Err(LoadError::from_zip(text_bytes.error()));
    const std::span<const std::uint8_t> bytes_of_text = text_bytes->bytes();
    // Compares address and length, not content: the same span of the same bytes is the same text.
    // If the entry's bytes lie elsewhere, such as in a buffer of their own, the early result is
    // dropped and the manifest is read again.
    const bool same_text = guessing && bytes_of_text.data() == guessed.data() && bytes_of_text.size() == guessed.size();
    auto parsed = same_text ? std::move(*early) : read_manifest_text(text_of(bytes_of_text));
    if (!parsed) return malformed(parsed.error());
    manifest_.emplace(std::move(*parsed));
    const std::uint32_t v = manifest_->format_version;
    // Version 0 and versions above `kFormatVersion` stop here, before a later stage applies its
    // version rules.
    if (v < 1 || v > kFormatVersion) return Err(LoadError::unsupported_version(v));
    raw_.format_version = v;
    return {};
  }

  // `open` must come first, because the stages dereference `zip_` and `manifest_`, which it fills.
  // The others run in the listed order and stop at the first failure, so that order decides which
  // fault is reported. The result is moved out at the end, so a `Decoder` serves one run.
  std::expected<RawDocument, LoadError> run(std::span<const std::uint8_t> bytes) {
    if (auto ok = open(bytes); !ok) return Err(ok.error());
    for (Step (Decoder::*step)() :
         {&Decoder::expansion, &Decoder::assets, &Decoder::records, &Decoder::references, &Decoder::view,
          &Decoder::component_members, &Decoder::names, &Decoder::stable_ids, &Decoder::attributes, &Decoder::assemble})
      if (auto ok = (this->*step)(); !ok) return Err(ok.error());
    return std::move(raw_);
  }

 private:
  Step expansion();
  Step assets();
  Step records();
  Step references() {
    const Manifest& m = *manifest_;
    return validate_manifest_references(m, m.objects.size(), m.materials.size());
  }
  Step view();
  Step component_members();
  Step names();
  Step stable_ids();
  Step attributes();
  Step assemble();

  std::optional<ZipReader> zip_;
  std::optional<Manifest> manifest_;
  RawDocument raw_;
};

/// What the document would save, from the manifest and the container's directory: an entry per
/// object and per textured material, each as large as the entry it names. Records may name one
/// entry many times, and each takes it whole: past what a file may hold, the file is refused
/// before any entry is read, as no save of its document could be opened again.
Decoder::Step Decoder::expansion() {
  const Manifest& m = *manifest_;
  // Three objects and two materials, one of them with a texture, give 1 + 3 + 1 = 5 entries. The
  // bool in the loop adds 0 or 1.
  std::uint64_t entries = 1 + m.objects.size();
  for (const MaterialDto& d : m.materials) entries += d.texture.has_value();
  if (entries > kMaxSavedEntries) return Err(LoadError::too_large());
  // An entry the reader cannot take counts nothing: the read that follows names it.
  std::map<std::string_view, std::uint64_t> sizes;
  const auto size_of = [&](const std::string& name) {
    // Each name is looked up in the directory once and remembered. The keys are views of the
    // manifest's own strings, which stay in place while this map exists.
    const auto [it, added] = sizes.try_emplace(name, 0);
    if (added) it->second = zip_->stored_size(name).value_or(0);
    return it->second;
  };
  std::uint64_t bytes = 0;
  for (const MaterialDto& d : m.materials)
    if (d.texture) bytes += size_of(d.texture->asset);
  // The size is added per object, not per distinct entry: an entry of 10 MB named by three objects
  // counts 30 MB.
  for (const ObjectDto& d : m.objects) bytes += size_of(d.geometry);
  if (bytes > kMaxFileBytes) return Err(LoadError::too_large());
  return {};
}

/// Materials with their textures, objects with their geometry entries.
Decoder::Step Decoder::assets() {
  const Manifest& m = *manifest_;
  RawDocument& raw = raw_;
  // The bytes of each texture entry read so far: the materials that name one entry share them.
  std::map<std::string_view, std::shared_ptr<const std::vector<std::uint8_t>>> images;
  for (const MaterialDto& d : m.materials) {
    Material mat;
    mat.name = d.name;
    mat.color = Rgba{d.color[0], d.color[1], d.color[2], d.color[3]};
    if (d.texture) {
      // A reference to the map's slot, which is null on the first visit. Filling it through the
      // reference is what lets the next material naming the same entry reuse the bytes without
      // another read.
      std::shared_ptr<const std::vector<std::uint8_t>>& bytes = images[d.texture->asset];
      if (!bytes) {
        auto image = zip_->read(d.texture->asset);
        if (!image) return Err(LoadError::from_zip(image.error()));
        bytes = std::make_shared<const std::vector<std::uint8_t>>(std::move(*image));
      }
      ImageFormat fmt_word;
      if (d.texture->format == "png")
        fmt_word = ImageFormat::Png;
      else if (d.texture->format == "jpg" || d.texture->format == "jpeg")
        fmt_word = ImageFormat::Jpg;
      else
        return malformed(fmt::format("unknown texture format '{}'", d.texture->format));
      mat.texture = Texture{bytes, fmt_word, d.texture->world_size};
    }
    raw.materials.push_back(std::move(mat));
  }
  raw.geometry.reserve(m.objects.size());
  // Geometry, base materials and names are filled in step, so position i in each list is the same
  // object. The base material is stored unchecked here; the `references` stage tests its range
  // later. An entry may be a view into the file's bytes, which must then stay alive while it is
  // used.
  for (const ObjectDto& d : m.objects) {
    auto geometry = zip_->view(d.geometry);
    if (!geometry) return Err(LoadError::from_zip(geometry.error()));
    raw.geometry.push_back(std::move(*geometry));
    raw.object_base_materials.push_back(d.base_material);
    raw.object_names.push_back(d.name);
  }
  return {};
}

/// Sketches and their owners, guides, annotations.
Decoder::Step Decoder::records() {
  const Manifest& m = *manifest_;
  const std::uint32_t v = manifest_->format_version;
  RawDocument& raw = raw_;
  for (const SketchDto& d : m.sketches) {
    auto s = decode_sketch(d);
    if (!s) return Err(s.error());
    raw.sketches.push_back(std::move(*s));
  }
  for (const SketchDto& d : m.sketches) raw.sketch_owners.push_back(d.owner);
  for (const GuideDto& d : m.guides) {
    auto g = decode_guide(d);
    if (!g) return Err(g.error());
    raw.guides.push_back(*g);
  }
  // Checked before an annotation is decoded, so an older manifest is refused for having the list
  // at all and not for a fault inside it.
  if (v <= 12 && !m.annotations.empty())
    return malformed(fmt::format("a v{} manifest must not carry annotations (introduced at v{})", v, 13));
  for (const AnnotationDto& d : m.annotations) {
    auto a = decode_annotation(d);
    if (!a) return Err(a.error());
    raw.annotations.push_back(std::move(*a));
  }
  return {};
}

/// Axes, camera, section plane, scenes.
Decoder::Step Decoder::view() {
  const Manifest& m = *manifest_;
  RawDocument& raw = raw_;
  if (m.axes) {
    // The frame is built first and stored only once its own validation passes.
    const AxesFrame frame{pt(m.axes->origin), vec(m.axes->x), vec(m.axes->y)};
    if (auto ok = frame.validate(); !ok) return malformed(fmt::format("axes: {}", error_message(ok.error())));
    raw.axes = frame;
  }
  if (m.camera) {
    auto c = decode_camera(*m.camera);
    if (!c) return Err(c.error());
    raw.camera = *c;
  }
  if (m.section_plane) {
    auto s = decode_section_plane(*m.section_plane);
    if (!s) return Err(s.error());
    raw.section_plane = *s;
  }
  for (const SceneDto& d : m.scenes) {
    if (blank(d.name)) return malformed(fmt::format("scene {} has an empty name", d.sid));
    Scene scene;
    scene.sid = d.sid;
    scene.name = d.name;
    scene.description = d.description;
    if (d.camera) {
      auto c = decode_camera(*d.camera);
      if (!c) return Err(c.error());
      scene.camera = *c;
    }
    // The section has three states: an explicit null stores `SectionNone`, a plane stores the
    // checked plane, and any other state leaves the field as `Scene` initialises it. Merging the
    // first and last would lose the difference between null and not given.
    if (d.section_state == SectionStateDto::Null) scene.section = SectionNone{};
    if (d.section_state == SectionStateDto::Plane) {
      auto s = decode_section_plane(d.section);
      if (!s) return Err(s.error());
      scene.section = *s;
    }
    // An absent list leaves the field untouched, while an empty list stores an empty set. The set
    // also orders the ids and drops repeats.
    if (d.hidden_nodes) scene.hidden_nodes = std::set<std::uint64_t>(d.hidden_nodes->begin(), d.hidden_nodes->end());
    if (d.hidden_tags) scene.hidden_tags = std::set<std::uint64_t>(d.hidden_tags->begin(), d.hidden_tags->end());
    if (d.display) scene.display = DisplayFlags{d.display->grid, d.display->axes, d.display->guides};
    raw.scenes.push_back(std::move(scene));
  }
  return {};
}

/// Component members with their version rules, then owners' version rules.
Decoder::Step Decoder::component_members() {
  const Manifest& m = *manifest_;
  const std::uint32_t v = manifest_->format_version;
  RawDocument& raw = raw_;
  for (const ComponentDto& c : m.components) {
    std::vector<NodeRefDto> members;
    for (const MemberDto& mem : c.members) {
      // The written form of a member must match the version: bare integers up to 14, node
      // references from 15 on. Both forms arrive in `ref`, so later code reads one shape whatever
      // the version.
      if (!mem.bare && v <= 14)
        return malformed(
            fmt::format("component {} carries a NodeRef member but declares format v{} (introduced at v15)", c.id, v));
      if (mem.bare && v >= 15)
        return malformed(fmt::format(
            "component {} carries a bare-integer member at format v{} (v15+ members are NodeRefs)", c.id, v));
      members.push_back(mem.ref);
    }
    raw.component_members.push_back(std::move(members));
  }
  if (v <= 14) {
    for (const GroupDto& g : m.groups)
      if (g.owner)
        return malformed(
            fmt::format("group {} carries an owner field but declares format v{} (introduced at v15)", g.id, v));
    for (const InstanceDto& i : m.instances)
      if (i.owner)
        return malformed(
            fmt::format("instance {} carries an owner field but declares format v{} (introduced at v15)", i.id, v));
  }
  return {};
}

/// Names and tag lists.
Decoder::Step Decoder::names() {
  const Manifest& m = *manifest_;
  RawDocument& raw = raw_;
  // The lists follow manifest order, so position i in a kind's names and in its tags is the same
  // entity.
  for (const GroupDto& g : m.groups) raw.group_names.push_back(g.name);
  for (const ComponentDto& c : m.components) raw.component_names.push_back(c.name);
  for (const InstanceDto& i : m.instances) raw.instance_names.push_back(i.name);
  for (const ObjectDto& o : m.objects) raw.object_tags.push_back(o.tags);
  for (const GroupDto& g : m.groups) raw.group_tags.push_back(g.tags);
  for (const InstanceDto& i : m.instances) raw.instance_tags.push_back(i.tags);
  return {};
}

/// Stable ids (tags after the tag path checks).
Decoder::Step Decoder::stable_ids() {
  const Manifest& m = *manifest_;
  const std::uint32_t v = manifest_->format_version;
  RawDocument& raw = raw_;
  // Who holds each id, as (kind word, position): the label is written only for a duplicate.
  std::unordered_map<std::uint64_t, std::pair<const char*, std::size_t>> holders;
  auto register_sid = [&](RawKind kind, std::size_t pos,
                          const std::optional<std::uint64_t>& sid) -> std::expected<void, LoadError> {
    const char* word = kKindWords[static_cast<std::size_t>(kind)];
    // Ids are forbidden up to version 13 and required from 14 on. Each kind's list in `raw.sids`
    // therefore stays empty for older files and otherwise has one id per entity, in manifest
    // order.
    if (sid && v <= 13)
      return malformed(fmt::format("{} {} carries a sid in a v{} manifest (introduced at v{})", word, pos, v, 14));
    if (!sid && v >= 14) return malformed(fmt::format("{} {} is missing its sid (required at v{}+)", word, pos, 14));
    if (!sid) return {};
    // `emplace` leaves an existing entry alone, so on a duplicate `it` still names the first
    // holder for the message.
    if (auto [it, fresh] = holders.emplace(*sid, std::pair(word, pos)); !fresh)
      return malformed(
          fmt::format("duplicate sid {} ({} {} and {} {})", *sid, it->second.first, it->second.second, word, pos));
    // The next-id counter is one above the largest id; the largest u64 would make it wrap.
    if (*sid == UINT64_MAX)
      return malformed(fmt::format("{} {} carries sid {}, which leaves no next stable id", word, pos, *sid));
    raw.sids[static_cast<std::size_t>(kind)].push_back(*sid);
    return {};
  };
  auto register_all = [&](RawKind kind, const auto& list) -> std::expected<void, LoadError> {
    for (std::size_t i = 0; i < list.size(); ++i)
      if (auto ok = register_sid(kind, i, list[i].sid); !ok) return ok;
    return {};
  };
  if (auto ok = register_all(RawKind::Materials, m.materials); !ok) return Err(ok.error());
  if (auto ok = register_all(RawKind::Objects, m.objects); !ok) return Err(ok.error());
  if (auto ok = register_all(RawKind::Groups, m.groups); !ok) return Err(ok.error());
  if (auto ok = register_all(RawKind::Components, m.components); !ok) return Err(ok.error());
  if (auto ok = register_all(RawKind::Instances, m.instances); !ok) return Err(ok.error());
  if (auto ok = register_all(RawKind::Sketches, m.sketches); !ok) return Err(ok.error());
  if (auto ok = register_all(RawKind::Guides, m.guides); !ok) return Err(ok.error());
  {
    // Tag paths are checked in a pass of their own before the tags' ids, so a path fault is
    // reported ahead of an id fault. Two empty paths in a version 13 file fail as duplicates; in
    // version 14 the first empty path is refused by itself.
    std::set<TagPathDto> seen;
    for (std::size_t i = 0; i < m.tags.size(); ++i) {
      if (!seen.insert(m.tags[i].path).second)
        return malformed(fmt::format("duplicate tag path at tags[{}]: {}", i, path_text(m.tags[i].path)));
      if (v >= 14 && m.tags[i].path.empty())
        return malformed(fmt::format("empty tag path at tags[{}] (invalid at v14+)", i));
    }
  }
  if (auto ok = register_all(RawKind::Tags, m.tags); !ok) return Err(ok.error());
  return {};
}

// Stores attributes sparsely: just the entities that have some, each paired with its position in
// the manifest list, since the index in `raw.attrs` no longer gives it.
Decoder::Step Decoder::attributes() {
  const Manifest& m = *manifest_;
  const std::uint32_t v = manifest_->format_version;
  RawDocument& raw = raw_;
  auto convert_all = [&](RawKind kind, const auto& list) -> std::expected<void, LoadError> {
    for (std::size_t i = 0; i < list.size(); ++i) {
      // Most entities carry no attributes: they need neither a label nor a conversion.
      if (list[i].attrs.empty()) continue;
      auto a = convert_attrs(list[i].attrs, fmt::format("{} {}", kKindWords[static_cast<std::size_t>(kind)], i), v);
      if (!a) return Err(a.error());
      raw.attrs[static_cast<std::size_t>(kind)].emplace_back(static_cast<std::uint32_t>(i), std::move(*a));
    }
    return {};
  };
  if (auto ok = convert_all(RawKind::Materials, m.materials); !ok) return Err(ok.error());
  if (auto ok = convert_all(RawKind::Objects, m.objects); !ok) return Err(ok.error());
  if (auto ok = convert_all(RawKind::Groups, m.groups); !ok) return Err(ok.error());
  if (auto ok = convert_all(RawKind::Components, m.components); !ok) return Err(ok.error());
  if (auto ok = convert_all(RawKind::Instances, m.instances); !ok) return Err(ok.error());
  if (auto ok = convert_all(RawKind::Sketches, m.sketches); !ok) return Err(ok.error());
  if (auto ok = convert_all(RawKind::Guides, m.guides); !ok) return Err(ok.error());
  if (auto ok = convert_all(RawKind::Tags, m.tags); !ok) return Err(ok.error());
  {
    // The label keeps the "kind position" form of the others, so messages about the document's own
    // attributes read alike.
    auto a = convert_attrs(m.attrs, "document 0", v);
    if (!a) return Err(a.error());
    raw.document_attrs = std::move(*a);
  }
  return {};
}

// Copies the fields that need no further conversion. It has no failing path and runs last, after
// the earlier stages have accepted the manifest.
Decoder::Step Decoder::assemble() {
  const Manifest& m = *manifest_;
  RawDocument& raw = raw_;
  for (const GroupDto& g : m.groups) {
    raw.group_members.push_back(g.members);
    raw.group_owners.push_back(g.owner);
    raw.group_hidden.push_back(g.hidden);
  }
  for (const InstanceDto& i : m.instances) {
    // The pose is twelve numbers, row by row, with the translation as the fourth of each row. For
    // 1,0,0,5, 0,1,0,6, 0,0,1,7 the nine linear entries form the identity and the translation is
    // (5, 6, 7).
    const auto& d = i.pose;
    raw.instances.emplace_back(i.def,
                               Transform{{d[0], d[1], d[2], d[4], d[5], d[6], d[8], d[9], d[10]}, {d[3], d[7], d[11]}});
    raw.instance_owners.push_back(i.owner);
    raw.instance_hidden.push_back(i.hidden);
  }
  raw.consumed = m.consumed;
  for (const TagDto& t : m.tags) raw.tags.emplace_back(t.path, t.hidden);
  for (const ObjectDto& o : m.objects) raw.object_hidden.push_back(o.hidden);
  return {};
}

}  // namespace

// Leaves the geometry as a list of entries, which may be views into `bytes`, so the caller must
// keep those bytes alive while it uses the buffers.
std::expected<RawDocument, LoadError> decode_document_raw(std::span<const std::uint8_t> bytes) {
  return Decoder().run(bytes);
}

// Takes the file over, so the result can stand by itself. If the buffers all lie in the file, it
// keeps the file and records a start and end for each; otherwise `copy_geometry` moves them into
// chunks.
std::expected<RawDocument, LoadError> decode_document_raw(FileBytes file) {
  auto raw = Decoder().run(file.bytes());
  if (!raw) return raw;
  const std::span<const std::uint8_t> bytes = file.bytes();
  // Every buffer a view into the bytes (none a copy of its own), at offsets a list of 32 bits holds.
  const bool in_file =
      bytes.size() <= UINT32_MAX && std::ranges::all_of(raw->geometry, [&](const ZipEntryBytes& g) {
        return g.owned.empty() && (g.view.empty() || (g.view.data() >= bytes.data() &&
                                                      g.view.data() + g.view.size() <= bytes.data() + bytes.size()));
      });
  // The file is released when this function returns, so views into it must be copied before that.
  // This path fills the chunk lists and leaves `geometry_start` empty.
  if (!in_file) {
    copy_geometry(*raw);
    return raw;
  }
  raw->geometry_start.reserve(raw->geometry.size());
  raw->geometry_end.reserve(raw->geometry.size());
  for (const ZipEntryBytes& g : raw->geometry) {
    // An empty buffer gets start 0, as its pointer need not lie in the file and subtracting would
    // mean nothing. A buffer of 240 bytes at offset 1000 gets start 1000 and end 1240. Starts are
    // stored here because the buffers need not follow one another in the file.
    const auto start = g.view.empty() ? std::size_t{0} : static_cast<std::size_t>(g.view.data() - bytes.data());
    raw->geometry_start.push_back(static_cast<std::uint32_t>(start));
    raw->geometry_end.push_back(static_cast<std::uint32_t>(start + g.view.size()));
  }
  // The views go before the file is moved into the result. From here on the buffers are known by
  // offset, so they do not depend on where the bytes lay during decoding.
  raw->geometry = {};
  raw->geometry_file = std::move(file);
  return raw;
}

}  // namespace zuv::kernel
