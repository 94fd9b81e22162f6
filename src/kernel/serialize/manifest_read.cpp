// Reading manifest records: keyed or positional form, unknown keys skipped, repeated and missing
// keys reported by name, every value held to its form.
#include <fmt/format.h>

#include <array>
#include <functional>
#include <iterator>
#include <span>
#include <type_traits>
#include <utility>
#include <vector>

#include "kernel/serialize/manifest.hpp"

namespace zuv::kernel {
namespace {

using T = JsonValue::Type;

/// One field of a record: its key, whether the keyed form requires it, and whether the
/// positional form may end before it (fields after the end take their defaults).
struct Field {
  // Compared whole and with case. The position of the field in its table is the index that the
  // record's `read` callback receives, so table and switch must keep the same order.
  std::string_view key;
  bool required;
  // Independent of `required`: a field marked false, false, such as a material's `texture`, may be
  // missing from the keyed form, yet the positional form must write it, if only as null.
  bool positional_may_omit;
};

// The index of a field here is also its index in `kManifestLists`, `with_list` and
// `manifest_field`, and its place in a positional manifest. A field inserted in the middle would
// shift all of them and change how positional files read; one added at the end with
// `positional_may_omit` set leaves shorter files readable. The shortest positional manifest has 11
// items and ends with `roots`.
constexpr Field kManifestFields[] = {{"format_version", true, false},
                                     {"geometry_version", true, false},
                                     {"app", true, false},
                                     {"app_version", true, false},
                                     {"materials", true, false},
                                     {"objects", true, false},
                                     {"groups", true, false},
                                     {"components", true, false},
                                     {"instances", true, false},
                                     {"sketches", true, false},
                                     {"roots", true, false},
                                     {"consumed", false, true},
                                     {"guides", false, true},
                                     {"tags", false, true},
                                     {"camera", false, true},
                                     {"axes", false, true},
                                     {"annotations", false, true},
                                     {"attrs", false, true},
                                     {"section_plane", false, true},
                                     {"scenes", false, true}};
constexpr std::size_t kManifestFieldCount = std::size(kManifestFields);
/// Which fields of the manifest are lists of entries.
constexpr bool kManifestLists[kManifestFieldCount] = {false, false, false, false, true,  true, true,
                                                      true,  true,  true,  true,  true,  true, true,
                                                      false, false, true,  false, false, true};

// Converts parsed JSON values into records. Each read method returns true when its output is
// filled, or false after recording a fault, and callers pass the false straight up, so reading
// stops at the first one. Record methods supply a field table and a callback that switches on the
// field index, where the default label stands for the last field. Outputs may be half filled after
// a failure and are then to be dropped.
class Reader {
 public:
  // Keeps a view, not a copy: the text must outlive the reader. It is used only to turn offsets
  // into positions for messages.
  explicit Reader(std::string_view text) : text_(text) {}

  [[nodiscard]] const std::string& error() const { return error_; }

  bool fail(std::string msg, const JsonValue& at) { return fail_at(std::move(msg), at.offset); }
  // The result is false in every case, so that a caller can report and leave with one `return
  // fail(...)`.
  bool fail_at(std::string msg, std::size_t offset) {
    // The first fault stays; a later one does not overwrite it.
    if (error_.empty()) error_ = msg + json_position(text_, offset);
    return false;
  }
  // `expected` ends the sentence, so callers pass a phrase that fits there, such as "a boolean" or
  // "u32".
  bool invalid_type(const JsonValue& v, std::string_view expected) {
    return fail(fmt::format("invalid type: {}, expected {}", json_describe(v), expected), v);
  }

  /// Reads one record. `read(i, value)` reads field i from its JSON value.
  bool record(const JsonValue& v, std::string_view name, std::span<const Field> fields,
              const std::function<bool(std::size_t, const JsonValue&)>& read) {
    const std::string expectation = fmt::format("struct {}", name);
    if (v.type == T::Object) {
      std::vector<bool> seen(fields.size(), false);
      for (const JsonMember& m : v.members) {
        // One past the last index stands for a key that matches no field.
        std::size_t idx = fields.size();
        for (std::size_t i = 0; i < fields.size(); ++i)
          if (fields[i].key == m.key) idx = i;
        if (idx == fields.size()) continue;  // unknown keys are skipped with their value
        // Tested before the value is read, so a second occurrence is refused even when its value
        // is fine or equal to the first. The position given is that of the repeated key, not of
        // its value.
        if (seen[idx]) {
          error_.empty()
              ? void(error_ = fmt::format("duplicate field `{}`", m.key) + json_position(text_, m.key_offset))
              : void();
          return false;
        }
        seen[idx] = true;
        // Members are read in the order of the text, not of the table, so the fault reported is
        // the earliest one in the file.
        if (!read(idx, m.value)) return false;
      }
      // Missing fields are looked for only after all members were read; a bad value is therefore
      // reported ahead of a missing key.
      return all_required_seen(fields, seen, v.offset);
    }
    // Positional form: item i is field i, with no way to skip one in the middle.
    if (v.type == T::Array) {
      const std::string positional = fmt::format("{} with {} elements", expectation, fields.size());
      // Too many items are refused before any is read. Seven items for a material give "invalid
      // length 7, expected struct MaterialDto with 6 elements".
      if (v.items.size() > fields.size())
        return fail(fmt::format("invalid length {}, expected {}", v.items.size(), positional), v);
      for (std::size_t i = 0; i < v.items.size(); ++i)
        if (!read(i, v.items[i])) return false;
      // Looks at all fields past the end, not just the next one. An object of one item stops
      // before `sid`, which may be omitted, but `geometry` further on may not, so it fails. This
      // comes after the items were read, so a bad value among them is reported first.
      for (std::size_t i = v.items.size(); i < fields.size(); ++i)
        if (!fields[i].positional_may_omit)
          return fail(fmt::format("invalid length {}, expected {}", v.items.size(), positional), v);
      return true;
    }
    return invalid_type(v, expectation);
  }
  /// The keyed form's last check: every required field was there (`offset`: the record's).
  bool all_required_seen(std::span<const Field> fields, const std::vector<bool>& seen, std::size_t offset) {
    // When several fields are missing, the first in table order is named.
    for (std::size_t i = 0; i < fields.size(); ++i)
      if (!seen[i] && fields[i].required) return fail_at(fmt::format("missing field `{}`", fields[i].key), offset);
    return true;
  }

  // Accepts unsigned integers up to 4294967295; 4294967296 is an invalid value. An integer the
  // parser holds as signed is refused with its value in the message, and anything that is no
  // integer is reported as a wrong type.
  bool u32(const JsonValue& v, std::uint32_t& out) {
    if (v.type == T::UInt) {
      if (v.u > 0xFFFFFFFFull) return fail(fmt::format("invalid value: integer `{}`, expected u32", v.u), v);
      out = static_cast<std::uint32_t>(v.u);
      return true;
    }
    if (v.type == T::Int) return fail(fmt::format("invalid value: integer `{}`, expected u32", v.i), v);
    return invalid_type(v, "u32");
  }
  // The same three outcomes as `u32`, with 255 as the last value accepted.
  bool u8(const JsonValue& v, std::uint8_t& out) {
    if (v.type == T::UInt) {
      if (v.u > 255) return fail(fmt::format("invalid value: integer `{}`, expected u8", v.u), v);
      out = static_cast<std::uint8_t>(v.u);
      return true;
    }
    if (v.type == T::Int) return fail(fmt::format("invalid value: integer `{}`, expected u8", v.i), v);
    return invalid_type(v, "u8");
  }
  // Needs no range check, since the parser's unsigned value is taken as it is.
  bool u64(const JsonValue& v, std::uint64_t& out) {
    if (v.type == T::UInt) {
      out = v.u;
      return true;
    }
    if (v.type == T::Int) return fail(fmt::format("invalid value: integer `{}`, expected u64", v.i), v);
    return invalid_type(v, "u64");
  }
  // Takes integers as well as fractions, so 1 and 1.0 are both fine where a coordinate is
  // expected.
  bool f64(const JsonValue& v, double& out) {
    if (!v.is_number()) return invalid_type(v, "f64");
    out = v.as_double();
    return true;
  }
  bool boolean(const JsonValue& v, bool& out) {
    if (v.type != T::Bool) return invalid_type(v, "a boolean");
    out = v.b;
    return true;
  }
  bool string(const JsonValue& v, std::string& out) {
    if (v.type != T::String) return invalid_type(v, "a string");
    out = v.s;
    return true;
  }
  template <std::size_t N>
  bool numbers(const JsonValue& v, std::array<double, N>& out) {
    // The length must match exactly. For N = 3 the array [1, 2] gives "invalid length 2, expected
    // an array of length 3".
    const std::string expected = fmt::format("an array of length {}", N);
    if (v.type != T::Array) return invalid_type(v, expected);
    if (v.items.size() != N) return fail(fmt::format("invalid length {}, expected {}", v.items.size(), expected), v);
    for (std::size_t i = 0; i < N; ++i)
      if (!f64(v.items[i], out[i])) return false;
    return true;
  }
  template <class X, class F>
  bool optional(const JsonValue& v, std::optional<X>& out, F&& read) {
    // Null and an absent key end up the same: null resets `out`, and for an absent key this method
    // is not called, which leaves the empty default.
    if (v.type == T::Null) {
      out.reset();
      return true;
    }
    // Read into a fresh value first, so `out` is untouched when the read fails.
    X x{};
    if (!read(v, x)) return false;
    out = std::move(x);
    return true;
  }
  template <class X, class F>
  bool seq(const JsonValue& v, std::vector<X>& out, F&& read) {
    // Null is no sequence: a list that may be left out still cannot be written as null unless its
    // caller goes through `optional`.
    if (v.type != T::Array) return invalid_type(v, "a sequence");
    out.clear();
    out.reserve(v.items.size());
    for (const JsonValue& item : v.items) {
      // Each item starts from its defaults, so nothing carries over from the item before it.
      X x{};
      if (!read(item, x)) return false;
      out.push_back(std::move(x));
    }
    return true;
  }
  // An empty list passes as a path, and so do empty segments; only the types are checked here.
  bool tag_path(const JsonValue& v, TagPathDto& out) {
    return seq(v, out, [&](const JsonValue& s, std::string& x) { return string(s, x); });
  }
  bool tag_paths(const JsonValue& v, std::vector<TagPathDto>& out) {
    return seq(v, out, [&](const JsonValue& s, TagPathDto& x) { return tag_path(s, x); });
  }
  // Two levels of objects are required, and the values below them are kept as parsed JSON without
  // conversion. Null is refused, so a positional record must write {} to stand for no attributes.
  // A namespace without keys still makes an entry.
  bool attrs(const JsonValue& v, AttrDictDto& out) {
    if (v.type != T::Object) return invalid_type(v, "a map");
    out.clear();
    for (const JsonMember& ns : v.members) {
      if (ns.value.type != T::Object) return invalid_type(ns.value, "a map");
      // For {"a":{"x":1},"a":{"y":2}} the second round finds the entry of the first, empties it
      // and leaves only `y`, rather than merging the two.
      auto& keys = out[ns.key];
      keys.clear();  // a repeated namespace: the last occurrence wins
      for (const JsonMember& k : ns.value.members) keys[k.key] = k.value;
    }
    return true;
  }
  bool opt_u32(const JsonValue& v, std::optional<std::uint32_t>& out) {
    return optional(v, out, [&](const JsonValue& x, std::uint32_t& o) { return u32(x, o); });
  }
  bool opt_u64(const JsonValue& v, std::optional<std::uint64_t>& out) {
    return optional(v, out, [&](const JsonValue& x, std::uint64_t& o) { return u64(x, o); });
  }
  bool opt_string(const JsonValue& v, std::optional<std::string>& out) {
    return optional(v, out, [&](const JsonValue& x, std::string& o) { return string(x, o); });
  }
  bool opt_vec3(const JsonValue& v, std::optional<Vec3Dto>& out) {
    return optional(v, out, [&](const JsonValue& x, Vec3Dto& o) { return numbers(x, o); });
  }

  // ---- records ---------------------------------------------------------------------------

  bool node_ref(const JsonValue& v, NodeRefDto& out) {
    // The first entry is index 0 and the callback treats any other index as `id`, so a third field
    // would need a callback that tells them apart.
    static constexpr Field f[] = {{"kind", true, false}, {"id", true, false}};
    return record(v, "NodeRefDto", f,
                  [&](std::size_t i, const JsonValue& x) { return i == 0 ? string(x, out.kind) : u32(x, out.id); });
  }
  // Both shapes of a node reference are tried before the bare number, so {"kind":"group","id":2},
  // ["group",2] and 2 are all readable members.
  bool member(const JsonValue& v, MemberDto& out) {
    // Node-reference form first, on a scratch reader so its reason is not reported.
    Reader attempt(text_);
    // Filled apart from `out`, because a failed attempt may already have stored the kind.
    NodeRefDto ref;
    if (attempt.node_ref(v, ref)) {
      out = MemberDto{false, std::move(ref)};
      return true;
    }
    // A bare number beyond 32 bits falls through to the general message below instead of the range
    // message of `u32`.
    if (v.type == T::UInt && v.u <= 0xFFFFFFFFull) {
      out = MemberDto{true, NodeRefDto{"object", static_cast<std::uint32_t>(v.u)}};
      return true;
    }
    // The reason the node-reference attempt failed is lost on purpose of the form: a member with a
    // misspelt `id` key is reported at its own start, without naming the key.
    return fail("data did not match any variant of untagged enum MemberDto", v);
  }
  bool texture(const JsonValue& v, TextureDto& out) {
    static constexpr Field f[] = {{"asset", true, false}, {"format", true, false}, {"world_size", true, false}};
    return record(v, "TextureDto", f, [&](std::size_t i, const JsonValue& x) {
      switch (i) {
        case 0: return string(x, out.asset);
        case 1: return string(x, out.format);
        default: return numbers(x, out.world_size);
      }
    });
  }
  bool material(const JsonValue& v, MaterialDto& out) {
    // `texture` comes last and may not be omitted positionally, so a positional material always
    // has six items, the last one null when there is no texture.
    static constexpr Field f[] = {{"id", true, false},   {"sid", false, true},   {"attrs", false, true},
                                  {"name", true, false}, {"color", true, false}, {"texture", false, false}};
    return record(v, "MaterialDto", f, [&](std::size_t i, const JsonValue& x) {
      switch (i) {
        case 0: return u32(x, out.id);
        case 1: return opt_u64(x, out.sid);
        case 2: return attrs(x, out.attrs);
        case 3: return string(x, out.name);
        // Spelled out instead of using `numbers`, which reads doubles: here each element has to be
        // an integer that fits 8 bits, so 0.5 or 256 is refused.
        case 4: {
          const std::string expected = "an array of length 4";
          if (x.type != T::Array) return invalid_type(x, expected);
          if (x.items.size() != 4)
            return fail(fmt::format("invalid length {}, expected {}", x.items.size(), expected), x);
          for (std::size_t k = 0; k < 4; ++k)
            if (!u8(x.items[k], out.color[k])) return false;
          return true;
        }
        default: return optional(x, out.texture, [&](const JsonValue& t, TextureDto& o) { return texture(t, o); });
      }
    });
  }
  bool object(const JsonValue& v, ObjectDto& out) {
    // The shortest positional object has five items, through `base_material`. `sid` and `attrs`
    // stand before required fields, so they must be written there, as null and {} when empty.
    static constexpr Field f[] = {{"id", true, false},
                                  {"sid", false, true},
                                  {"attrs", false, true},
                                  {"geometry", true, false},
                                  {"base_material", false, false},
                                  {"name", false, true},
                                  {"tags", false, true},
                                  {"hidden", false, true}};
    return record(v, "ObjectDto", f, [&](std::size_t i, const JsonValue& x) {
      switch (i) {
        case 0: return u32(x, out.id);
        case 1: return opt_u64(x, out.sid);
        case 2: return attrs(x, out.attrs);
        case 3: return string(x, out.geometry);
        case 4: return opt_u32(x, out.base_material);
        case 5: return opt_string(x, out.name);
        case 6: return tag_paths(x, out.tags);
        default: return boolean(x, out.hidden);
      }
    });
  }
  bool node_refs(const JsonValue& v, std::vector<NodeRefDto>& out) {
    return seq(v, out, [&](const JsonValue& x, NodeRefDto& o) { return node_ref(x, o); });
  }
  bool group(const JsonValue& v, GroupDto& out) {
    // `members` is the last field the positional form needs, so four items are enough for a group.
    static constexpr Field f[] = {{"id", true, false},      {"sid", false, true},  {"attrs", false, true},
                                  {"members", true, false}, {"name", false, true}, {"tags", false, true},
                                  {"hidden", false, true},  {"owner", false, true}};
    return record(v, "GroupDto", f, [&](std::size_t i, const JsonValue& x) {
      switch (i) {
        case 0: return u32(x, out.id);
        case 1: return opt_u64(x, out.sid);
        case 2: return attrs(x, out.attrs);
        case 3: return node_refs(x, out.members);
        case 4: return opt_string(x, out.name);
        case 5: return tag_paths(x, out.tags);
        case 6: return boolean(x, out.hidden);
        default: return opt_u32(x, out.owner);
      }
    });
  }
  bool component(const JsonValue& v, ComponentDto& out) {
    static constexpr Field f[] = {{"id", true, false},
                                  {"sid", false, true},
                                  {"attrs", false, true},
                                  {"members", true, false},
                                  {"name", false, true}};
    return record(v, "ComponentDto", f, [&](std::size_t i, const JsonValue& x) {
      switch (i) {
        case 0: return u32(x, out.id);
        case 1: return opt_u64(x, out.sid);
        case 2: return attrs(x, out.attrs);
        // Goes through `member` rather than `node_ref`, which is what lets older files list bare
        // object positions here.
        case 3: return seq(x, out.members, [&](const JsonValue& m, MemberDto& o) { return member(m, o); });
        default: return opt_string(x, out.name);
      }
    });
  }
  bool instance(const JsonValue& v, InstanceDto& out) {
    // A positional instance needs five items, up to and including `pose`.
    static constexpr Field f[] = {{"id", true, false},   {"sid", false, true},    {"attrs", false, true},
                                  {"def", true, false},  {"pose", true, false},   {"name", false, true},
                                  {"tags", false, true}, {"hidden", false, true}, {"owner", false, true}};
    return record(v, "InstanceDto", f, [&](std::size_t i, const JsonValue& x) {
      switch (i) {
        case 0: return u32(x, out.id);
        case 1: return opt_u64(x, out.sid);
        case 2: return attrs(x, out.attrs);
        case 3: return u32(x, out.def);
        case 4: return numbers(x, out.pose);
        case 5: return opt_string(x, out.name);
        case 6: return tag_paths(x, out.tags);
        case 7: return boolean(x, out.hidden);
        default: return opt_u32(x, out.owner);
      }
    });
  }
  bool u32s(const JsonValue& v, std::vector<std::uint32_t>& out) {
    return seq(v, out, [&](const JsonValue& x, std::uint32_t& o) { return u32(x, o); });
  }
  bool sketch(const JsonValue& v, SketchDto& out) {
    // One table for the sketch and one for each kind of record inside it. All are static, so
    // building the callbacks for many vertices or edges does not build the tables again.
    static constexpr Field f[] = {{"id", true, false},      {"sid", false, true},      {"attrs", false, true},
                                  {"plane", true, false},   {"vertices", true, false}, {"edges", true, false},
                                  {"regions", true, false}, {"curves", false, true},   {"owner", false, true}};
    static constexpr Field fv[] = {{"id", true, false}, {"p", true, false}};
    static constexpr Field fe[] = {
        {"id", true, false}, {"from", true, false}, {"to", true, false}, {"curve", false, true}};
    static constexpr Field fr[] = {{"id", true, false}, {"outer", true, false}, {"holes", true, false}};
    static constexpr Field fc[] = {
        {"id", true, false}, {"center", true, false}, {"radius", true, false}, {"kind", false, true}};
    return record(v, "SketchDto", f, [&](std::size_t i, const JsonValue& x) {
      switch (i) {
        case 0: return u32(x, out.id);
        case 1: return opt_u64(x, out.sid);
        case 2: return attrs(x, out.attrs);
        case 3: return numbers(x, out.plane);
        // Every nested record chooses its form by itself: a keyed sketch may hold the positional
        // vertex [0,[1,2,3]], which is id 0 at (1, 2, 3).
        case 4:
          return seq(x, out.vertices, [&](const JsonValue& e, SketchVertexDto& o) {
            return record(e, "SketchVertexDto", fv,
                          [&](std::size_t k, const JsonValue& y) { return k == 0 ? u32(y, o.id) : numbers(y, o.p); });
          });
        case 5:
          return seq(x, out.edges, [&](const JsonValue& e, SketchEdgeDto& o) {
            return record(e, "SketchEdgeDto", fe, [&](std::size_t k, const JsonValue& y) {
              switch (k) {
                case 0: return u32(y, o.id);
                case 1: return u32(y, o.from);
                case 2: return u32(y, o.to);
                // Absent or null leaves the edge without a curve number; a number is stored
                // without looking for it among the sketch's curves.
                default: return opt_u32(y, o.curve);
              }
            });
          });
        case 6:
          return seq(x, out.regions, [&](const JsonValue& e, SketchRegionDto& o) {
            return record(e, "SketchRegionDto", fr, [&](std::size_t k, const JsonValue& y) {
              switch (k) {
                case 0: return u32(y, o.id);
                case 1: return u32s(y, o.outer);
                default:
                  // A list of lists: [[4,5,6]] is one hole of three numbers, while [4,5,6] fails
                  // because 4 is no sequence.
                  return seq(y, o.holes,
                             [&](const JsonValue& h, std::vector<std::uint32_t>& ho) { return u32s(h, ho); });
              }
            });
          });
        case 7:
          return seq(x, out.curves, [&](const JsonValue& e, SketchCurveDto& o) {
            return record(e, "SketchCurveDto", fc, [&](std::size_t k, const JsonValue& y) {
              switch (k) {
                case 0: return u32(y, o.id);
                case 1: return numbers(y, o.center);
                case 2: return f64(y, o.radius);
                default: return opt_string(y, o.kind);
              }
            });
          });
        default: return opt_u32(x, out.owner);
      }
    });
  }
  bool guide(const JsonValue& v, GuideDto& out) {
    // `dir` may be left out in either form, whatever the `kind` says.
    static constexpr Field f[] = {{"id", true, false},   {"sid", false, true}, {"attrs", false, true},
                                  {"kind", true, false}, {"p", true, false},   {"dir", false, true}};
    return record(v, "GuideDto", f, [&](std::size_t i, const JsonValue& x) {
      switch (i) {
        case 0: return u32(x, out.id);
        case 1: return opt_u64(x, out.sid);
        case 2: return attrs(x, out.attrs);
        case 3: return string(x, out.kind);
        case 4: return numbers(x, out.p);
        default: return opt_vec3(x, out.dir);
      }
    });
  }
  bool tag(const JsonValue& v, TagDto& out) {
    // The path takes the place that `id` has in the other entries, so a positional tag may be as
    // short as [["Walls"]].
    static constexpr Field f[] = {
        {"path", true, false}, {"sid", false, true}, {"attrs", false, true}, {"hidden", false, true}};
    return record(v, "TagDto", f, [&](std::size_t i, const JsonValue& x) {
      switch (i) {
        case 0: return tag_path(x, out.path);
        case 1: return opt_u64(x, out.sid);
        case 2: return attrs(x, out.attrs);
        default: return boolean(x, out.hidden);
      }
    });
  }
  bool anchor(const JsonValue& v, AnchorDto& out) {
    // `node` may be missing when keyed, but in the positional form it stands before the required
    // `p`: an anchor without a node is [null,[0,0,0]].
    static constexpr Field f[] = {{"node", false, false}, {"p", true, false}};
    return record(v, "AnchorDto", f, [&](std::size_t i, const JsonValue& x) {
      if (i == 0) return optional(x, out.node, [&](const JsonValue& n, NodeRefDto& o) { return node_ref(n, o); });
      return numbers(x, out.p);
    });
  }
  bool captured_curve(const JsonValue& v, CapturedCurveDto& out) {
    static constexpr Field f[] = {{"center", true, false}, {"radius", true, false}, {"plane", true, false}};
    return record(v, "CapturedCurveDto", f, [&](std::size_t i, const JsonValue& x) {
      switch (i) {
        case 0: return numbers(x, out.center);
        case 1: return f64(x, out.radius);
        default: return numbers(x, out.plane);
      }
    });
  }
  bool annotation(const JsonValue& v, AnnotationDto& out) {
    // Only the first three fields are required, so a positional annotation may stop after any
    // field from `a` on. New fields belong at the end, where shorter arrays stay readable.
    static constexpr Field f[] = {
        {"id", true, false},          {"kind", true, false},          {"a", true, false},
        {"b", false, true},           {"offset", false, true},        {"plane", false, true},
        {"radial_kind", false, true}, {"curve", false, true},         {"leader_dir", false, true},
        {"text", false, true},        {"text_override", false, true}, {"detached", false, true}};
    return record(v, "AnnotationDto", f, [&](std::size_t i, const JsonValue& x) {
      switch (i) {
        case 0: return u32(x, out.id);
        case 1: return string(x, out.kind);
        case 2: return anchor(x, out.a);
        // Null and absent both mean there is no second anchor; a value that is there must be a
        // complete anchor, with its point.
        case 3: return optional(x, out.b, [&](const JsonValue& a, AnchorDto& o) { return anchor(a, o); });
        case 4: return opt_vec3(x, out.offset);
        case 5: return optional(x, out.plane, [&](const JsonValue& p, PlaneDto& o) { return numbers(p, o); });
        case 6: return opt_string(x, out.radial_kind);
        case 7:
          return optional(x, out.curve, [&](const JsonValue& c, CapturedCurveDto& o) { return captured_curve(c, o); });
        case 8: return opt_vec3(x, out.leader_dir);
        case 9: return opt_string(x, out.text);
        case 10: return opt_string(x, out.text_override);
        // A plain boolean, so null is refused although the field may be left out.
        default: return boolean(x, out.detached);
      }
    });
  }
  bool camera(const JsonValue& v, CameraDto& out) {
    // All five fields are needed in both forms. The manifest's own camera and the camera of a
    // scene are both read here.
    static constexpr Field f[] = {{"projection", true, false},
                                  {"fov_deg", true, false},
                                  {"eye", true, false},
                                  {"target", true, false},
                                  {"up", true, false}};
    return record(v, "CameraDto", f, [&](std::size_t i, const JsonValue& x) {
      switch (i) {
        case 0: return string(x, out.projection);
        case 1: return f64(x, out.fov_deg);
        case 2: return numbers(x, out.eye);
        case 3: return numbers(x, out.target);
        default: return numbers(x, out.up);
      }
    });
  }
  bool axes(const JsonValue& v, AxesFrameDto& out) {
    static constexpr Field f[] = {{"origin", true, false}, {"x", true, false}, {"y", true, false}};
    return record(v, "AxesFrameDto", f, [&](std::size_t i, const JsonValue& x) {
      // Picks the output by index, so the order of this chain has to follow the table above.
      return numbers(x, i == 0 ? out.origin : i == 1 ? out.x : out.y);
    });
  }
  bool section_plane(const JsonValue& v, SectionPlaneDto& out) {
    static constexpr Field f[] = {{"origin", true, false}, {"normal", true, false}, {"active", true, false}};
    return record(v, "SectionPlaneDto", f, [&](std::size_t i, const JsonValue& x) {
      switch (i) {
        case 0: return numbers(x, out.origin);
        case 1: return numbers(x, out.normal);
        default: return boolean(x, out.active);
      }
    });
  }
  bool display(const JsonValue& v, DisplayDto& out) {
    static constexpr Field f[] = {{"grid", true, false}, {"axes", true, false}, {"guides", true, false}};
    return record(v, "DisplayDto", f, [&](std::size_t i, const JsonValue& x) {
      return boolean(x, i == 0 ? out.grid : i == 1 ? out.axes : out.guides);
    });
  }
  bool u64s(const JsonValue& v, std::vector<std::uint64_t>& out) {
    return seq(v, out, [&](const JsonValue& x, std::uint64_t& o) { return u64(x, o); });
  }
  bool scene(const JsonValue& v, SceneDto& out) {
    // The sixth field's neighbour is keyed `section` in the file but fills two members,
    // `section_state` and `section`.
    static constexpr Field f[] = {{"sid", true, false},     {"name", true, false},         {"description", false, true},
                                  {"camera", false, true},  {"hidden_nodes", false, true}, {"hidden_tags", false, true},
                                  {"section", false, true}, {"display", false, true}};
    return record(v, "SceneDto", f, [&](std::size_t i, const JsonValue& x) {
      switch (i) {
        case 0: return u64(x, out.sid);
        case 1: return string(x, out.name);
        // Read as a string and not as an optional: the key may be left out, which gives the empty
        // description, but null is an error.
        case 2: return string(x, out.description);
        case 3: return optional(x, out.camera, [&](const JsonValue& c, CameraDto& o) { return camera(c, o); });
        case 4:
          return optional(x, out.hidden_nodes,
                          [&](const JsonValue& c, std::vector<std::uint64_t>& o) { return u64s(c, o); });
        case 5:
          return optional(x, out.hidden_tags,
                          [&](const JsonValue& c, std::vector<std::uint64_t>& o) { return u64s(c, o); });
        case 6:
          // Handled here instead of by `optional`, which would make null the same as an absent
          // key. When the key is absent this case never runs and the state stays `Absent`.
          if (x.type == T::Null) {
            out.section_state = SectionStateDto::Null;
            return true;
          }
          // Set before the plane is known to be good; a failed read fails the whole manifest, so
          // the state is never seen without its plane.
          out.section_state = SectionStateDto::Plane;
          return section_plane(x, out.section);
        default: return optional(x, out.display, [&](const JsonValue& d, DisplayDto& o) { return display(d, o); });
      }
    });
  }

  // ---- the manifest ----------------------------------------------------------------------

  /// One entry of list field `i` of the manifest (its lists: `kManifestLists`).
  bool entry(const JsonValue& e, MaterialDto& o) { return material(e, o); }
  // The overload is chosen by the element type of the list, which lets `list_entry` serve all
  // lists. Two lists with the same element type would share one overload.
  bool entry(const JsonValue& e, ObjectDto& o) { return object(e, o); }
  bool entry(const JsonValue& e, GroupDto& o) { return group(e, o); }
  bool entry(const JsonValue& e, ComponentDto& o) { return component(e, o); }
  bool entry(const JsonValue& e, InstanceDto& o) { return instance(e, o); }
  bool entry(const JsonValue& e, SketchDto& o) { return sketch(e, o); }
  bool entry(const JsonValue& e, NodeRefDto& o) { return node_ref(e, o); }
  // A pair of numbers, which `numbers` cannot read because it gives doubles. The second is not
  // looked at once the first has failed.
  bool entry(const JsonValue& e, std::array<std::uint32_t, 2>& o) {
    const std::string expected = "an array of length 2";
    if (e.type != T::Array) return invalid_type(e, expected);
    if (e.items.size() != 2) return fail(fmt::format("invalid length {}, expected {}", e.items.size(), expected), e);
    return u32(e.items[0], o[0]) && u32(e.items[1], o[1]);
  }
  bool entry(const JsonValue& e, GuideDto& o) { return guide(e, o); }
  bool entry(const JsonValue& e, TagDto& o) { return tag(e, o); }
  bool entry(const JsonValue& e, AnnotationDto& o) { return annotation(e, o); }
  bool entry(const JsonValue& e, SceneDto& o) { return scene(e, o); }

  /// Calls `f` with the list of manifest field `i` (one of `kManifestLists`).
  template <class F>
  static auto with_list(std::size_t i, Manifest& m, F&& f) {
    // The case labels are indices into `kManifestFields` and must cover what `kManifestLists`
    // marks true. As the return type is deduced, `f` has to return the same type for every list.
    switch (i) {
      case 4: return f(m.materials);
      case 5: return f(m.objects);
      case 6: return f(m.groups);
      case 7: return f(m.components);
      case 8: return f(m.instances);
      case 9: return f(m.sketches);
      case 10: return f(m.roots);
      case 11: return f(m.consumed);
      case 12: return f(m.guides);
      case 13: return f(m.tags);
      case 16: return f(m.annotations);
      // Any index without a case ends up here, so calling this with a field that is no list would
      // work on the scenes.
      default: return f(m.scenes);
    }
  }
  /// Empties list field `i`, for its entries to follow; `count` of them when known.
  void begin_list(std::size_t i, Manifest& m, std::size_t count = 0) {
    // The streamed path passes no count, and reserving 0 leaves the growth to the list itself.
    with_list(i, m, [&](auto& list) {
      list.clear();
      list.reserve(count);
    });
  }
  /// Reads `e` as the next entry of list field `i`.
  bool list_entry(std::size_t i, const JsonValue& e, Manifest& m) {
    return with_list(i, m, [&](auto& list) {
      // Built apart from the list, so an entry that fails midway is not appended.
      typename std::remove_reference_t<decltype(list)>::value_type x{};
      if (!entry(e, x)) return false;
      list.push_back(std::move(x));
      return true;
    });
  }
  /// Reads field `i` of the manifest from its value.
  bool manifest_field(std::size_t i, const JsonValue& x, Manifest& out) {
    // List fields are filled one entry at a time by the same two methods that `ManifestSink`
    // calls, which keeps the results and messages of both paths alike.
    if (kManifestLists[i]) {
      // Null or any other value that is no array fails, even for lists whose key may be missing.
      if (x.type != T::Array) return invalid_type(x, "a sequence");
      begin_list(i, out, x.items.size());
      for (const JsonValue& e : x.items)
        if (!list_entry(i, e, out)) return false;
      return true;
    }
    // Only the fields that are no lists get this far; the default label is index 18,
    // `section_plane`.
    switch (i) {
      case 0: return u32(x, out.format_version);
      case 1: return u32(x, out.geometry_version);
      case 2: return string(x, out.app);
      case 3: return string(x, out.app_version);
      case 14: return optional(x, out.camera, [&](const JsonValue& c, CameraDto& o) { return camera(c, o); });
      case 15: return optional(x, out.axes, [&](const JsonValue& c, AxesFrameDto& o) { return axes(c, o); });
      // Unlike the camera, the axes and the section plane, the attributes may not be null.
      case 17: return attrs(x, out.attrs);
      default:
        return optional(x, out.section_plane,
                        [&](const JsonValue& c, SectionPlaneDto& o) { return section_plane(c, o); });
    }
  }
  bool manifest(const JsonValue& v, Manifest& out) {
    return record(v, "Manifest", kManifestFields,
                  [&](std::size_t i, const JsonValue& x) { return manifest_field(i, x, out); });
  }

 private:
  std::string_view text_;
  // Empty means no fault so far, which is what lets the first message be kept.
  std::string error_;
};

/// The manifest read member by member as the text is parsed: each field's value (or each entry of
/// a list) is read as the whole tree would be, in the same order with the same first error, and
/// then let go. A text that is no object is read whole.
class ManifestSink final : public JsonMemberSink {
 public:
  // The text is viewed, not copied, and has to stay alive until the last message has been built.
  explicit ManifestSink(std::string_view text) : reader_(text) {}

  // A value that is not read (an unknown key's, or any after the first fault) comes an item at a
  // time when it is an array, so that it is never held whole.
  Take key(const std::string& k, std::size_t key_offset) override {
    // Cleared first, so that the value of a skipped key cannot land in the field of the key before
    // it.
    field_ = kNoField;
    // Parsing goes on after a fault in a record, because a later fault in the JSON text itself
    // takes precedence in `read_manifest_text`.
    if (stopped_) return Take::Items;
    std::size_t idx = kNoField;
    for (std::size_t i = 0; i < kManifestFieldCount; ++i)
      if (kManifestFields[i].key == k) idx = i;
    if (idx == kNoField) return Take::Items;  // unknown keys are skipped with their value
    if (seen_[idx]) {
      // `fail_at` returns false, so the negation sets the flag. The other callbacks use the same
      // pattern: stopped is the opposite of read.
      stopped_ = !reader_.fail_at(fmt::format("duplicate field `{}`", k), key_offset);
      return Take::Items;
    }
    seen_[idx] = true;
    field_ = idx;
    // Lists are asked for by item so that each entry can be dropped once converted; the remaining
    // fields are small enough in structure to be read from one whole value.
    return kManifestLists[idx] ? Take::Items : Take::Whole;
  }
  void value(JsonValue&& v) override {
    // Also where a list field ends up when its value is no array: `manifest_field` then reports
    // that a sequence was expected.
    if (reading()) stopped_ = !reader_.manifest_field(field_, v, manifest_);
  }
  void begin_items(std::size_t) override {
    // Empties the list even when no items follow, so [] gives an empty list.
    if (reading()) reader_.begin_list(field_, manifest_);
  }
  void item(JsonValue&& v) override {
    // After a failed entry `reading()` turns false, and the remaining items of the array pass by
    // unread.
    if (reading()) stopped_ = !reader_.list_entry(field_, v, manifest_);
  }
  void end_items() override {
    // Entries come one at a time, so the list grew by doubling: give back the room past them.
    if (reading()) Reader::with_list(field_, manifest_, [](auto& list) { list.shrink_to_fit(); });
  }
  void end_object(std::size_t offset) override {
    // Skipped after a fault, since `stopped_` must not be reset by a check that succeeds.
    if (!stopped_) stopped_ = !reader_.all_required_seen(kManifestFields, seen_, offset);
  }
  // Handles a positional manifest, and reports any other value that is no object as a wrong type.
  void root(JsonValue&& v) override { stopped_ = !reader_.manifest(v, manifest_); }

  /// The manifest, or the first fault in it.
  std::expected<Manifest, std::string> take() {
    // Moves the manifest out, so it is to be called once, after parsing has ended.
    if (stopped_) return std::unexpected(reader_.error());
    return std::move(manifest_);
  }

 private:
  // Equal to the field count, one past the last valid index, so it can never be taken for a field.
  static constexpr std::size_t kNoField = kManifestFieldCount;
  // The guard for all callbacks that store something: there has been no fault and the current key
  // is a known one, seen for the first time.
  bool reading() const { return !stopped_ && field_ != kNoField; }

  Reader reader_;
  Manifest manifest_;
  // Indexed like `kManifestFields` and kept for the whole parse, because both the test for
  // repeated keys and the final check for missing ones need it.
  std::vector<bool> seen_ = std::vector<bool>(kManifestFieldCount, false);
  std::size_t field_ = kNoField;
  bool stopped_ = false;
};

}  // namespace

std::expected<Manifest, std::string> read_manifest(const JsonValue& root, std::string_view text) {
  Reader r(text);
  Manifest m;
  // On failure the partly filled manifest is discarded and only the message is returned.
  if (!r.manifest(root, m)) return std::unexpected(r.error());
  return m;
}

std::expected<Manifest, std::string> read_manifest_text(std::string_view text) {
  ManifestSink sink(text);
  // A fault in the JSON text is returned before the sink is asked for its own, even when a record
  // fault came earlier in the text. That matches parsing the whole tree first and reading it
  // afterwards.
  if (auto parsed = parse_json_strict_members(text, sink); !parsed) return std::unexpected(std::move(parsed.error()));
  return sink.take();
}

}  // namespace zuv::kernel
