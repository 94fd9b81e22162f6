// Entity readers: field layouts, stalls on implausible counts, version checks.
#include <gtest/gtest.h>

#include "skp_helpers.hpp"
#include "skp_reader/carchive.hpp"

namespace zuv::tarvik::entity {
namespace {

using carchive::CArchive;
using carchive::Child;
using testing::Bytes;

// Reads one object from the bytes; the archive stays alive for inspection.
struct Read {
  // Must stay declared before `ar`: members are initialised in declaration order, and `ar` is
  // built from this buffer, not from the parameter, which has been moved from by then.
  Bytes bytes;
  CArchive ar;
  std::expected<Child, carchive::Stall> result;

  explicit Read(Bytes b, bool structured = false) : bytes(std::move(b)), ar(bytes.b, 0) {
    // Set before the read, as the mode decides how the object is read. This is also why `result`
    // is assigned in the body and not in the initialiser list.
    ar.structured = structured;
    result = ar.read_object();
  }
  // Call it only after checking that `result` holds a value. Asking for a type other than the one
  // stored makes std::get throw.
  template <class T>
  const T& get() const {
    return std::get<T>(*ar.slots.entity_at(result->index));
  }
};

// The preamble of a non-structured read: two skipped bytes, a mask, the id bytes.
Bytes preamble(std::uint8_t mask = 0, std::initializer_list<std::uint8_t> id = {}) {
  // The caller must pass one id byte for each bit set in the mask, or the fields behind it shift.
  Bytes b;
  b.zeros(2).u8(mask);
  for (auto x : id) b.u8(x);
  return b;
}

// Each mask bit says that the id byte at that place is stored; the others are 0. Mask 0x05 has
// bits 0 and 2, so 0x34 goes to byte 0 and 0x12 to byte 2, giving 0x00120034. Mask 0x10 names a
// fifth byte, which a 32-bit id does not have, and the read stalls.
TEST(Entity, VertexPreambleMaskPlacesIdBytes) {
  Read ok(Bytes().new_class("CVertex", 0).append(preamble(0x05, {0x34, 0x12})).f64(1).f64(2).f64(3));
  ASSERT_TRUE(ok.result);
  const auto& v = ok.get<Vertex>();
  EXPECT_EQ(v.pid, 0x00120034u);
  EXPECT_EQ(v.position, (std::array<double, 3>{1, 2, 3}));

  Read bad(Bytes().new_class("CVertex", 0).append(preamble(0x10)).f64(1).f64(2).f64(3));
  ASSERT_FALSE(bad.result);
  EXPECT_EQ(bad.result.error().reason, "<bad pid preamble>");
  // Unlike a missing reader, a stall inside the object's body does not take the cursor back to the
  // tag.
  EXPECT_EQ(bad.ar.pos, 13u);  // back at the preamble, behind the 13-byte class record
}

TEST(Entity, EdgeKeepsElementBlockAndReferences) {
  Bytes b;
  b.new_class("CEdge", 2).append(preamble(0x01, {9}));
  // These ten bytes are the block that other tests here fill with zeros(10).
  b.u16(7).u8(1).zeros(2).u8(5).u8(6).zeros(1).u16(3);  // material, flag2, flag5, flag6, layer
  // Index 1 is in the table but holds the class CEdge, not an object, so the reference comes back
  // unresolved with its number kept.
  b.u16(0x0001).u16(0x0000).u16(0x0000);                // start: class slot (unresolved), end and third null
  Read r(b);
  ASSERT_TRUE(r.result);
  const auto& e = r.get<Edge>();
  EXPECT_EQ(e.pid, 9u);
  EXPECT_TRUE(e.flag2);
  EXPECT_EQ(e.flag5, 5);
  EXPECT_EQ(e.flag6, 6);
  EXPECT_EQ(e.layer, 3);
  EXPECT_EQ(e.start, Child::unresolved(1));
  EXPECT_TRUE(e.end.is_null());
  EXPECT_EQ(r.ar.pos, r.bytes.size());
}

// The loop count is not refused for being large. References are read one at a time, so five null
// ones pass and the sixth meets the end of the data; the result is a plain end-of-data stall.
TEST(Entity, FaceWithHugeLoopCountReadsUntilTheDataEnds) {
  Bytes b;
  b.new_class("CFace", 3).append(preamble()).zeros(10).f64(0).f64(0).f64(1).f64(0).u32(100000);
  for (int i = 0; i < 5; ++i) b.u16(0);
  Read r(b);
  ASSERT_FALSE(r.result);
  EXPECT_EQ(r.result.error().reason, "<eof>");
}

// The marker is a string like the class names and has a number behind it too. That number is
// consumed, as the cursor position shows, but the pair does not become an entry. Schemas 1 and 7
// are both accepted for this class.
TEST(Entity, VersionMapStopsAtItsEndMarker) {
  Read empty(Bytes().new_class("CVersionMap", 1).str("End-Of-Version-Map").u32(1));
  ASSERT_TRUE(empty.result);
  EXPECT_TRUE(empty.get<VersionMap>().entries.empty());
  EXPECT_EQ(empty.ar.pos, empty.bytes.size());

  Read two(
      Bytes().new_class("CVersionMap", 7).str("CEdge").u32(2).str("CFace").u32(3).str("End-Of-Version-Map").u32(0));
  ASSERT_TRUE(two.result);
  using Entries = std::vector<std::pair<std::string, std::uint32_t>>;
  EXPECT_EQ(two.get<VersionMap>().entries, (Entries{{"CEdge", 2}, {"CFace", 3}}));
}

// The trailing reference belongs to whatever comes next: the loop must leave those two bytes
// unread.
TEST(Entity, LoopEndsAtTheFirstNullReference) {
  Read r(Bytes().new_class("CLoop", 1).zeros(5).u16(0).u16(0x0001));
  ASSERT_TRUE(r.result);
  EXPECT_TRUE(r.get<Loop>().edge_uses.empty());
  EXPECT_EQ(r.ar.pos, r.bytes.size() - 2);
}

// A CAttributeNamed (structured) with one key whose value is `nested` arrays inside each other.
Bytes named_with_arrays(int nested, std::uint8_t innermost = 0) {
  // Type 11 opens an array and the count 1 gives it a single element, so each round wraps the
  // value once more. With `nested` at 0, `innermost` is the type of the key's own value.
  Bytes b;
  b.new_class("CAttributeNamed", 1).u16(0).u8(0).zeros(4).str("dict").str("key");
  for (int i = 0; i < nested; ++i) b.u8(11).u32(1);
  b.u8(innermost);
  b.str("").zeros(4);
  return b;
}

// Nine arrays inside each other are read and a tenth is refused, which bounds the recursion that
// nested data can cause. An unknown type has to stall as well: its size is not known, so the
// reader could not find the next entry.
TEST(Entity, AttributeValuesAreBoundedInDepthAndType) {
  Read nine(named_with_arrays(9), true);
  ASSERT_TRUE(nine.result);
  EXPECT_EQ(nine.get<AttributeNamed>().entry_count, 1u);
  EXPECT_EQ(nine.get<AttributeNamed>().name, "dict");

  Read ten(named_with_arrays(10), true);
  ASSERT_FALSE(ten.result);
  EXPECT_EQ(ten.result.error().reason, "<attr array bounds>");

  Read bad_type(named_with_arrays(0, 5), true);
  ASSERT_FALSE(bad_type.result);
  EXPECT_EQ(bad_type.result.error().reason, "<attr type 0x5>");
}

TEST(Entity, CountsAboveTheirLimitsStall) {
  struct Case {
    // Selects the walk. Structured cases start with a 16-bit reference and a byte, the others with
    // preamble(), so the flag and the bytes have to match.
    const char* what;
    Bytes bytes;
    bool structured;
    const char* reason;
  };
  // Each case is well formed up to the one field under test, so the reason names that field. The
  // last three cases belong together: number 1 with a set byte among the four behind it fails,
  // number 0 with four zero bytes fails, and number 2 with four zero bytes gets through to the
  // relationship count, where 4097 is too many.
  const Case cases[] = {
      {"layer outside the structured walk", Bytes().new_class("CLayer", 2).zeros(64), false, "CLayer"},
      {"texture pins", Bytes().new_class("CFaceTextureCoords", 4).u16(0).u8(0).zeros(4 + 24 * 8).u32(5), true,
       "<ftc pin count>"},
      {"dimension anchors",
       Bytes()
           .new_class("CDimensionLinear", 6)
           .append(preamble())
           .zeros(10)
           .str("d")
           .u16(0)
           .zeros(5)
           .zeros(32)
           .u16(0)
           .zeros(2)
           .u32(65),
       false, "<dim anchor refs>"},
      {"text without its marker", Bytes().new_class("CText", 9).append(preamble()).zeros(10).u16(0).zeros(600), false,
       "<ctext middle unbounded>"},
      {"definition layer count", Bytes().new_class("CComponentDefinition", 10).u16(0).u8(0).zeros(22).u32(65), true,
       "<def layer-count>"},
      {"definition prelude",
       Bytes()
           .new_class("CComponentDefinition", 10)
           .u16(0)
           .u8(0)
           .zeros(22)
           .u32(0)
           .u16(1)
           .u8(0)
           .u8(0)
           .u8(1)
           .u8(0)
           .u32(0),
       true, "<def prelude>"},
      {"definition number zero",
       Bytes().new_class("CComponentDefinition", 10).u16(0).u8(0).zeros(22).u32(0).u16(0).zeros(4).u32(0), true,
       "<def prelude>"},
      {"definition relationships",
       Bytes().new_class("CComponentDefinition", 10).u16(0).u8(0).zeros(22).u32(0).u16(2).zeros(4).u32(0).u32(4097),
       true, "<def relationships>"},
  };
  for (const Case& c : cases) {
    Read r(c.bytes, c.structured);
    ASSERT_FALSE(r.result) << c.what;
    EXPECT_EQ(r.result.error().reason, c.reason) << c.what;
  }
}

// Index 9 is not in the table, which holds just the class and this instance. The number is kept
// all the same, so the definition can be looked up later.
TEST(Entity, InstanceKeepsTransformAndDefinitionIndex) {
  Bytes b;
  b.new_class("CComponentInstance", 5).append(preamble()).u16(4).zeros(6).u16(2);
  b.u16(0x0009);  // definition: back-reference to index 9 (not read here)
  // The values are 1 to 13, so element 12 must be 13.0; a reader that is off by one double would
  // show it.
  for (int i = 0; i < 13; ++i) b.f64(i + 1);
  b.str("door").zeros(16);
  Read r(b);
  ASSERT_TRUE(r.result);
  const auto& in = r.get<Instance>();
  EXPECT_EQ(in.definition, 9u);
  EXPECT_EQ(in.transform[12], 13.0);
  // 24 + 3 + 10 + 2 = 39: the offset is where the first of the 13 doubles starts in the data, not
  // relative to the object.
  EXPECT_EQ(in.transform_at, 24u + 3u + 10u + 2u);  // class record, preamble, block, ref
  EXPECT_EQ(in.name, "door");
  EXPECT_EQ(in.material, 4);
  EXPECT_EQ(in.layer, 2);
  EXPECT_FALSE(in.is_group);
  EXPECT_EQ(class_name(Entity{in}), "CComponentInstance");
}

TEST(Entity, ClassVersionsComeFromSchemasThenTheContext) {
  // Registered schema 0 for CEdge: the reader (version 2) refuses it.
  Read wrong(Bytes().new_class("CEdge", 0).zeros(40));
  ASSERT_FALSE(wrong.result);
  EXPECT_EQ(wrong.result.error().reason, "CEdge");

  // A class reference named only by an alias takes its version from the context.
  const Bytes b = Bytes().u16(0x8003).zeros(5).u16(0);
  for (std::uint32_t version : {1u, 2u}) {
    CArchive ar(b.b, 0);
    ar.class_aliases = std::make_shared<const std::unordered_map<std::size_t, std::string>>(
        std::unordered_map<std::size_t, std::string>{{3, "CLoop"}});
    ctx::Ctx c;
    c.version_map["CLoop"] = version;
    ar.ctx = std::make_shared<const ctx::Ctx>(c);
    EXPECT_EQ(ar.read_object().has_value(), version == 1);
  }
}

}  // namespace
}  // namespace zuv::tarvik::entity
