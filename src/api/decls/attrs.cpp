// Declarations of the attribute commands: reading, writing and deleting clients' own keys on a
// target, grouped by namespace.
#include "api/decls/families.hpp"

namespace zuv::api::decls {
namespace {

/// Every kind of target an attribute command may name but not find.
Names unknown_attr_target() {
  return {"unknown_object", "unknown_group",    "unknown_instance",  "unknown_sketch",
          "unknown_guide",  "unknown_material", "unknown_component", "unknown_tag"};
}

}  // namespace

void declare_attrs(Table& table) {
  table.add({
      .name = "zuv.attr.get",
      .command_class = CommandClass::read_only,
      .summary = "Read a target's attribute dictionaries.",
      .refusals = joined({"unknown_entity"}, unknown_attr_target()),
      .params = closed({{"target", str()}, {"ns", str()}}, {"target"}),
      .result = any_object(),
  });
  table.add({
      .name = "zuv.attr.set",
      .summary = "Write one attribute key.",
      .refusals = joined({"unknown_entity", "invalid_attr_name", "reserved_attr_namespace", "non_finite_attr_value",
                          "attr_value_too_deep", "unrepresentable_attr_value"},
                         unknown_attr_target()),
      .params = closed({{"target", str()}, {"ns", str()}, {"key", str()}, {"value", any()}},
                       {"target", "ns", "key", "value"}),
      .result = closed({}),
  });
  table.add({
      .name = "zuv.attr.delete",
      .summary = "Delete one attribute key or a whole namespace.",
      .refusals = joined({"unknown_entity", "invalid_attr_name", "reserved_attr_namespace", "unknown_attr"},
                         unknown_attr_target()),
      .params = closed({{"target", str()}, {"ns", str()}, {"key", str()}}, {"target", "ns"}),
      .result = closed({}),
  });
}

}  // namespace zuv::api::decls
