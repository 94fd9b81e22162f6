// Readers of the object bodies of the SketchUp classes, one per class, and their dispatch.
#include "skp_reader/entity.hpp"

#include <algorithm>
#include <cstring>

#include <fmt/format.h>

#include "skp_reader/carchive.hpp"

namespace zuv::tarvik::entity {

using carchive::CArchive;
using carchive::Stall;

namespace {

// Turns the bytes of one object's body into a typed Entity. read_body picks a reader by class
// name, compares the class version where one is known, and runs the reader from the archive's
// cursor. Apart from two forward searches, each field starts where the last one ended, so the
// order of reads is the file format itself. A reference can bring a whole new object with it, so
// reading recurses through CArchive::read_object. Cursor, slot table and expected class are shared
// through the CArchive, and a failed read travels up as a Stall.
template <class T>
using R = std::expected<T, Stall>;

// Unwraps an expected into `var`, or returns its stall from the enclosing reader.
#define SKP_TRY(var, expr)                                          \
  auto var##_r = (expr);                                            \
  if (!var##_r) return std::unexpected(std::move(var##_r.error())); \
  auto var = std::move(*var##_r)
// Discards the value and is a single statement, so it can be the whole body of a for loop. SKP_TRY
// cannot, since it declares two variables in the enclosing scope; for the same reason its names
// must be unique per scope.
#define SKP_DO(expr)                                                    \
  do {                                                                  \
    auto skp_do_r = (expr);                                             \
    if (!skp_do_r) return std::unexpected(std::move(skp_do_r.error())); \
  } while (false)

// Lists sized from counts in the file start with room for at most this many entries.
constexpr std::size_t kInitialRoom = 4096;

// The expected class holds for this one reference only. The reset afterwards keeps it from leaking
// into the next read if read_object returned without taking it.
R<Child> ref(CArchive& ar, std::string_view expected = {}) {
  if (!expected.empty()) ar.expected_class = expected;
  auto c = ar.read_object();
  ar.expected_class.reset();
  return c;
}

R<void> skip(CArchive& ar, std::size_t n) {
  SKP_DO(ar.take(n));
  return {};
}

// The common head of most entity bodies; attrs stays null outside the structured walk.
struct Preamble {
  Child attrs;
  std::uint32_t pid = 0;
};

// The mask's low four bits tell which bytes of the pid are stored, lowest first; absent bytes are
// zero. Mask 5 followed by 0x34 and 0x12 gives pid 0x00120034, and mask 0 gives pid 0 with no
// bytes read.
R<Preamble> preamble(CArchive& ar) {
  const std::size_t start = ar.pos;
  Preamble p;
  if (ar.structured) {
    SKP_TRY(a, ref(ar, "CAttributeContainer"));
    p.attrs = a;
  } else {
    // The geometry scan does not follow the attribute reference; it steps over two bytes, the size
    // of a short object tag.
    SKP_DO(skip(ar, 2));
  }
  SKP_TRY(mask, ar.u1());
  if (mask > 15) {
    const std::size_t at = ar.pos - 1;
    // A mask above 15 means this is no preamble. The cursor goes back to where the preamble began,
    // while the stall still reports the offset of the mask byte.
    ar.pos = start;
    return std::unexpected(ar.stall("<bad pid preamble>", at));
  }
  for (int j = 0; j < 4; ++j) {
    if (mask & (1u << j)) {
      SKP_TRY(b, ar.u1());
      p.pid |= std::uint32_t{b} << (8 * j);
    }
  }
  return p;
}

struct Block {
  std::uint16_t material = 0, layer = 0;
  std::uint8_t flag2 = 0, flag5 = 0, flag6 = 0;
};

// Ten bytes with little-endian 16-bit numbers at both ends: 2C 01 in front is material 300. Bytes
// 3, 4 and 7 are not kept.
R<Block> element_block(CArchive& ar) {
  SKP_TRY(b, ar.take(10));
  Block k;
  k.material = static_cast<std::uint16_t>(b[0] | (b[1] << 8));
  k.flag2 = b[2];
  k.flag5 = b[5];
  k.flag6 = b[6];
  k.layer = static_cast<std::uint16_t>(b[8] | (b[9] << 8));
  return k;
}

// N consecutive doubles, 8 * N bytes; the first failing read drops the whole array.
template <std::size_t N>
R<std::array<double, N>> floats(CArchive& ar) {
  std::array<double, N> v{};
  for (auto& x : v) {
    SKP_TRY(f, ar.f8());
    x = f;
  }
  return v;
}

// Sixteen bytes as 32 hex digits in file order, without dashes or byte swapping.
R<std::string> guid16(CArchive& ar) {
  SKP_TRY(b, ar.take(16));
  return hex_text(b.data(), b.size());
}

// Refs until a null one; the null is consumed and not kept.
R<std::vector<Child>> refs_until_null(CArchive& ar, std::string_view expected = {}) {
  std::vector<Child> out;
  for (;;) {
    // The expected class is passed again on each turn, because every read_object call uses it up.
    // The list has no count, so it ends only on a null reference or a stall.
    SKP_TRY(c, ref(ar, expected));
    if (c.is_null()) return out;
    out.push_back(c);
  }
}

R<Entity> r_cvertex(CArchive& ar) {
  SKP_TRY(p, preamble(ar));
  SKP_TRY(xyz, floats<3>(ar));
  return Vertex{xyz, p.pid};
}

R<Entity> r_cedge(CArchive& ar) {
  SKP_TRY(p, preamble(ar));
  SKP_TRY(b, element_block(ar));
  Edge e;
  // Any of these references can contain the full body of a new object, so one must be read to its
  // end before the next one's offset is known.
  SKP_TRY(s, ref(ar));
  e.start = s;
  SKP_TRY(t, ref(ar));
  e.end = t;
  SKP_TRY(third, ref(ar));
  e.third = third;
  e.pid = p.pid;
  e.layer = b.layer;
  e.flag2 = b.flag2 != 0;
  e.flag5 = b.flag5;
  e.flag6 = b.flag6;
  return e;
}

R<Entity> r_cface(CArchive& ar) {
  SKP_TRY(p, preamble(ar));
  SKP_TRY(b, element_block(ar));
  Face f;
  SKP_TRY(plane, floats<4>(ar));
  f.plane = plane;
  SKP_TRY(n, ar.u4());
  // The count comes straight from the file, so a damaged one must not decide the allocation. The
  // loop still asks for n references and stops at the first stall.
  f.loops.reserve(std::min<std::size_t>(n, kInitialRoom));
  for (std::uint32_t i = 0; i < n; ++i) {
    SKP_TRY(c, ref(ar));
    f.loops.push_back(c);
  }
  SKP_TRY(back, ar.u2());
  f.back_material = back;
  f.pid = p.pid;
  f.attrs = p.attrs;
  f.material = b.material;
  f.layer = b.layer;
  f.flag2 = b.flag2 != 0;
  return f;
}

R<Entity> r_cloop(CArchive& ar) {
  // Loops do not go through preamble: the leading bytes are stepped over, and neither a pid nor
  // attributes are kept.
  SKP_DO(skip(ar, 5));
  SKP_TRY(uses, refs_until_null(ar));
  return Loop{std::move(uses)};
}

R<Entity> r_cedgeuse(CArchive& ar) {
  SKP_DO(skip(ar, 3));
  EdgeUse u;
  SKP_TRY(e, ref(ar));
  u.edge = e;
  SKP_TRY(b, ar.u1());
  u.byte = b;
  SKP_TRY(o, ref(ar));
  u.other = o;
  return u;
}

R<Entity> r_carccurve(CArchive& ar) {
  SKP_TRY(p, preamble(ar));
  SKP_DO(skip(ar, 5));
  SKP_TRY(v, floats<14>(ar));
  return ArcCurve{v, p.pid};
}

R<Entity> r_cdimensionlinear(CArchive& ar) {
  SKP_TRY(p, preamble(ar));
  SKP_DO(skip(ar, 10));
  SKP_DO(ar.utf16());
  // The reference is not kept but has to be read, not skipped by size: a new object in it takes
  // indices in the slot table, and without them later back-references would be off.
  SKP_DO(ref(ar));
  SKP_DO(skip(ar, 5));
  // Both ends have the same layout. More than 64 references at one end is taken as a sign that the
  // cursor is off track.
  for (int side = 0; side < 2; ++side) {
    SKP_DO(skip(ar, 32));
    SKP_DO(ref(ar));
    SKP_DO(skip(ar, 2));
    const std::size_t at = ar.pos;
    SKP_TRY(c, ar.u4());
    if (c > 64) return std::unexpected(ar.stall("<dim anchor refs>", at));
    for (std::uint32_t i = 0; i < c; ++i) SKP_DO(ref(ar));
    SKP_DO(skip(ar, 4));
  }
  SKP_DO(skip(ar, 48 + 4 + 16 + 4));
  return DimensionLinear{p.pid};
}

R<Entity> r_ctext(CArchive& ar) {
  static constexpr std::uint8_t kMarker[] = {0x01, 0x00, 0x00, 0x00, 0x01, 0x00, 0x03,
                                             0x00, 0x00, 0x00, 0x01, 0xFF, 0xFE, 0xFF};
  SKP_TRY(p, preamble(ar));
  SKP_DO(skip(ar, 10));
  SKP_DO(ref(ar));
  const std::size_t from = ar.pos;
  const std::size_t window = std::min(from + 512, ar.data.size());
  std::optional<std::size_t> found;
  // The part in front of the text has no known length, so the marker is searched for. All 14 bytes
  // must lie within 512 bytes of the cursor and inside the data; the first match wins.
  for (std::size_t j = from; j + 14 <= window; ++j) {
    if (std::memcmp(ar.data.data() + j, kMarker, sizeof kMarker) == 0) {
      found = j;
      break;
    }
  }
  if (!found) return std::unexpected(ar.stall("<ctext middle unbounded>", from));
  // The marker's last three bytes are already the FF FE FF of the string record, so the cursor
  // goes to its twelfth byte: a match at 100 puts utf16 at 111.
  ar.pos = *found + 11;
  SKP_TRY(text, ar.utf16());
  SKP_DO(skip(ar, 5));
  return Text{std::move(text), p.pid};
}

R<Entity> r_cskfont(CArchive& ar) {
  SKP_DO(skip(ar, 3));
  SKP_TRY(name, ar.utf16());
  SKP_DO(skip(ar, 15));
  return SkFont{std::move(name)};
}

// Groups and component instances share one layout and differ here only in the is_group flag, which
// class_name later uses to tell them apart.
R<Entity> r_instance_like(CArchive& ar, bool is_group) {
  SKP_TRY(p, preamble(ar));
  SKP_TRY(b, element_block(ar));
  Instance in;
  SKP_TRY(def, ref(ar));
  // A null definition becomes 0, the index of the null slot, which the structured walk's
  // validation rejects. An unresolved reference keeps its index, and larger values are clamped to
  // 32 bits.
  in.definition = def.is_null() ? 0 : static_cast<std::uint32_t>(std::min<std::size_t>(def.index, 0xFFFFFFFFu));
  // Offset of the first of the 13 transform doubles, taken before they are read.
  in.transform_at = ar.pos;
  SKP_TRY(t, floats<13>(ar));
  in.transform = t;
  SKP_TRY(name, ar.utf16());
  in.name = std::move(name);
  SKP_DO(skip(ar, 16));
  in.pid = p.pid;
  in.attrs = p.attrs;
  in.material = b.material;
  in.layer = b.layer;
  in.flag2 = b.flag2 != 0;
  in.is_group = is_group;
  return in;
}

R<Entity> r_ccomponentinstance(CArchive& ar) { return r_instance_like(ar, false); }
R<Entity> r_cgroup(CArchive& ar) { return r_instance_like(ar, true); }

R<Entity> r_csectionplane(CArchive& ar) {
  SKP_TRY(p, preamble(ar));
  SKP_DO(skip(ar, 10));
  SKP_TRY(plane, floats<4>(ar));
  SKP_DO(skip(ar, 4));
  return SectionPlane{plane, p.pid};
}

R<Entity> r_cconstructionpoint(CArchive& ar) {
  SKP_TRY(p, preamble(ar));
  SKP_DO(skip(ar, 10));
  SKP_TRY(xyz, floats<3>(ar));
  SKP_DO(skip(ar, 28));
  return ConstructionPoint{xyz, p.pid};
}

R<Entity> r_cconstructionline(CArchive& ar) {
  SKP_TRY(p, preamble(ar));
  SKP_DO(skip(ar, 10));
  SKP_TRY(v, floats<8>(ar));
  SKP_DO(skip(ar, 4));
  return ConstructionLine{v, p.pid};
}

R<Entity> r_cimage(CArchive& ar) {
  SKP_TRY(p, preamble(ar));
  SKP_DO(skip(ar, 10));
  // Read and dropped so that a new object in it still gets its slot.
  SKP_DO(ref(ar));
  SKP_DO(skip(ar, 104));
  SKP_DO(ar.utf16());
  SKP_DO(skip(ar, 16));
  return Image{p.pid};
}

R<Entity> r_cversionmap(CArchive& ar) {
  VersionMap m;
  for (;;) {
    SKP_TRY(name, ar.utf16());
    SKP_TRY(v, ar.u4());
    // The end marker is an ordinary entry with a number of its own. Comparing after that number is
    // read leaves the cursor behind the whole map; the marker itself is not stored.
    if (name == "End-Of-Version-Map") return m;
    m.entries.emplace_back(std::move(name), v);
  }
}

R<Entity> r_clayer(CArchive& ar) {
  SKP_TRY(p, preamble(ar));
  Layer l;
  SKP_TRY(name, ar.utf16());
  l.name = std::move(name);
  SKP_TRY(v, ar.u4());
  l.hidden = v != 0;
  // This string and the one after the colour are read only to get past them, as their length
  // varies.
  SKP_DO(ar.utf16());
  SKP_DO(skip(ar, 2));
  SKP_TRY(colour, ar.take(4));
  std::copy(colour.begin(), colour.end(), l.colour.begin());
  SKP_DO(ar.utf16());
  SKP_DO(skip(ar, 21));
  l.pid = p.pid;
  return l;
}

bool is_relationship(const CArchive& ar, const Child& c) {
  if (!c.is_obj()) return false;
  const Entity* e = ar.slots.entity_at(c.index);
  return e != nullptr && std::holds_alternative<Relationship>(*e);
}

// Where the definition's thumbnail reference lies: a new-class record of "CThumbnail" (schema 1)
// or a class reference to a slot of that class, within 96 bytes and never in the last 10.
std::optional<std::size_t> find_thumbnail_ref(const CArchive& ar) {
  // Tag 0xFFFF, schema 1, name length 10 and only the first four letters of the name.
  static constexpr std::uint8_t kNewThumb[] = {0xFF, 0xFF, 0x01, 0x00, 0x0A, 0x00, 0x43, 0x54, 0x68, 0x75};
  const auto& d = ar.data;
  if (d.size() < 10) return std::nullopt;
  // Stopping 10 bytes before the end keeps the comparison and the two-byte read inside the data;
  // the size test above keeps the subtraction from wrapping. A cursor already past this limit
  // finds nothing.
  const std::size_t end = std::min(ar.pos + 96, d.size() - 10);
  for (std::size_t j = ar.pos; j < end; ++j) {
    if (std::memcmp(d.data() + j, kNewThumb, sizeof kNewThumb) == 0) return j;
    // Every byte offset is tried, as the record has no alignment. With CThumbnail in slot 40, the
    // bytes 28 80 form 0x8028 and match.
    const std::uint16_t t = static_cast<std::uint16_t>(d[j] | (d[j + 1] << 8));
    if (t >= 0x8000 && t <= 0xFFFE) {
      const std::size_t idx = t & 0x7FFF;
      if (idx < ar.slots.size()) {
        const auto* c = std::get_if<carchive::ClassSlot>(&ar.slots[idx]);
        if (c != nullptr && c->name == "CThumbnail") return j;
      }
    }
  }
  return std::nullopt;
}

R<Entity> r_ccomponentdefinition(CArchive& ar) {
  SKP_TRY(p, preamble(ar));
  SKP_DO(skip(ar, 22));
  ComponentDefinition def;
  std::size_t at = ar.pos;
  SKP_TRY(layers, ar.u4());
  if (layers > 64) return std::unexpected(ar.stall("<def layer-count>", at));
  for (std::uint32_t i = 0; i < layers; ++i) SKP_DO(ref(ar));
  SKP_TRY(u16, ar.u2());
  std::uint32_t u = u16;
  // Same escape as in object tags: 0x7FFF means that the real value follows in 32 bits.
  if (u16 == 0x7FFF) {
    SKP_TRY(u32, ar.u4());
    u = u32;
  }
  at = ar.pos;
  SKP_TRY(zeros, ar.take(4));
  SKP_TRY(n, ar.u4());
  const bool zero = zeros[0] == 0 && zeros[1] == 0 && zeros[2] == 0 && zeros[3] == 0;
  // These checks catch a cursor that has drifted. Refusing u == 0 also keeps def.number, which is
  // u - 1, from wrapping.
  if (!zero || u == 0 || n > 1'000'000) return std::unexpected(ar.stall("<def prelude>", at));
  def.entities.reserve(std::min<std::size_t>(n, kInitialRoom));
  for (std::uint32_t i = 0; i < n; ++i) {
    SKP_TRY(c, ref(ar));
    def.entities.push_back(c);
  }
  at = ar.pos;
  SKP_TRY(r, ar.u4());
  if (r > 4096) return std::unexpected(ar.stall("<def relationships>", at));
  std::optional<Relationship> rel;
  for (std::uint32_t i = 0; i < r; ++i) {
    SKP_TRY(c, ref(ar));
    // The last relationship wins. It is copied out because the following references push slots,
    // which may move the table's storage.
    if (is_relationship(ar, c)) rel = std::get<Relationship>(*ar.slots.entity_at(c.index));
  }
  SKP_DO(skip(ar, 2));
  // Sixteen bytes is the size of the guid. If a string record starts right after it, the
  // definition carries its own guid and texts here. Testing probe against the size first keeps the
  // subtraction from wrapping.
  const std::size_t probe = ar.pos + 16;
  const bool record_follows = probe <= ar.data.size() && ar.data.size() - probe >= 3 && ar.data[probe] == 0xFF &&
                              ar.data[probe + 1] == 0xFE && ar.data[probe + 2] == 0xFF;
  // Without a relationship the inline fields are read whatever the probe found. When the
  // relationship is used, the cursor stays put and the thumbnail search below starts from there.
  if (rel && !record_follows) {
    def.guid = rel->guid;
    def.name = rel->first;
    def.description = rel->second;
    def.value = rel->value;
  } else {
    SKP_TRY(g, guid16(ar));
    def.guid = std::move(g);
    SKP_TRY(name, ar.utf16());
    def.name = std::move(name);
    SKP_TRY(desc, ar.utf16());
    def.description = std::move(desc);
    SKP_DO(ar.utf16());
    SKP_TRY(v, ar.u4());
    def.value = v;
  }
  auto thumb = find_thumbnail_ref(ar);
  if (!thumb) return std::unexpected(ar.stall("<def midtail unbounded>", ar.pos));
  ar.pos = *thumb;
  // The thumbnail is not kept in the definition, but reading it gives its objects their slots and
  // moves the cursor to the end of the definition.
  SKP_DO(ref(ar));
  def.number = u - 1;
  def.entity_count = n;
  def.pid = p.pid;
  return def;
}

R<Entity> r_cthumbnail(CArchive& ar) {
  SKP_DO(skip(ar, 3));
  Thumbnail t;
  // Naming the class lets a reference into the reserved prefix be adopted: the file's class record
  // lies in front of the walk's start, so the index alone does not tell which class it is.
  SKP_TRY(cam, ref(ar, "CCamera"));
  t.camera = cam;
  SKP_TRY(img, ref(ar, "CDib"));
  t.image = img;
  return t;
}

R<Entity> r_ccamera(CArchive& ar) {
  SKP_DO(skip(ar, 139));
  SKP_TRY(name, ar.utf16());
  SKP_DO(skip(ar, 33));
  return Camera{std::move(name)};
}

R<Entity> r_cdib(CArchive& ar) {
  Dib d;
  SKP_TRY(k, ar.u4());
  SKP_TRY(b, ar.u4());
  d.k = k;
  // Only the place of the image bytes is kept. Offset and length refer to the archive's data, so
  // they are of use only together with it.
  d.data_offset = ar.pos;
  d.data_len = b;
  SKP_DO(skip(ar, b));
  return d;
}

R<Entity> r_cattributecontainer(CArchive& ar) {
  // The preamble can itself bring a further container, so the two call each other through
  // read_object until a null or an already known object comes up.
  SKP_DO(preamble(ar));
  SKP_TRY(children, refs_until_null(ar, "CAttributeNamed"));
  return AttributeContainer{std::move(children)};
}

// Steps over one attribute value of the given type; values are not kept.
R<void> attr_value(CArchive& ar, std::uint8_t type, std::uint32_t depth) {
  switch (type) {
    case 0: return {};
    case 4: return skip(ar, 4);
    case 6:
    case 12: return skip(ar, 8);
    case 7: return skip(ar, 1);
    case 10: SKP_DO(ar.utf16()); return {};
    // An array holds a count and then a type byte before each element, so two values of type 4
    // take 4 + 2 * (1 + 4) = 14 bytes. Arrays may nest down to depth 8, with the outermost at 0.
    case 11: {
      SKP_TRY(c, ar.u4());
      if (depth > 8 || c > 1'000'000) return std::unexpected(ar.stall("<attr array bounds>", ar.pos));
      for (std::uint32_t i = 0; i < c; ++i) {
        SKP_TRY(t, ar.u1());
        SKP_DO(attr_value(ar, t, depth + 1));
      }
      return {};
    }
    // The width of an unknown type cannot be guessed, and a wrong one would misplace everything
    // after it, so reading stops.
    default: return std::unexpected(ar.stall(fmt::format("<attr type {:#x}>", type), ar.pos));
  }
}

R<Entity> r_cattributenamed(CArchive& ar) {
  SKP_TRY(p, preamble(ar));
  (void)p;
  SKP_DO(skip(ar, 4));
  AttributeNamed a;
  SKP_TRY(name, ar.utf16());
  a.name = std::move(name);
  for (;;) {
    SKP_TRY(key, ar.utf16());
    // An empty key ends the list. It has no type byte, just four closing bytes. Elements inside
    // arrays do not add to entry_count.
    if (key.empty()) {
      SKP_DO(skip(ar, 4));
      return a;
    }
    SKP_TRY(t, ar.u1());
    SKP_DO(attr_value(ar, t, 0));
    ++a.entry_count;
  }
}

R<Entity> r_cfacetexturecoords(CArchive& ar) {
  SKP_TRY(p, preamble(ar));
  SKP_DO(skip(ar, 4));
  FaceTextureCoords t;
  SKP_TRY(values, floats<24>(ar));
  t.values.assign(values.begin(), values.end());
  // The front pins come first, then the back pins, each list with its own count of at most 4 and
  // four doubles per pin.
  for (auto* pins : {&t.front_pins, &t.back_pins}) {
    const std::size_t at = ar.pos;
    SKP_TRY(c, ar.u4());
    if (c > 4) return std::unexpected(ar.stall("<ftc pin count>", at));
    for (std::uint32_t i = 0; i < c; ++i) {
      SKP_TRY(pin, floats<4>(ar));
      pins->push_back(pin);
    }
  }
  SKP_TRY(a, ar.u4());
  SKP_TRY(b, ar.u4());
  t.tail = {a, b};
  t.pid = p.pid;
  return t;
}

R<Entity> r_ccurve(CArchive& ar) {
  SKP_TRY(p, preamble(ar));
  SKP_DO(skip(ar, 1));
  SKP_TRY(v, ar.u4());
  return Curve{p.pid, v};
}

R<Entity> r_crelationship(CArchive& ar) {
  SKP_TRY(p, preamble(ar));
  SKP_DO(ref(ar));
  SKP_DO(ref(ar));
  SKP_DO(skip(ar, 2));
  Relationship r;
  // From here the layout is that of the inline fields in r_ccomponentdefinition: guid, two
  // strings, a dropped string and a number. That reader takes these values over as the
  // definition's guid, name, description and value.
  SKP_TRY(g, guid16(ar));
  r.guid = std::move(g);
  SKP_TRY(a, ar.utf16());
  r.first = std::move(a);
  SKP_TRY(b, ar.utf16());
  r.second = std::move(b);
  SKP_DO(ar.utf16());
  SKP_TRY(v, ar.u4());
  r.value = v;
  r.pid = p.pid;
  return r;
}

using Reader = R<Entity> (*)(CArchive&);
// One supported class: its body layout is known for this version only, unless the version is left
// open.
struct TableEntry {
  std::string_view cls;
  std::optional<std::uint32_t> version;  // nullopt: any version
  Reader read;
};

// Available to both the geometry scan and the structured walk. A class that is in neither table
// has no reader.
constexpr TableEntry kMainTable[] = {
    {"CVersionMap", std::nullopt, r_cversionmap},
    {"CVertex", 0, r_cvertex},
    {"CEdge", 2, r_cedge},
    {"CFace", 3, r_cface},
    {"CLoop", 1, r_cloop},
    {"CEdgeUse", 1, r_cedgeuse},
    {"CArcCurve", 3, r_carccurve},
    {"CDimensionLinear", 6, r_cdimensionlinear},
    {"CText", 9, r_ctext},
    {"CSkFont", 1, r_cskfont},
    {"CComponentInstance", 5, r_ccomponentinstance},
    {"CSectionPlane", 2, r_csectionplane},
    {"CConstructionPoint", 0, r_cconstructionpoint},
    {"CImage", 1, r_cimage},
};

// Consulted first, and only by the structured walk.
constexpr TableEntry kExtendedTable[] = {
    {"CLayer", 2, r_clayer},
    {"CComponentDefinition", 10, r_ccomponentdefinition},
    {"CThumbnail", 1, r_cthumbnail},
    {"CCamera", 5, r_ccamera},
    {"CDib", 3, r_cdib},
    {"CGroup", 1, r_cgroup},
    {"CAttributeContainer", 0, r_cattributecontainer},
    {"CAttributeNamed", 1, r_cattributenamed},
    {"CFaceTextureCoords", 4, r_cfacetexturecoords},
    {"CCurve", 4, r_ccurve},
    {"CRelationship", 0, r_crelationship},
    {"CConstructionLine", 1, r_cconstructionline},
};

// Outside the structured walk the extended classes count as unknown, so a CLayer gives null there.
// The pointer refers to a constant table and stays valid.
const TableEntry* find_reader(const CArchive& ar, std::string_view cls) {
  if (ar.structured) {
    for (const auto& e : kExtendedTable)
      if (e.cls == cls) return &e;
  }
  for (const auto& e : kMainTable)
    if (e.cls == cls) return &e;
  return nullptr;
}

// A schema recorded in the archive comes before the file's version map. With neither, the version
// is unknown and read_body goes ahead without a check.
std::optional<std::uint32_t> known_version(const CArchive& ar, std::string_view cls) {
  if (auto it = ar.schemas.find(cls); it != ar.schemas.end()) return it->second;
  if (ar.ctx) {
    if (auto it = ar.ctx->version_map.find(cls); it != ar.ctx->version_map.end()) return it->second;
  }
  return std::nullopt;
}

#undef SKP_TRY
#undef SKP_DO

}  // namespace

// Two digits per byte, high half first: 0x0A becomes "0a". No bytes give an empty string.
std::string hex_text(const std::uint8_t* bytes, std::size_t n) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(2 * n);
  for (std::size_t i = 0; i < n; ++i) {
    out.push_back(kDigits[bytes[i] >> 4]);
    out.push_back(kDigits[bytes[i] & 15]);
  }
  return out;
}

std::string_view class_name(const Entity& e) {
  static constexpr std::string_view kNames[] = {"CVertex",
                                                "CEdge",
                                                "CFace",
                                                "CLoop",
                                                "CEdgeUse",
                                                "CArcCurve",
                                                "CDimensionLinear",
                                                "CText",
                                                "CSkFont",
                                                "",
                                                "CSectionPlane",
                                                "CConstructionPoint",
                                                "CConstructionLine",
                                                "CImage",
                                                "CVersionMap",
                                                "CLayer",
                                                "CComponentDefinition",
                                                "CThumbnail",
                                                "CCamera",
                                                "CDib",
                                                "CAttributeContainer",
                                                "CAttributeNamed",
                                                "CFaceTextureCoords",
                                                "CCurve",
                                                "CRelationship",
                                                ""};
  // Compares the lengths only. The names must also stand in the order of Entity's alternatives,
  // since index() selects them; the empty ones belong to the two kinds answered below.
  static_assert(std::size(kNames) == std::variant_size_v<Entity>);
  if (const auto* in = std::get_if<Instance>(&e)) return in->is_group ? "CGroup" : "CComponentInstance";
  if (const auto* ph = std::get_if<Placeholder>(&e)) return ph->class_name;
  return kNames[e.index()];
}

// Has three outcomes: the entity, an empty optional, or a stall. Empty means no reader fits, and
// then the cursor has not moved. CEdge is read as version 2, for example, so a known version 3
// gives empty. After a stall the cursor is wherever the reader left it.
std::expected<std::optional<Entity>, Stall> read_body(CArchive& ar, std::string_view cls) {
  const TableEntry* reader = find_reader(ar, cls);
  if (reader == nullptr) return std::optional<Entity>{};
  if (reader->version) {
    auto v = known_version(ar, cls);
    if (v && *v != *reader->version) return std::optional<Entity>{};
  }
  auto e = reader->read(ar);
  if (!e) return std::unexpected(std::move(e.error()));
  return std::optional<Entity>{std::move(*e)};
}

}  // namespace zuv::tarvik::entity
