/*
 * Holds compact containers to the behaviour of the standard types they stand in for: copies are
 * independent, equality goes by content, and a container that was emptied equals one never filled.
 * The optional, vector and rare-field tests walk fixed steps through held and empty states, using
 * strings long enough to need their own heap memory. The inline list is instead driven by random
 * operations beside a plain vector and compared after each step.
 */
#include "kernel/base/boxed_optional.hpp"
#include "kernel/base/boxed_rare.hpp"
#include "kernel/base/boxed_vector.hpp"
#include "kernel/base/inline_list.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zuv::kernel {
namespace {

using Boxed = BoxedOptional<std::string>;
// Long enough that a box copied without its string would show, as a write seen through both copies
// or as memory freed twice.
const std::string kLong(64, 'x');  // owns heap memory of its own

TEST(BoxedOptional, CopiesAreDeepAndCompareByValue) {
  Boxed a = kLong;
  Boxed b = a;
  EXPECT_EQ(a, b);
  *b += "!";
  EXPECT_EQ(*a, kLong);
  EXPECT_NE(a, b);
  b = a;
  EXPECT_EQ(b, kLong);
  Boxed empty;
  EXPECT_NE(empty, a);
  EXPECT_EQ(empty, Boxed(std::nullopt));
  EXPECT_EQ(empty, std::nullopt);
  a = empty;
  EXPECT_FALSE(a.has_value());
  EXPECT_THROW((void)a.value(), std::bad_optional_access);
  EXPECT_EQ(a.value_or("fallback"), "fallback");
}

TEST(BoxedOptional, ConvertsBothWaysWithStdOptional) {
  for (const std::optional<std::string>& o : {std::optional<std::string>(), std::optional<std::string>(kLong)}) {
    const Boxed boxed = o;
    EXPECT_EQ(boxed.has_value(), o.has_value());
    EXPECT_EQ(boxed, o);
    const std::optional<std::string> back = boxed;
    EXPECT_EQ(back, o);
    // Starts out holding a value, so that assigning the empty optional has something to drop.
    Boxed assigned = std::string("before");
    assigned = o;
    EXPECT_EQ(assigned, o);
  }
  Boxed moved_from = kLong;
  const Boxed moved = std::move(moved_from);
  EXPECT_EQ(moved, kLong);
  Boxed emplaced;
  // The arguments go to the string's count-and-character constructor, giving "yyy"; read as a
  // braced list they would make a two-character string.
  emplaced.emplace(3, 'y');
  EXPECT_EQ(emplaced, std::string("yyy"));
  emplaced.reset();
  EXPECT_EQ(emplaced, std::nullopt);
  // What the value is made from and compared with, as with std::optional: a string literal.
  Boxed named;
  named = "Leg";
  EXPECT_EQ(named, "Leg");
  EXPECT_NE(named, "Seat");
  EXPECT_NE(Boxed(), "Leg");
  named = std::string_view("Seat");
  EXPECT_EQ(*named, "Seat");
}

using BoxedStrings = BoxedVector<std::string>;
using PlainStrings = std::vector<std::string>;
const std::string kLongString(64, 'x');  // owns heap memory of its own

TEST(BoxedVector, IsOnePointerAndBehavesAsTheVector) {
  static_assert(sizeof(BoxedStrings) == sizeof(void*));
  BoxedStrings a;
  EXPECT_TRUE(a.empty());
  EXPECT_EQ(a.size(), 0u);
  EXPECT_EQ(a.begin(), a.end());
  EXPECT_EQ(a, PlainStrings{});
  a.push_back(kLongString);
  a.push_back("b");
  BoxedStrings b = a;  // deep copy
  b[0] += "!";
  // The extra parentheses keep the macro from splitting its arguments at the comma inside the
  // braces.
  EXPECT_EQ(a, (PlainStrings{kLongString, "b"}));
  EXPECT_EQ(b, (PlainStrings{kLongString + "!", "b"}));
  EXPECT_FALSE(a == b);
  b = a;
  EXPECT_EQ(a, b);
  b.erase_value("b");
  EXPECT_EQ(b, PlainStrings{kLongString});
  b.erase_value(kLongString);
  EXPECT_TRUE(b.empty());
  // Emptied by erasing, it must still equal a vector that never held anything.
  EXPECT_EQ(b, BoxedStrings{});
  b.resize(3);
  EXPECT_EQ(b, PlainStrings(3));
  b.resize(0);
  EXPECT_TRUE(b.empty());
  b.reserve(0);
  EXPECT_TRUE(b.empty());
  a.clear();
  EXPECT_EQ(a, BoxedStrings{});
}

TEST(BoxedVector, ConvertsBothWaysWithStdVector) {
  for (const PlainStrings& v : {PlainStrings{}, PlainStrings{kLongString}, PlainStrings{"a", "b", kLongString}}) {
    BoxedStrings boxed = v;
    EXPECT_EQ(boxed.size(), v.size());
    EXPECT_EQ(boxed, v);
    // The copying conversion comes first because the box must still be full for the moving one
    // below.
    const PlainStrings copy = boxed;
    EXPECT_EQ(copy, v);
    const PlainStrings moved = std::move(boxed);  // takes the elements, leaves the box empty
    EXPECT_EQ(moved, v);
    EXPECT_TRUE(boxed.empty());  // NOLINT(bugprone-use-after-move): moved-from state is part of the contract
  }
}

// Two rare fields of a record, each unset by default.
struct RareFields {
  std::optional<std::string> name;
  std::vector<std::string> notes;
  // Tests whether the name is set, not whether it is blank, so a name set to "" counts as content.
  // A field added to this record must be tested here too, or a record holding just that field
  // would call itself empty.
  bool empty() const { return !name && notes.empty(); }
  friend bool operator==(const RareFields&, const RareFields&) = default;
};
using Rare = BoxedRare<RareFields>;

TEST(BoxedRare, HoldsABoxOnlyWhileAFieldIsSet) {
  static_assert(sizeof(Rare) == sizeof(void*));
  Rare r;
  EXPECT_FALSE(r.boxed());
  EXPECT_EQ(r.get(), RareFields{});
  r.edit([](RareFields& f) { f.name.reset(); });  // leaves every field unset: no box stays behind
  EXPECT_FALSE(r.boxed());
  r.edit([](RareFields& f) { f.name = kLong; });
  r.edit([](RareFields& f) { f.notes.push_back("a"); });
  ASSERT_TRUE(r.boxed());
  EXPECT_EQ(r.get(), (RareFields{kLong, {"a"}}));
  // The notes still hold "a", so the box has to stay until they are cleared as well.
  r.edit([](RareFields& f) { f.name.reset(); });
  EXPECT_TRUE(r.boxed());
  r.edit([](RareFields& f) { f.notes.clear(); });
  EXPECT_FALSE(r.boxed());
  EXPECT_EQ(r, Rare{});
  r.edit([](RareFields& f) { f.notes = {"b"}; });
  r.clear();
  EXPECT_FALSE(r.boxed());
}

TEST(BoxedRare, CopiesAreDeepAndCompareByValue) {
  Rare a;
  a.edit([](RareFields& f) { f.name = kLong; });
  Rare b = a;
  EXPECT_EQ(a, b);
  b.edit([](RareFields& f) { *f.name += "!"; });  // the copy's own box: the original keeps its value
  EXPECT_EQ(*a.get().name, kLong);
  EXPECT_NE(a, b);
  b = a;
  EXPECT_EQ(b, a);
  // Assigns the object to itself through a reference; freeing the old box before copying would
  // read freed memory here.
  const Rare& same = b;
  b = same;
  EXPECT_EQ(*b.get().name, kLong);
  Rare none;
  b = none;
  EXPECT_FALSE(b.boxed());
  EXPECT_NE(a, b);
  Rare moved = std::move(a);
  EXPECT_EQ(*moved.get().name, kLong);
  none = moved;
  EXPECT_TRUE(none.boxed());
  EXPECT_EQ(none, moved);
}

// Every operation across the edge between room in place and a heap block (and between heap
// blocks), beside a vector doing the same: same elements after each step, copies deep, moves
// leaving the source empty.
TEST(InlineList, BehavesAsTheVectorAcrossItsRoom) {
  using Short = InlineList<std::uint64_t, 4>;
  using Plain = std::vector<std::uint64_t>;
  // Four eight-byte elements take 32 bytes, which leaves eight for everything else.
  static_assert(sizeof(Short) == 40);
  // The fixed seed repeats the same sequence on each run, so a failing step number can be reached
  // again.
  std::mt19937 rng(3);
  Short list;
  Plain plain;
  for (int step = 0; step < 4000; ++step) {
    switch (rng() % 6) {
      case 0:
      case 1:
      case 2: {
        const std::uint64_t v = rng();
        list.push_back(v);
        plain.push_back(v);
        break;
      }
      case 3: {
        // Lengths run from 0 to 11, so an assignment may land within the four places or well past
        // them.
        Plain from(rng() % 12);
        for (auto& v : from) v = rng();
        list.assign(from.begin(), from.end());
        plain = from;
        break;
      }
      case 4: {
        // Sends the contents through a copy, a move and an assignment back; the plain vector is
        // left alone because the list must end as it began.
        Short copy = list;
        list = Short{};
        ASSERT_TRUE(list.empty());
        Short moved = std::move(copy);
        EXPECT_TRUE(copy.empty());  // NOLINT(bugprone-use-after-move): moved-from state is part of the contract
        list = moved;
        // If the assignment had shared a heap block, clearing the source would damage the list,
        // and the comparisons below would show it.
        moved.clear();
        break;
      }
      default:
        if (rng() % 4 == 0) {
          list.clear();
          plain.clear();
        }
        break;
    }
    ASSERT_EQ(list.size(), plain.size()) << "step " << step;
    ASSERT_EQ(list, plain) << "step " << step;
    ASSERT_EQ(Plain(list), plain);
    // A length of 25 is still compared, then both start over, so the list keeps crossing from its
    // own room to the heap.
    if (plain.size() > 24) {
      list.clear();
      plain.clear();
    }
  }
}

}  // namespace
}  // namespace zuv::kernel
