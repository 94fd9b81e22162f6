// Declarations of the connection's meta commands: hello, capabilities and the open documents.
#include "api/decls/families.hpp"

namespace zuv::api::decls {
namespace {

/// One capabilities record, as `command_record` writes it.
Json capability_record() {
  // Describes the entries that `Table::add` builds, plus "version" and "implemented". A member
  // added to the record needs a place both in the properties and in the required list. The "class"
  // values must stay equal to the class texts that are served. "params" and "result" are plain
  // objects here because they hold schemas themselves.
  return object(
      {
          {"name", str()},
          {"version", integer()},
          {"summary", str()},
          {"class", enum_of({"model_mutating", "read_only", "solitary"})},
          {"params", any_object()},
          {"result", any_object()},
          {"refusals", strings()},
          {"implemented", boolean()},
      },
      {"name", "version", "summary", "class", "params", "result", "refusals", "implemented"});
}

}  // namespace

// Appends the meta commands, each marked read_only in place of the model_mutating default and each
// with an empty refusal list.
void declare_meta(Table& table) {
  // The params are open, so a client may send members not listed here, and {"protocol": 1} is
  // enough to fit. The result requires all of its members.
  table.add({
      .name = "zuv.meta.hello",
      .command_class = CommandClass::read_only,
      .summary = "Open the connection: negotiate protocol and encoding, learn the granted profile and open documents.",
      .refusals = {},
      .params = object(
          {
              {"protocol", integer()},
              {"token", str()},
              {"client", object({{"name", str()}, {"version", str()}})},
              {"encodings", strings()},
          },
          {"protocol"}),
      .result = object(
          {
              {"protocol", integer()},
              {"app", object({{"name", str()}, {"version", str()}}, {"name", "version"})},
              {"profile", enum_of({"core", "app"})},
              {"encoding", str()},
              {"documents", array()},
          },
          {"protocol", "app", "profile", "encoding", "documents"}),
  });
  // The record schema becomes the "items" of the array, so it applies to each command listed.
  table.add({
      .name = "zuv.meta.capabilities",
      .command_class = CommandClass::read_only,
      .summary = "The registry as data: every granted command's schemas, summary, and refusal inventory.",
      .refusals = {},
      .params = closed({}),
      .result = object({{"commands", array_of(capability_record())}}, {"commands"}),
  });
  table.add({
      .name = "zuv.meta.documents",
      .command_class = CommandClass::read_only,
      .summary = "The host's open documents.",
      .refusals = {},
      .params = closed({}),
      .result = object({{"documents", array()}}, {"documents"}),
  });
}

}  // namespace zuv::api::decls
