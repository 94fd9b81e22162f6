// Names that carry tag paths: the metadata form, the earlier tag form, and plain names.
#include "dae_import/meta.hpp"

#include <gtest/gtest.h>

namespace zuv::dae_import::meta {
namespace {

// Writes two digits per byte, high nibble first, so "{" (0x7b) becomes "7b". The digits must stay
// lowercase: the uppercase case below expects the same text with one "B" to be refused as
// metadata.
std::string hex(std::string_view s) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  // Reading each char as unsigned keeps c >> 4 within 0..15. The "\xFF" case would otherwise give
  // a negative index where char is signed.
  for (const unsigned char c : s) {
    out += kDigits[c >> 4];
    out += kDigits[c & 15];
  }
  return out;
}

TEST(DaeMeta, DecodesEachFormAndFallsThroughOnFlaws) {
  const std::string chair = hex(R"({"n":"Chair","t":[["Furniture","Seats"]]})");
  std::string upper = chair;
  upper[1] = 'B';  // "7b" → "7B"
  struct Case {
    std::string name;
    NodeMeta meta;
  };
  // Where metadata is refused, the expected name is the whole input, marker included. In the mixed
  // list only ["a",1,"b"] leaves a path, {"a","b"}: the number is dropped, and so are [2], "c" and
  // []. An empty "n" gives no name rather than an empty one.
  const Case cases[] = {
      {"ZUVMETA" + chair, {{{"Furniture", "Seats"}}, "Chair"}},
      {"anything_ZUVMETA__" + chair, {{{"Furniture", "Seats"}}, "Chair"}},
      {"ZUVMETA" + hex(R"({"n":"","t":[["a",1,"b"],[2],"c",[]]})"), {{{"a", "b"}}, std::nullopt}},
      {"ZUVMETA" + hex(R"({"t":{"a":1}})"), {{}, std::nullopt}},
      // Flawed metadata reads as a plain name.
      {"ZUVMETA" + chair.substr(1), {{}, "ZUVMETA" + chair.substr(1)}},
      {"ZUVMETA" + upper, {{}, "ZUVMETA" + upper}},
      {"ZUVMETA" + chair + "_x", {{}, "ZUVMETA" + chair + "_x"}},
      {"ZUVMETA" + hex("[1]"), {{}, "ZUVMETA" + hex("[1]")}},
      {"ZUVMETA" + hex("{\"n\":\"\xFF\"}"), {{}, "ZUVMETA" + hex("{\"n\":\"\xFF\"}")}},
      // Flawed metadata with the earlier marker after it decodes through that form.
      {"ZUVMETA1_ZUVTAG_T", {{{"T"}}, "ZUVMETA1"}},
      {"Door_ZUVTAG_Walls_ZUVSEP_Doors", {{{"Walls", "Doors"}}, "Door"}},
      {"__ZUVTAG___Walls__ZUVSEP__ZUVSEP_Doors_", {{{"Walls", "Doors"}}, std::nullopt}},
      {"Door_ZUVTAG_", {{}, "Door"}},
      {"Plain name", {{}, "Plain name"}},
      {"", {{}, std::nullopt}},
  };
  for (const Case& c : cases) EXPECT_EQ(decode_meta(c.name), c.meta) << c.name;
}

// The backward scan takes an end position and returns where the run of underscores before it
// starts: "a__b" from 3 gives 1. The forward scan returns the first position past the run. With no
// underscore to skip, both return the position they were given.
TEST(DaeMeta, UnderscoreScansStopAtOtherCharactersAndTheEnds) {
  EXPECT_EQ(scan_underscores_back("a__b", 3), 1u);
  EXPECT_EQ(scan_underscores_back("__", 2), 0u);
  EXPECT_EQ(scan_underscores_back("ab", 1), 1u);
  EXPECT_EQ(scan_underscores_forward("a__b", 1), 3u);
  EXPECT_EQ(scan_underscores_forward("a__", 1), 3u);
  EXPECT_EQ(scan_underscores_forward("a", 1), 1u);
}

}  // namespace
}  // namespace zuv::dae_import::meta
