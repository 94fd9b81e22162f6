// The vocabulary the command declarations are written in: JSON Schema builders, the schemas that
// several command families share (points, plane specs, face locators, cameras), and the one
// shape of a declaration entry.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string_view>
#include <utility>
#include <vector>

#include "api/registry.hpp"

namespace zuv::api::decls {

using Json = nlohmann::json;
/// Texts in served order: a "required" or "enum" list, or a refusal inventory.
using Names = std::vector<std::string_view>;
/// An object's properties; the order is the reader's, as keys are served sorted.
using Props = std::vector<std::pair<std::string_view, Json>>;

/// One command as declared: becomes one entry {"name", "class", "summary", "refusals",
/// "params", "result"} of the declaration table. The texts are views of literals; `Table::add`
/// copies them.
struct Command {
  std::string_view name;
  CommandClass command_class = CommandClass::model_mutating;  ///< most commands edit the model
  std::string_view summary;
  Names refusals;
  Json params;
  Json result;
};

/// The declaration table under construction: one entry per command, in declaration order.
class Table {
 public:
  /// Appends `command` as {"name", "class", "summary", "refusals", "params", "result"}.
  void add(Command command);
  /// The entries as a JSON array; the table is left empty.
  [[nodiscard]] Json take();

 private:
  Json entries_ = Json::array();
};

/// `a` followed by `b`: a refusal inventory that ends with a shared tail.
[[nodiscard]] Names joined(Names a, const Names& b);
/// What a hidden-line render refuses: the line drawing and the PDF print.
[[nodiscard]] Names hidden_line_refusals();

// Scalars. Bounds are unsigned: served as non-negative JSON integers, never as 3.0.
[[nodiscard]] Json str();
[[nodiscard]] Json str(std::string_view description);
/// {"type": ["string", "null"]}: a name or material that may be cleared.
[[nodiscard]] Json str_or_null();
[[nodiscard]] Json number();
[[nodiscard]] Json number(std::string_view description);
[[nodiscard]] Json integer();
[[nodiscard]] Json integer(std::string_view description);
[[nodiscard]] Json integer_from(std::uint64_t minimum);
[[nodiscard]] Json integer_in(std::uint64_t minimum, std::uint64_t maximum);
[[nodiscard]] Json boolean();
[[nodiscard]] Json boolean(std::string_view description);
/// A string restricted to `values`, in their order.
[[nodiscard]] Json enum_of(Names values);
/// {}: any value at all (the handler reads it).
[[nodiscard]] Json any();

// Containers.
/// {"type": "object"} with nothing more said.
[[nodiscard]] Json any_object();
[[nodiscard]] Json any_object(std::string_view description);
/// {"type": "object", "properties": ..., "required": ...}; "required" only when not empty.
[[nodiscard]] Json object(Props properties, const Names& required = {});
/// `object` that also refuses unknown members ("additionalProperties": false).
[[nodiscard]] Json closed(Props properties, const Names& required = {});
/// {"type": "array"} with nothing more said.
[[nodiscard]] Json array();
[[nodiscard]] Json array_of(Json items);
[[nodiscard]] Json array_of(Json items, std::uint64_t min_items);
[[nodiscard]] Json array_of(Json items, std::uint64_t min_items, std::uint64_t max_items);
/// {"type": "array", "items": {"type": "string"}}.
[[nodiscard]] Json strings();
/// `strings` with at least one element: a selection of ids, a tag path.
[[nodiscard]] Json nonempty_strings();
/// {"oneOf": [...]} in the given order.
[[nodiscard]] Json one_of(std::vector<Json> alternatives);
/// `schema` with its "description" set.
[[nodiscard]] Json described(Json schema, std::string_view description);

// Shared schemas.
/// Three numbers: a coordinate triple or a direction.
[[nodiscard]] Json vec3();
/// A point as coordinates or as a derived-point locator.
[[nodiscard]] Json point();
/// Where a drawing lands: the ground, an explicit plane, a face or an existing sketch.
[[nodiscard]] Json plane_spec();
/// A face of a solid by position, by ray or by face token.
[[nodiscard]] Json face_locator();
/// An explicit camera in params (eye and target required), described by `description`.
[[nodiscard]] Json camera(std::string_view description);
/// The names of the standard views.
[[nodiscard]] Json named_view();
/// A result naming one new entity under `key`: {key: string}, required.
[[nodiscard]] Json id_result(std::string_view key);

}  // namespace zuv::api::decls
