// JSON Schema builders and the schemas several command families share.
#include "api/decls/fragments.hpp"

namespace zuv::api::decls {
namespace {

// Builds JSON Schemas in layers: a base gives {"type": ...}, and further builders add keys to it
// and return the result by value. integer_in(8, 512), for example, calls integer_from(8), which
// starts from integer(), and ends as type, minimum and maximum. The builders share no state, so a
// caller may alter what it gets. `Table` alone holds state: `add` appends finished entries and
// `take` hands them over.
Json typed(std::string_view type) { return Json{{"type", type}}; }

Json name_list(const Names& names) {
  // Starting from an explicit array matters for an empty list: a default-constructed Json is null
  // and would be served as null instead of [].
  auto out = Json::array();
  for (const auto name : names) out.push_back(name);
  return out;
}

}  // namespace

// Names are not checked for uniqueness: adding one twice gives two entries. `command` is taken by
// value, so its schemas can be moved into the entry rather than copied.
void Table::add(Command command) {
  entries_.push_back(Json{
      {"name", command.name},
      {"class", class_text(command.command_class)},
      {"summary", command.summary},
      {"refusals", name_list(command.refusals)},
      {"params", std::move(command.params)},
      {"result", std::move(command.result)},
  });
}

// Leaves an empty array behind rather than a moved-from value, so the table can be filled again.
Json Table::take() { return std::exchange(entries_, Json::array()); }

Names joined(Names a, const Names& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

Names hidden_line_refusals() {
  return {"host_capability_missing", "nothing_to_render",       "too_complex", "save_failed",
          "unknown_scene",           "coordinates_out_of_reach"};
}

Json str() { return typed("string"); }
Json str(std::string_view description) { return described(str(), description); }
Json str_or_null() { return Json{{"type", name_list({"string", "null"})}}; }
Json number() { return typed("number"); }
Json number(std::string_view description) { return described(number(), description); }
Json integer() { return typed("integer"); }
Json integer(std::string_view description) { return described(integer(), description); }

Json integer_from(std::uint64_t minimum) {
  auto out = integer();
  out["minimum"] = minimum;
  return out;
}

// Both bounds are inclusive. Callers must keep minimum <= maximum, as no integer satisfies an
// inverted pair.
Json integer_in(std::uint64_t minimum, std::uint64_t maximum) {
  auto out = integer_from(minimum);
  out["maximum"] = maximum;
  return out;
}

Json boolean() { return typed("boolean"); }
Json boolean(std::string_view description) { return described(boolean(), description); }

Json enum_of(Names values) {
  auto out = str();
  out["enum"] = name_list(values);
  return out;
}

Json any() { return Json::object(); }
Json any_object() { return typed("object"); }
Json any_object(std::string_view description) { return described(any_object(), description); }

// A key given twice keeps the later schema. `required` is copied as it stands, so its names must
// match the property keys by hand.
Json object(Props properties, const Names& required) {
  auto props = Json::object();
  for (auto& [key, schema] : properties) props[key] = std::move(schema);
  auto out = any_object();
  out["properties"] = std::move(props);
  if (!required.empty()) out["required"] = name_list(required);
  return out;
}

Json closed(Props properties, const Names& required) {
  auto out = object(std::move(properties), required);
  out["additionalProperties"] = false;
  return out;
}

Json array() { return typed("array"); }

Json array_of(Json items) {
  auto out = array();
  out["items"] = std::move(items);
  return out;
}

Json array_of(Json items, std::uint64_t min_items) {
  auto out = array_of(std::move(items));
  out["minItems"] = min_items;
  return out;
}

Json array_of(Json items, std::uint64_t min_items, std::uint64_t max_items) {
  auto out = array_of(std::move(items), min_items);
  out["maxItems"] = max_items;
  return out;
}

Json strings() { return array_of(str()); }
Json nonempty_strings() { return array_of(str(), 1); }

Json one_of(std::vector<Json> alternatives) {
  auto list = Json::array();
  for (auto& a : alternatives) list.push_back(std::move(a));
  return Json{{"oneOf", std::move(list)}};
}

// Replaces a description already present. On any() it yields {"description": ...}, which still
// accepts every value.
Json described(Json schema, std::string_view description) {
  schema["description"] = description;
  return schema;
}

Json vec3() { return array_of(number(), 3, 3); }

// "oneOf" wants exactly one match; an array and an object can never both match.
Json point() { return one_of({vec3(), any_object("a derived-point locator (ZUV_API.md §5.3)")}); }

// The schema itself demands only an object; the accepted forms are given in the description text.
Json plane_spec() {
  return any_object(
      "ZUV_API.md §7 plane spec: {ground:true} | {origin,normal[,x_axis]} | {face:<locator>} | {sketch:<id>}");
}

Json face_locator() {
  return any_object("ZUV_API.md §5.2 face locator: {object,at} | {object,ray} | {\"$face\":\"label#key\"}");
}

Json camera(std::string_view description) {
  return described(closed(
                       {
                           {"eye", vec3()},
                           {"target", vec3()},
                           {"up", vec3()},
                           {"projection", enum_of({"perspective", "parallel"})},
                           {"fov_deg", number("perspective only; defaults to 35")},
                       },
                       {"eye", "target"}),
                   description);
}

Json named_view() { return enum_of({"iso", "front", "back", "left", "right", "top", "bottom"}); }

Json id_result(std::string_view key) { return object({{key, str()}}, {key}); }

}  // namespace zuv::api::decls
