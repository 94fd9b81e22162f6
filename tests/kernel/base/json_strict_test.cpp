// Strict JSON reader: duplicates kept, integers apart from floats, depth and range limits.
#include <gtest/gtest.h>

#include <string>

#include "kernel/base/json_strict.hpp"

namespace zuv::kernel {
namespace {

TEST(JsonStrict, KeepsOrderDuplicatesAndNumberKinds) {
  auto j = parse_json_strict(" {\"b\": 1, \"a\": -2, \"b\": 2.0, \"c\": 18446744073709551615, \"d\": 1e2}\n");
  ASSERT_TRUE(j) << j.error();
  ASSERT_EQ(j->type, JsonValue::Type::Object);
  ASSERT_EQ(j->members.size(), 5u);
  EXPECT_EQ(j->members[0].key, "b");
  EXPECT_EQ(j->members[0].value.type, JsonValue::Type::UInt);
  EXPECT_EQ(j->members[1].value.type, JsonValue::Type::Int);
  EXPECT_EQ(j->members[1].value.i, -2);
  EXPECT_EQ(j->members[2].key, "b");
  EXPECT_EQ(j->members[2].value.type, JsonValue::Type::Float);
  // This is 2^64 - 1, the largest 64-bit unsigned value; a double cannot hold it exactly, so
  // passing it through one would change it.
  EXPECT_EQ(j->members[3].value.u, 18446744073709551615ull);
  EXPECT_EQ(j->members[4].value.type, JsonValue::Type::Float);
}

TEST(JsonStrict, NestedContainersAttachUnderTheirKeys) {
  auto j = parse_json_strict(R"({"x": {"y": [1, {"z": []}]}, "w": null})");
  ASSERT_TRUE(j) << j.error();
  ASSERT_EQ(j->members.size(), 2u);
  EXPECT_EQ(j->members[0].key, "x");
  const JsonValue& x = j->members[0].value;
  ASSERT_EQ(x.members.size(), 1u);
  EXPECT_EQ(x.members[0].key, "y");
  ASSERT_EQ(x.members[0].value.items.size(), 2u);
  EXPECT_EQ(x.members[0].value.items[1].members[0].key, "z");
  EXPECT_EQ(j->members[1].key, "w");
  EXPECT_EQ(j->members[1].value.type, JsonValue::Type::Null);
}

TEST(JsonStrict, DepthLimit) {
  // Gives n opening brackets and then n closing ones, so the nesting depth is exactly n.
  auto nest = [](std::size_t n) { return std::string(n, '[') + std::string(n, ']'); };
  EXPECT_TRUE(parse_json_strict(nest(128)));
  auto deep = parse_json_strict(nest(129));
  ASSERT_FALSE(deep);
  EXPECT_EQ(deep.error().rfind("recursion limit exceeded at line 1 column", 0), 0u) << deep.error();
  // Far past the limit the answer must still be a refusal; recursion without a bound could exhaust
  // the stack here.
  EXPECT_FALSE(parse_json_strict(nest(100000)));
}

TEST(JsonStrict, Refusals) {
  // Each text is paired with the start its error must have. An empty prefix matches every message,
  // leaving just the position check below. 1e400 is beyond the largest double, about 1.8e308, and
  // \xff can never occur in UTF-8.
  const std::pair<const char*, const char*> cases[] = {
      {"", ""},
      {"{\"a\": 1} x", ""},
      {"[1, 2", ""},
      {"1e400", "number out of range"},
      {"[-1e309]", "number out of range"},
      {"{\"a\": \"\xff\"}", ""},
      {"[NaN]", ""},
      {"{\"a\" 1}", ""},
  };
  for (const auto& [text, prefix] : cases) {
    auto r = parse_json_strict(text);
    ASSERT_FALSE(r) << text;
    // Searching backwards from position 0 can match nowhere but at the start, so 0 means the
    // message begins with the prefix.
    EXPECT_EQ(r.error().rfind(prefix, 0), 0u) << r.error();
    EXPECT_NE(r.error().find(" at line "), std::string::npos) << r.error();
  }
}

TEST(JsonStrict, PositionAndDescription) {
  EXPECT_EQ(json_position("ab\ncd", 4), " at line 2 column 2");
  auto j = parse_json_strict(R"([null, true, -1, 7, 2.5, "s", [], {}])");
  ASSERT_TRUE(j);
  const char* want[] = {"null",         "boolean `true`", "integer `-1`", "integer `7`", "floating point `2.5`",
                        "string \"s\"", "sequence",       "map"};
  for (std::size_t k = 0; k < 8; ++k) EXPECT_EQ(json_describe(j->items[k]), want[k]);
}

}  // namespace
}  // namespace zuv::kernel
