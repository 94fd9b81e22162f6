// The MFC archive cursor: primitives, string records, object tags, class references, limits.
#include <gtest/gtest.h>

#include <cstdlib>

#include "skp_helpers.hpp"
#include "skp_reader/carchive.hpp"

namespace zuv::tarvik::carchive {
namespace {

using testing::Bytes;

// The four reads use 1 + 2 + 4 + 8 = 15 bytes and leave the cursor at the end. A read that does
// not fit reports where it began and leaves `pos` there, so a caller may try something else.
// Asking for zero bytes at the end still succeeds.
TEST(CArchive, PrimitivesAreLittleEndianAndStallAtTheEnd) {
  Bytes b;
  b.u8(7).u16(0x1234).u32(0xDEADBEEF).f64(2.5);
  CArchive ar(b.b, 0);
  EXPECT_EQ(*ar.u1(), 7);
  EXPECT_EQ(*ar.u2(), 0x1234);
  EXPECT_EQ(*ar.u4(), 0xDEADBEEFu);
  EXPECT_EQ(*ar.f8(), 2.5);
  const std::size_t end = ar.pos;
  auto short_read = ar.u2();
  ASSERT_FALSE(short_read);
  EXPECT_EQ(short_read.error().reason, "<eof>");
  EXPECT_EQ(short_read.error().at, end);
  EXPECT_EQ(ar.pos, end);
  EXPECT_FALSE(ar.take(1));
  EXPECT_TRUE(ar.need(0));
}

// A record is the marker FF FE FF, a length and UTF-16LE text. A length byte of 0xFF says that a
// 16-bit length follows, and 0xFFFF in that one says that a 32-bit length follows. Lengths count
// units, not bytes: a length of 3 needs 6 bytes, so the case with two units behind it is
// truncated.
TEST(CArchive, StringRecords) {
  struct Case {
    const char* what;
    Bytes bytes;
    const char* text;    // nullptr: a stall
    const char* reason;  // of the stall
  };
  const Case cases[] = {
      {"one-byte length", Bytes().str("Hi"), "Hi", nullptr},
      {"16-bit escaped length", Bytes().u8(0xFF).u8(0xFE).u8(0xFF).u8(0xFF).u16(2).u16('o').u16('k'), "ok", nullptr},
      {"32-bit escaped length", Bytes().u8(0xFF).u8(0xFE).u8(0xFF).u8(0xFF).u16(0xFFFF).u32(1).u16('x'), "x", nullptr},
      {"units run past the end", Bytes().u8(0xFF).u8(0xFE).u8(0xFF).u8(3).u16('a').u16('b'), nullptr,
       "<truncated str record>"},
      {"no marker", Bytes().u8(0xFF).u8(0xFE).u8(0x00).u8(1).u16('a'), nullptr, "<bad str record>"},
      {"escape cut off", Bytes().u8(0xFF).u8(0xFE).u8(0xFF).u8(0xFF).u8(2), nullptr, "<bad str record>"},
  };
  for (const Case& c : cases) {
    CArchive ar(c.bytes.b, 0);
    auto s = ar.utf16();
    if (c.text) {
      ASSERT_TRUE(s) << c.what;
      EXPECT_EQ(*s, c.text) << c.what;
      // On success the cursor stands right behind the text, which shows that the escaped lengths
      // were consumed as well.
      EXPECT_EQ(ar.pos, c.bytes.size()) << c.what;
    } else {
      ASSERT_FALSE(s) << c.what;
      EXPECT_EQ(s.error().reason, c.reason) << c.what;
      EXPECT_EQ(s.error().at, 0u) << c.what;
      // A stall anywhere in the record puts the cursor back at its marker, not at the byte that
      // failed.
      EXPECT_EQ(ar.pos, 0u) << c.what;
    }
  }
}

TEST(CArchive, Utf16DecodingReplacesUnpairedSurrogates) {
  const Bytes pair = Bytes().u16(0xD83D).u16(0xDE00);           // U+1F600
  const Bytes lone = Bytes().u16(0xD800).u16('a').u16(0xDC00);  // high, letter, low
  EXPECT_EQ(decode_utf16le(pair.b), "\xF0\x9F\x98\x80");
  // A high surrogate without its partner becomes U+FFFD on its own, and the letter behind it
  // survives. The expected text is split because 'a' is a hex digit and would otherwise be taken
  // into the \xBD escape.
  EXPECT_EQ(decode_utf16le(lone.b),
            "\xEF\xBF\xBD"
            "a"
            "\xEF\xBF\xBD");
  EXPECT_EQ(decode_utf16le(Bytes().u16('z').u8(1).b), "z");  // odd last byte ignored
}

// Indices start at 1, since tag 0 means null: the class takes 1 and the loop 2. Index 5 lies
// beyond the table, yet it is no stall; the reader hands back an unresolved child that keeps the
// number.
TEST(CArchive, NullTagAndBackReferences) {
  const Bytes b = Bytes().u16(0).u16(0x0005).u16(0x0002);
  CArchive ar(b.b, 0);
  ar.slots.push(ClassSlot{"CLoop"});
  ar.slots.push(entity::Entity{entity::Loop{}});
  auto null = ar.read_object();
  ASSERT_TRUE(null);
  EXPECT_TRUE(null->is_null());
  EXPECT_EQ(ar.pos, 2u);
  auto beyond = ar.read_object();
  ASSERT_TRUE(beyond);
  EXPECT_EQ(*beyond, Child::unresolved(5));
  auto obj = ar.read_object();
  ASSERT_TRUE(obj);
  EXPECT_EQ(*obj, Child::obj(2));
}

// Classes and objects draw from the same counter, so one new class with its first object uses up
// two indices. Counting them apart would make later references point at the wrong slot.
TEST(CArchive, NewClassThenClassReferenceShareOneIndexSequence) {
  // CLoop (schema 1): five skipped bytes, then edge-use refs until a null one.
  Bytes b;
  b.new_class("CLoop", 1).zeros(5).u16(0);        // class 1, object 2
  // The top bit marks a class reference and the rest is the class's index: 0x8001 means another
  // object of class 1.
  b.u16(0x8001).zeros(5).u16(0);                  // object 3
  // 0x7FFF announces a 32-bit tag, in which bit 31 plays the part that bit 15 plays in the short
  // form.
  b.u16(0x7FFF).u32(0x80000001).zeros(5).u16(0);  // 32-bit class reference, object 4
  b.u16(0x7FFF).u32(0x00000003);                  // 32-bit back-reference to object 3
  CArchive ar(b.b, 0);
  EXPECT_EQ(*ar.read_object(), Child::obj(2));
  EXPECT_EQ(*ar.read_object(), Child::obj(3));
  EXPECT_EQ(*ar.read_object(), Child::obj(4));
  // A back-reference returns the existing object and adds no slot.
  EXPECT_EQ(*ar.read_object(), Child::obj(3));
  EXPECT_EQ(ar.pos, b.size());
  // The name is noted once, when the class is introduced; the two class references do not repeat
  // it.
  EXPECT_EQ(ar.class_names, std::vector<std::string>{"CLoop"});
  EXPECT_EQ(ar.schemas.at("CLoop"), 1);
  EXPECT_EQ(ar.depth, 0u);
}

// One name is too long at 65 characters, the other holds a byte outside ASCII. Three leading bytes
// put the tag at offset 3, so the checks can tell a return to the tag from a return to the start
// of the data.
TEST(CArchive, BadClassNamesMoveBackToTheTag) {
  const Bytes long_name = Bytes().zeros(3).new_class(std::string(65, 'C'), 0);
  const Bytes high_byte = Bytes().zeros(3).new_class("C\x80x", 0);
  for (const Bytes* b : {&long_name, &high_byte}) {
    CArchive ar(b->b, 3);
    auto r = ar.read_object();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().reason, "<bad class name>");
    EXPECT_EQ(r.error().at, 3u);
    EXPECT_EQ(ar.pos, 3u);
  }
}

// Class CMystery takes index 1 and its object index 2 before a reader is looked up. The stall
// therefore carries 2 as its detail, and the slot remains although the cursor goes back to the
// tag.
TEST(CArchive, ClassWithoutReaderStallsWithItsName) {
  const Bytes b = Bytes().new_class("CMystery", 1).zeros(8);
  CArchive ar(b.b, 0);
  auto r = ar.read_object();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().reason, "CMystery");
  EXPECT_EQ(r.error().at, 0u);
  EXPECT_EQ(r.error().detail, 2u);  // the new object's index
  EXPECT_EQ(ar.pos, 0u);
  // The placeholder stays in the table.
  const auto* e = ar.slots.entity_at(2);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(entity::class_name(*e), "CMystery");
  // A known class whose schema differs from the reader's has no reader either.
  const Bytes v2 = Bytes().new_class("CLoop", 2).zeros(8);
  CArchive ar2(v2.b, 0);
  EXPECT_EQ(ar2.read_object().error().reason, "CLoop");
}

// The outermost loop is level 1 and each of the 400 references goes one deeper, so the last one
// asks for level 401 and is refused. This bound keeps nested data from exhausting the call stack.
// `depth` must be back at 0 after the failure, or a later read would start with less room.
TEST(CArchive, RecursionIsBounded) {
  // Every CLoop's first edge use is another new CLoop: 401 levels.
  Bytes b;
  b.new_class("CLoop", 1).zeros(5);
  for (int i = 0; i < 400; ++i) b.u16(0x8001).zeros(5);
  b.u16(0);
  CArchive ar(b.b, 0);
  auto r = ar.read_object();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().reason, "<recursion limit>");
  EXPECT_EQ(r.error().detail, 400u);
  EXPECT_EQ(ar.depth, 0u);
}

// Tag 0x8002 names class 2, which lies in a reserved prefix of slots 1 to 3 and has no name of its
// own. With an expected class the slot takes that name, the pair is logged in `adopted`, and the
// new object gets index 4.
TEST(CArchive, StructuredClassReferencesAdoptReservedSlotsOnlyWhenExpected) {
  const Bytes b = Bytes().u16(0x8002).zeros(5).u16(0);
  {
    CArchive ar(b.b, 0);
    ar.structured = true;
    ar.slots.reserve_prefix(3);
    ar.expected_class = "CLoop";
    auto r = ar.read_object();
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, Child::obj(4));
    ASSERT_EQ(ar.adopted.size(), 1u);
    EXPECT_EQ(ar.adopted[0], (std::pair<std::size_t, std::string>{2, "CLoop"}));
    // The expectation is used up by one read, so it cannot name a later, unrelated reference.
    EXPECT_FALSE(ar.expected_class);
  }
  {
    // The same bytes without an expectation: the structured walk does not guess a name, it stalls
    // and goes back to the tag.
    CArchive ar(b.b, 0);
    ar.structured = true;
    ar.slots.reserve_prefix(3);
    auto r = ar.read_object();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().reason, "<class-ref #2>");
    EXPECT_EQ(r.error().detail, 2u);
    EXPECT_EQ(ar.pos, 0u);
  }
}

TEST(CArchive, UnstructuredClassReferencesFallBackOnNamesSeen) {
  // An alias names index 9; otherwise the only class registered at this depth.
  Bytes b;
  b.new_class("CLoop", 1).zeros(5).u16(0);
  b.u16(0x8007).zeros(5).u16(0);               // index 7 unknown: the only class at depth 1 is CLoop
  b.u16(0x8009).zeros(3).u16(0).u8(0).u16(0);  // alias: CEdgeUse
  CArchive ar(b.b, 0);
  // The alias map is set before the first read and is consulted by class index, so 0x8009 looks up
  // 9.
  ar.class_aliases = std::make_shared<const std::unordered_map<std::size_t, std::string>>(
      std::unordered_map<std::size_t, std::string>{{9, "CEdgeUse"}});
  EXPECT_TRUE(ar.read_object());
  auto guessed = ar.read_object();
  ASSERT_TRUE(guessed);
  EXPECT_EQ(entity::class_name(*ar.slots.entity_at(guessed->index)), "CLoop");
  auto aliased = ar.read_object();
  ASSERT_TRUE(aliased);
  EXPECT_EQ(entity::class_name(*ar.slots.entity_at(aliased->index)), "CEdgeUse");

  // Two different names at this depth leave an unknown index unnamed.
  Bytes two;
  // 0x8011 is class index 0x11 = 17. With both CLoop and CEdgeUse seen at depth 1 there is no
  // single candidate, so the read stalls instead of picking one.
  two.new_class("CLoop", 1).zeros(5).u16(0).new_class("CEdgeUse", 1).zeros(3).u16(0).u8(0).u16(0).u16(0x8011);
  CArchive ar2(two.b, 0);
  EXPECT_TRUE(ar2.read_object());
  EXPECT_TRUE(ar2.read_object());
  auto r = ar2.read_object();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().reason, "<class-ref #17>");
}

TEST(CArchive, TraceLinesNameEveryTag) {
  // The data starts at an offset other than 0 to show that the trace prints absolute positions.
  // The class record takes 11 bytes and the skipped part 5, so the loop's null reference is at
  // 0x1a2 + 0x10 = 0x1b2.
  const Bytes b = Bytes().zeros(0x1a2).new_class("CLoop", 1).zeros(5).u16(0);
  CArchive ar(b.b, 0x1a2);
  ::setenv("SKP_TRACE", "1", 1);
  ::testing::internal::CaptureStderr();
  auto r = ar.read_object();
  const std::string err = ::testing::internal::GetCapturedStderr();
  ::unsetenv("SKP_TRACE");
  // Checked after the variable is unset, so a failure here cannot leave tracing on for the tests
  // that follow. In the expected text, `map_len` counts index 0 too: 1 for an empty table, 3 once
  // class and object are in it.
  ASSERT_TRUE(r);
  EXPECT_EQ(err,
            "trace: @0x1a2 wtag=0xffff depth=1 map_len=1\n"
            "trace: @0x1b2 wtag=0x0000 depth=2 map_len=3\n");
}

}  // namespace
}  // namespace zuv::tarvik::carchive
