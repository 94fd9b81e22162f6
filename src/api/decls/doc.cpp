// Declarations of the document commands: attaching, transactions, new, open, save, export and
// import.
#include "api/decls/families.hpp"

namespace zuv::api::decls {

// Appends the commands that act on a document as a whole, in the order they are served. Each entry
// except transact sets `solitary` explicitly; transact leaves command_class out and so gets the
// model_mutating default. The commands that depend on the host, from new to import, list
// "host_capability_missing" among their refusals.
void declare_doc(Table& table) {
  // No member is required, so {} fits the schema as well as a request that names a document.
  table.add({
      .name = "zuv.doc.attach",
      .command_class = CommandClass::solitary,
      .summary = "Bind this connection to one open document.",
      .refusals = {},
      .params = object({{"document", str()}}),
      .result = any_object(),
  });
  // The trailing 1 is "minItems": an empty "commands" array breaks the schema. Each step needs
  // only "method", and its "params" may be any object, so this schema does not check a step
  // against the schema of the command it names.
  table.add({
      .name = "zuv.doc.transact",
      .summary = "Execute commands in order, atomically, as one labeled undo entry.",
      .refusals = {"ref_resolution_failed"},
      .params = object(
          {
              {"label", str()},
              {"commands",
               array_of(object({{"method", str()}, {"as", str()}, {"params", any_object()}}, {"method"}), 1)},
          },
          {"commands"}),
      .result = object({{"results", array()}, {"label", str()}}, {"results", "label"}),
  });
  table.add({
      .name = "zuv.doc.new",
      .command_class = CommandClass::solitary,
      .summary = "Create a fresh document (headless hosts; live hosts advertise via capabilities).",
      .refusals = {"host_capability_missing"},
      .params = closed({}),
      .result = closed({}),
  });
  table.add({
      .name = "zuv.doc.open",
      .command_class = CommandClass::solitary,
      .summary = "Open a .zuv document (headless hosts; live hosts advertise via capabilities).",
      .refusals = {"host_capability_missing", "load_failed"},
      .params = closed({{"path", str()}}, {"path"}),
      .result = closed({}),
  });
  // "bytes_base64" is optional, so one result schema covers both outcomes: {} when the host wrote
  // the file, and the bytes when it did not.
  table.add({
      .name = "zuv.doc.save",
      .command_class = CommandClass::solitary,
      .summary = "Save the attached document — written by hosts with filesystem access, bytes base64 by those "
                 "without.",
      .refusals = {"host_capability_missing", "path_required", "save_failed"},
      .params = closed({{"path", str()}}),
      .result = closed({{"bytes_base64", str()}}),
  });
  // "segments_per_turn" includes both ends: 8 and 512 fit, 7 and 513 do not. Only "format" is
  // required in the result, since the bytes may be left out when a path was written.
  table.add({
      .name = "zuv.doc.export",
      .command_class = CommandClass::solitary,
      .summary = "Export the attached document — STL, 3MF, glTF/GLB, or USDZ — solids only, bytes base64, or a path "
                 "on hosts with filesystem access.",
      .refusals = {"export_failed", "host_capability_missing", "nothing_to_export", "save_failed",
                   "coordinates_out_of_reach"},
      .params = closed(
          {
              {"format",
               described(enum_of({"stl", "3mf", "glb", "gltf", "usdz"}),
                         "\"gltf\" is an alias for \"glb\" — every host that implements one implements both")},
              {"path", str()},
              {"segments_per_turn", integer_in(8, 512)},
          },
          {"format"}),
      .result = object({{"format", str()}, {"bytes_base64", str()}}, {"format"}),
  });
  // "units" stays optional here although "units_required" is a refusal, so a request without units
  // is well formed and can still be refused.
  table.add({
      .name = "zuv.doc.import",
      .command_class = CommandClass::solitary,
      .summary = "Merge a foreign-format file into the attached document through the shared healing pipeline.",
      .refusals = {"host_capability_missing", "units_required", "load_failed", "unsupported_format", "too_many_entries",
                   "coordinates_out_of_reach", "unsaveable_result"},
      .params = closed({{"path", str()}, {"units", enum_of({"m", "mm", "cm", "in"})}}, {"path"}),
      .result = object({{"report", any_object()}}, {"report"}),
  });
}

}  // namespace zuv::api::decls
