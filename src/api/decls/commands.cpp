// The protocol-1 command declarations: the families' tables, and the commands still written as data
// (one object per command; Schemas are JSON Schema draft-07; "required", "enum" and "oneOf" keep the order given here,
// object keys are served sorted. Integers stay JSON integers (write 3, never 3.0)).
#include "api/decls/commands.hpp"

#include "api/decls/families.hpp"

namespace zuv::api::decls {
namespace {

const std::string_view commands_json = R"zuvjson([
  {
    "name": "zuv.meta.hello",
    "class": "read_only",
    "summary": "Open the connection: negotiate protocol and encoding, learn the granted profile and open documents.",
    "refusals": [],
    "params": {
      "type": "object",
      "properties": {
        "protocol": {"type": "integer"},
        "token": {"type": "string"},
        "client": {"type": "object", "properties": {"name": {"type": "string"}, "version": {"type": "string"}}},
        "encodings": {"type": "array", "items": {"type": "string"}}
      },
      "required": ["protocol"]
    },
    "result": {
      "type": "object",
      "properties": {
        "protocol": {"type": "integer"},
        "app": {
          "type": "object",
          "properties": {"name": {"type": "string"}, "version": {"type": "string"}},
          "required": ["name", "version"]
        },
        "profile": {"type": "string", "enum": ["core", "app"]},
        "encoding": {"type": "string"},
        "documents": {"type": "array"}
      },
      "required": ["protocol", "app", "profile", "encoding", "documents"]
    }
  },
  {
    "name": "zuv.meta.capabilities",
    "class": "read_only",
    "summary": "The registry as data: every granted command's schemas, summary, and refusal inventory.",
    "refusals": [],
    "params": {"type": "object", "additionalProperties": false, "properties": {}},
    "result": {
      "type": "object",
      "properties": {
        "commands": {
          "type": "array",
          "items": {
            "type": "object",
            "properties": {
              "name": {"type": "string"},
              "version": {"type": "integer"},
              "summary": {"type": "string"},
              "class": {"type": "string", "enum": ["model_mutating", "read_only", "solitary"]},
              "params": {"type": "object"},
              "result": {"type": "object"},
              "refusals": {"type": "array", "items": {"type": "string"}},
              "implemented": {"type": "boolean"}
            },
            "required": ["name", "version", "summary", "class", "params", "result", "refusals", "implemented"]
          }
        }
      },
      "required": ["commands"]
    }
  },
  {
    "name": "zuv.meta.documents",
    "class": "read_only",
    "summary": "The host's open documents.",
    "refusals": [],
    "params": {"type": "object", "additionalProperties": false, "properties": {}},
    "result": {"type": "object", "properties": {"documents": {"type": "array"}}, "required": ["documents"]}
  },
  {
    "name": "zuv.doc.attach",
    "class": "solitary",
    "summary": "Bind this connection to one open document.",
    "refusals": [],
    "params": {"type": "object", "properties": {"document": {"type": "string"}}},
    "result": {"type": "object"}
  },
  {
    "name": "zuv.doc.transact",
    "class": "model_mutating",
    "summary": "Execute commands in order, atomically, as one labeled undo entry.",
    "refusals": ["ref_resolution_failed"],
    "params": {
      "type": "object",
      "properties": {
        "label": {"type": "string"},
        "commands": {
          "type": "array",
          "minItems": 1,
          "items": {
            "type": "object",
            "properties": {"method": {"type": "string"}, "as": {"type": "string"}, "params": {"type": "object"}},
            "required": ["method"]
          }
        }
      },
      "required": ["commands"]
    },
    "result": {
      "type": "object",
      "properties": {"results": {"type": "array"}, "label": {"type": "string"}},
      "required": ["results", "label"]
    }
  },
  {
    "name": "zuv.doc.new",
    "class": "solitary",
    "summary": "Create a fresh document (headless hosts; live hosts advertise via capabilities).",
    "refusals": ["host_capability_missing"],
    "params": {"type": "object", "additionalProperties": false, "properties": {}},
    "result": {"type": "object", "additionalProperties": false, "properties": {}}
  },
  {
    "name": "zuv.doc.open",
    "class": "solitary",
    "summary": "Open a .zuv document (headless hosts; live hosts advertise via capabilities).",
    "refusals": ["host_capability_missing", "load_failed"],
    "params": {
      "type": "object",
      "additionalProperties": false,
      "properties": {"path": {"type": "string"}},
      "required": ["path"]
    },
    "result": {"type": "object", "additionalProperties": false, "properties": {}}
  },
  {
    "name": "zuv.doc.save",
    "class": "solitary",
    "summary": "Save the attached document — written by hosts with filesystem access, bytes base64 by those without.",
    "refusals": ["host_capability_missing", "path_required", "save_failed"],
    "params": {"type": "object", "additionalProperties": false, "properties": {"path": {"type": "string"}}},
    "result": {"type": "object", "additionalProperties": false, "properties": {"bytes_base64": {"type": "string"}}}
  },
  {
    "name": "zuv.doc.export",
    "class": "solitary",
    "summary": "Export the attached document — STL, 3MF, glTF/GLB, or USDZ — solids only, bytes base64, or a path on hosts with filesystem access.",
    "refusals": ["export_failed", "host_capability_missing", "nothing_to_export", "save_failed", "coordinates_out_of_reach"],
    "params": {
      "type": "object",
      "additionalProperties": false,
      "properties": {
        "format": {
          "type": "string",
          "description": "\"gltf\" is an alias for \"glb\" — every host that implements one implements both",
          "enum": ["stl", "3mf", "glb", "gltf", "usdz"]
        },
        "path": {"type": "string"},
        "segments_per_turn": {"type": "integer", "minimum": 8, "maximum": 512}
      },
      "required": ["format"]
    },
    "result": {
      "type": "object",
      "properties": {"format": {"type": "string"}, "bytes_base64": {"type": "string"}},
      "required": ["format"]
    }
  },
  {
    "name": "zuv.doc.import",
    "class": "solitary",
    "summary": "Merge a foreign-format file into the attached document through the shared healing pipeline.",
    "refusals": ["host_capability_missing", "units_required", "load_failed", "unsupported_format", "too_many_entries"],
    "params": {
      "type": "object",
      "additionalProperties": false,
      "properties": {"path": {"type": "string"}, "units": {"type": "string", "enum": ["m", "mm", "cm", "in"]}},
      "required": ["path"]
    },
    "result": {"type": "object", "properties": {"report": {"type": "object"}}, "required": ["report"]}
  },
  {
    "name": "zuv.attr.get",
    "class": "read_only",
    "summary": "Read a target's attribute dictionaries.",
    "refusals": [
      "unknown_entity",
      "unknown_object",
      "unknown_group",
      "unknown_instance",
      "unknown_sketch",
      "unknown_guide",
      "unknown_material",
      "unknown_component",
      "unknown_tag"
    ],
    "params": {
      "type": "object",
      "additionalProperties": false,
      "properties": {"target": {"type": "string"}, "ns": {"type": "string"}},
      "required": ["target"]
    },
    "result": {"type": "object"}
  },
  {
    "name": "zuv.attr.set",
    "class": "model_mutating",
    "summary": "Write one attribute key.",
    "refusals": [
      "unknown_entity",
      "invalid_attr_name",
      "reserved_attr_namespace",
      "non_finite_attr_value",
      "attr_value_too_deep",
      "unrepresentable_attr_value",
      "unknown_object",
      "unknown_group",
      "unknown_instance",
      "unknown_sketch",
      "unknown_guide",
      "unknown_material",
      "unknown_component",
      "unknown_tag"
    ],
    "params": {
      "type": "object",
      "additionalProperties": false,
      "properties": {"target": {"type": "string"}, "ns": {"type": "string"}, "key": {"type": "string"}, "value": {}},
      "required": ["target", "ns", "key", "value"]
    },
    "result": {"type": "object", "additionalProperties": false, "properties": {}}
  },
  {
    "name": "zuv.attr.delete",
    "class": "model_mutating",
    "summary": "Delete one attribute key or a whole namespace.",
    "refusals": [
      "unknown_entity",
      "invalid_attr_name",
      "reserved_attr_namespace",
      "unknown_attr",
      "unknown_object",
      "unknown_group",
      "unknown_instance",
      "unknown_sketch",
      "unknown_guide",
      "unknown_material",
      "unknown_component",
      "unknown_tag"
    ],
    "params": {
      "type": "object",
      "additionalProperties": false,
      "properties": {"target": {"type": "string"}, "ns": {"type": "string"}, "key": {"type": "string"}},
      "required": ["target", "ns"]
    },
    "result": {"type": "object", "additionalProperties": false, "properties": {}}
  },
  {
    "name": "zuv.history.undo",
    "class": "solitary",
    "summary": "Undo the top history entry (optionally guarded by expected_label).",
    "refusals": ["expected_label_mismatch", "nothing_to_undo", "inverse_failed", "inverse_diverged"],
    "params": {"type": "object", "additionalProperties": false, "properties": {"expected_label": {"type": "string"}}},
    "result": {"type": "object", "additionalProperties": false, "properties": {}}
  },
  {
    "name": "zuv.history.redo",
    "class": "solitary",
    "summary": "Redo the most recently undone entry.",
    "refusals": ["nothing_to_redo", "inverse_failed", "inverse_diverged"],
    "params": {"type": "object", "additionalProperties": false, "properties": {}},
    "result": {"type": "object", "additionalProperties": false, "properties": {}}
  },
  {
    "name": "zuv.history.status",
    "class": "solitary",
    "summary": "History depth and the top entry's label and origin.",
    "refusals": [],
    "params": {"type": "object", "additionalProperties": false, "properties": {}},
    "result": {
      "type": "object",
      "properties": {"undo_depth": {"type": "integer"}, "redo_depth": {"type": "integer"}, "top": {}},
      "required": ["undo_depth", "redo_depth", "top"]
    }
  }
])zuvjson";

}  // namespace

Json commands() {
  Table table;
  declare_query(table);
  declare_sketch(table);
  declare_solid(table);
  declare_entity(table);
  declare_structure(table);
  declare_component(table);
  declare_material(table);
  declare_tag(table);
  declare_guide(table);
  declare_scenes(table);
  declare_view(table);
  declare_print(table);
  auto out = Json::parse(commands_json, nullptr, /*allow_exceptions=*/false);
  for (auto& entry : table.take()) out.push_back(std::move(entry));
  return out;
}

}  // namespace zuv::api::decls
