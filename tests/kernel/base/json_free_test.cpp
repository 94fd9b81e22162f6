// Freeing JSON values without taking memory: every shape, ordered or not and however deep, ends
// null.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "kernel/base/json_free.hpp"

namespace zuv::kernel {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;

/// An array nested `depth` levels deep, each level holding a number, a text and the next one.
template <class Json>
Json chain(int depth) {
  Json value = Json::array();
  for (int i = 0; i < depth; ++i) {
    Json outer = Json::object();
    outer["n"] = i;
    outer["text"] = "level " + std::to_string(i);
    outer["next"] = std::move(value);
    value = Json::array({std::move(outer), i});
  }
  return value;
}

TEST(JsonFree, EveryShapeEndsNull) {
  json wide = json::array();
  for (int i = 0; i < 20000; ++i) wide.push_back(json{{"id", i}, {"p", {i, 0.5, "x"}}});
  std::vector<json> values = {json(7),
                              json("text"),
                              json::array(),
                              json::object(),
                              json::parse(R"({"a":[1,{"b":[[],{}]},"c"],"d":{"e":null}})"),
                              chain<json>(40),
                              chain<json>(1000),  // deeper than the parents kept at hand
                              std::move(wide)};
  for (json& v : values) {
    free_json(v);
    EXPECT_TRUE(v.is_null());
  }
  ordered_json ordered = chain<ordered_json>(600);
  ordered.push_back(ordered_json::parse(R"({"z":[1,2],"a":{"k":[{}]}})"));
  free_json(ordered);
  EXPECT_TRUE(ordered.is_null());
}

}  // namespace
}  // namespace zuv::kernel
