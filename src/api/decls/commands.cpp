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
    "name": "zuv.query.scene",
    "class": "read_only",
    "summary": "The document tree with per-entity summaries.",
    "refusals": [],
    "params": {"type": "object", "additionalProperties": false, "properties": {}},
    "result": {
      "type": "object",
      "properties": {
        "document": {"type": "object"},
        "tree": {"type": "array"},
        "sketches": {"type": "array"},
        "guides": {"type": "array"},
        "materials": {"type": "array"},
        "tags": {"type": "array"},
        "components": {"type": "array"}
      },
      "required": ["document", "tree", "sketches", "guides", "materials", "tags", "components"]
    }
  },
  {
    "name": "zuv.query.entity",
    "class": "read_only",
    "summary": "One entity's details.",
    "refusals": ["unknown_entity"],
    "params": {
      "type": "object",
      "additionalProperties": false,
      "properties": {
        "id": {
          "type": "string",
          "description": "any public id, including a sketch's own edge id (\"edg_…\", ZUV_API.md §5.2) — a sketch's `zuv.query.scene`/`zuv.query.entity` listing hands these out, and this command answers them directly with `{kind:\"edge\", sketch, from, to, length, curve}`"
        }
      },
      "required": ["id"]
    },
    "result": {
      "type": "object",
      "properties": {"kind": {"type": "string"}, "id": {"type": "string"}},
      "required": ["kind", "id"]
    }
  },
  {
    "name": "zuv.query.faces",
    "class": "read_only",
    "summary": "A solid's faces: planes, areas, centroids, boundary loops.",
    "refusals": ["unknown_entity"],
    "params": {
      "type": "object",
      "additionalProperties": false,
      "properties": {"object": {"type": "string"}},
      "required": ["object"]
    },
    "result": {
      "type": "object",
      "properties": {"object": {"type": "string"}, "faces": {"type": "array"}},
      "required": ["object", "faces"]
    }
  },
  {
    "name": "zuv.query.raycast",
    "class": "read_only",
    "summary": "First hit along a ray — the programmatic form of clicking.",
    "refusals": ["locator_missed", "ambiguous_locator"],
    "params": {
      "type": "object",
      "additionalProperties": false,
      "properties": {
        "origin": {"type": "array", "items": {"type": "number"}, "minItems": 3, "maxItems": 3},
        "dir": {"type": "array", "items": {"type": "number"}, "minItems": 3, "maxItems": 3}
      },
      "required": ["origin", "dir"]
    },
    "result": {
      "type": "object",
      "properties": {
        "object": {
          "type": "string",
          "description": "the world object's or, for an instance hit, the instance's public id"
        },
        "kind": {"type": "string", "enum": ["object", "instance"]},
        "point": {"type": "array"},
        "distance": {"type": "number"},
        "normal": {"type": "array"}
      },
      "required": ["object", "kind", "point", "distance", "normal"]
    }
  },
  {
    "name": "zuv.query.measure",
    "class": "read_only",
    "summary": "Distances and angles between points, edges, and faces.",
    "refusals": ["unknown_entity", "locator_missed", "ambiguous_locator", "no_such_point"],
    "params": {
      "type": "object",
      "additionalProperties": false,
      "properties": {"from": {}, "to": {}},
      "required": ["from", "to"]
    },
    "result": {
      "type": "object",
      "properties": {"distance": {"type": "number"}, "delta": {"type": "array"}},
      "required": ["distance", "delta"]
    }
  },
  {
    "name": "zuv.query.resolve",
    "class": "read_only",
    "summary": "Resolve any locator (point, face, edge) to its concrete value without mutating.",
    "refusals": [
      "unknown_entity",
      "locator_missed",
      "ambiguous_locator",
      "no_such_point",
      "face_token_unknown",
      "face_token_stale"
    ],
    "params": {
      "type": "object",
      "additionalProperties": false,
      "properties": {
        "point": {},
        "face": {},
        "edge": {
          "description": "ZUV_API.md §5.2's edge locator: a solid edge by {object,at}, a sketch edge's own public id (\"edg_…\") as a bare string, or a sketch edge by {sketch,at} / {sketch,from,to}"
        }
      }
    },
    "result": {
      "type": "object",
      "description": "a resolved \"edge\" carries \"kind\": \"solid\" ({object,from,to}) or \"sketch\" ({id,sketch,from,to,curve})"
    }
  },
  {
    "name": "zuv.query.context",
    "class": "read_only",
    "summary": "The open editing-context frame stack.",
    "refusals": [],
    "params": {"type": "object", "additionalProperties": false, "properties": {}},
    "result": {
      "type": "object",
      "properties": {"stack": {"type": "array"}, "direct_members": {}},
      "required": ["stack"]
    }
  },
  {
    "name": "zuv.entity.rename",
    "class": "model_mutating",
    "summary": "Rename an entity.",
    "refusals": [
      "unknown_entity",
      "rename_unsupported",
      "unknown_object",
      "unknown_group",
      "unknown_instance",
      "unknown_component"
    ],
    "params": {
      "type": "object",
      "additionalProperties": false,
      "properties": {"id": {"type": "string"}, "name": {"type": ["string", "null"]}},
      "required": ["id"]
    },
    "result": {"type": "object", "additionalProperties": false, "properties": {}}
  },
  {
    "name": "zuv.entity.delete",
    "class": "model_mutating",
    "summary": "Delete an entity.",
    "refusals": [
      "unknown_entity",
      "delete_unsupported",
      "unknown_object",
      "unknown_group",
      "unknown_instance",
      "unknown_sketch",
      "unknown_guide",
      "unknown_edge"
    ],
    "params": {
      "type": "object",
      "additionalProperties": false,
      "properties": {
        "id": {
          "type": "string",
          "description": "any public id; a sketch edge id (\"edg_…\") erases just that one edge — the eraser's own kernel path (Sketch::remove_edge) — as one undo entry, rather than the whole sketch"
        }
      },
      "required": ["id"]
    },
    "result": {"type": "object", "additionalProperties": false, "properties": {}}
  },
  {
    "name": "zuv.entity.move",
    "class": "model_mutating",
    "summary": "Translate (with copy/array forms) by vector or from→to points.",
    "refusals": [
      "unknown_entity",
      "mixed_selection_unsupported",
      "sketch_copy_unsupported",
      "array_count_too_large",
      "empty_selection",
      "duplicate_member",
      "unknown_object",
      "unknown_group",
      "unknown_instance",
      "unknown_sketch",
      "too_many_entries"
    ],
    "params": {
      "type": "object",
      "additionalProperties": false,
      "properties": {
        "ids": {"type": "array", "items": {"type": "string"}, "minItems": 1},
        "translation": {"type": "array", "items": {"type": "number"}, "minItems": 3, "maxItems": 3},
        "from": {},
        "to": {},
        "copy": {
          "type": "object",
          "additionalProperties": false,
          "properties": {"count": {"type": "integer", "minimum": 1, "maximum": 1000}}
        }
      },
      "required": ["ids"]
    },
    "result": {"type": "object", "properties": {"ids": {"type": "array", "items": {"type": "string"}}}}
  },
  {
    "name": "zuv.entity.rotate",
    "class": "model_mutating",
    "summary": "Rotate about a pivot and axis by an angle.",
    "refusals": [
      "unknown_entity",
      "mixed_selection_unsupported",
      "sketch_copy_unsupported",
      "array_count_too_large",
      "empty_selection",
      "duplicate_member",
      "unknown_object",
      "unknown_group",
      "unknown_instance",
      "unknown_sketch",
      "too_many_entries"
    ],
    "params": {
      "type": "object",
      "additionalProperties": false,
      "properties": {
        "ids": {"type": "array", "items": {"type": "string"}, "minItems": 1},
        "pivot": {},
        "axis": {"type": "array", "items": {"type": "number"}, "minItems": 3, "maxItems": 3},
        "angle": {"type": "number"},
        "copy": {
          "type": "object",
          "additionalProperties": false,
          "properties": {"count": {"type": "integer", "minimum": 1, "maximum": 1000}}
        }
      },
      "required": ["ids", "pivot", "axis", "angle"]
    },
    "result": {"type": "object", "properties": {"ids": {"type": "array", "items": {"type": "string"}}}}
  },
  {
    "name": "zuv.entity.scale",
    "class": "model_mutating",
    "summary": "Scale about an anchor with per-axis factors.",
    "refusals": [
      "unknown_entity",
      "mixed_selection_unsupported",
      "empty_selection",
      "unknown_object",
      "unknown_group",
      "unknown_instance",
      "unknown_sketch",
      "coordinates_out_of_reach"
    ],
    "params": {
      "type": "object",
      "additionalProperties": false,
      "properties": {
        "ids": {"type": "array", "items": {"type": "string"}, "minItems": 1},
        "anchor": {},
        "factors": {"type": "array", "items": {"type": "number"}, "minItems": 3, "maxItems": 3}
      },
      "required": ["ids", "anchor", "factors"]
    },
    "result": {"type": "object", "additionalProperties": false, "properties": {}}
  },
  {
    "name": "zuv.context.enter",
    "class": "model_mutating",
    "summary": "Open a group/component editing frame (transaction-balanced only).",
    "refusals": [
      "unknown_entity",
      "explode_session_open",
      "explode_session_nested_group",
      "explode_session_pose_unsupported",
      "explode_session_grouped_instance",
      "unknown_group",
      "unknown_instance"
    ],
    "params": {
      "type": "object",
      "additionalProperties": false,
      "properties": {"id": {"type": "string"}},
      "required": ["id"]
    },
    "result": {"type": "object", "additionalProperties": false, "properties": {}}
  },
  {
    "name": "zuv.context.exit",
    "class": "model_mutating",
    "summary": "Close the innermost frame this envelope opened.",
    "refusals": ["explode_session_not_open"],
    "params": {"type": "object", "additionalProperties": false, "properties": {}},
    "result": {"type": "object", "additionalProperties": false, "properties": {}}
  },
  {
    "name": "zuv.group.create",
    "class": "model_mutating",
    "summary": "Group sibling nodes non-destructively.",
    "refusals": [
      "unknown_entity",
      "empty_group",
      "duplicate_member",
      "mixed_parents",
      "unknown_object",
      "unknown_group",
      "unknown_instance"
    ],
    "params": {
      "type": "object",
      "additionalProperties": false,
      "properties": {"members": {"type": "array", "items": {"type": "string"}}},
      "required": ["members"]
    },
    "result": {"type": "object", "properties": {"group": {"type": "string"}}, "required": ["group"]}
  },
  {
    "name": "zuv.group.explode",
    "class": "model_mutating",
    "summary": "Dissolve a group, re-homing its members.",
    "refusals": ["unknown_entity", "unknown_group"],
    "params": {
      "type": "object",
      "additionalProperties": false,
      "properties": {"id": {"type": "string"}},
      "required": ["id"]
    },
    "result": {"type": "object", "additionalProperties": false, "properties": {}}
  },
  {
    "name": "zuv.component.create",
    "class": "model_mutating",
    "summary": "Fold a selection into a definition plus one instance.",
    "refusals": [
      "unknown_entity",
      "empty_component",
      "duplicate_member",
      "nested_component_unsupported",
      "unknown_object",
      "unknown_group",
      "unknown_instance"
    ],
    "params": {
      "type": "object",
      "additionalProperties": false,
      "properties": {"members": {"type": "array", "items": {"type": "string"}}},
      "required": ["members"]
    },
    "result": {
      "type": "object",
      "properties": {"component": {"type": "string"}, "instance": {"type": "string"}},
      "required": ["component", "instance"]
    }
  },
  {
    "name": "zuv.component.place",
    "class": "model_mutating",
    "summary": "Place an instance of a definition at a pose.",
    "refusals": ["unknown_entity", "unknown_component", "singular"],
    "params": {
      "type": "object",
      "additionalProperties": false,
      "properties": {"component": {"type": "string"}, "pose": {}},
      "required": ["component"]
    },
    "result": {"type": "object", "properties": {"instance": {"type": "string"}}, "required": ["instance"]}
  },
  {
    "name": "zuv.component.make_unique",
    "class": "model_mutating",
    "summary": "Deep-copy an instance's definition into a private one.",
    "refusals": ["unknown_entity", "unknown_instance", "unknown_component", "too_many_entries"],
    "params": {
      "type": "object",
      "additionalProperties": false,
      "properties": {"instance": {"type": "string"}},
      "required": ["instance"]
    },
    "result": {"type": "object", "properties": {"component": {"type": "string"}}, "required": ["component"]}
  },
  {
    "name": "zuv.component.explode",
    "class": "model_mutating",
    "summary": "Bake an instance into world geometry.",
    "refusals": ["unknown_entity", "unknown_instance", "cannot_explode_reflected", "too_many_entries"],
    "params": {
      "type": "object",
      "additionalProperties": false,
      "properties": {"instance": {"type": "string"}},
      "required": ["instance"]
    },
    "result": {
      "type": "object",
      "properties": {"objects": {"type": "array", "items": {"type": "string"}}},
      "required": ["objects"]
    }
  },
  {
    "name": "zuv.material.create",
    "class": "model_mutating",
    "summary": "Add a color or texture material to the palette. Registry-state: records no undo entry (§6.4).",
    "refusals": [],
    "params": {
      "type": "object",
      "additionalProperties": false,
      "properties": {
        "name": {"type": "string"},
        "color": {
          "type": "array",
          "minItems": 3,
          "maxItems": 4,
          "items": {"type": "integer", "minimum": 0, "maximum": 255}
        }
      },
      "required": ["name", "color"]
    },
    "result": {"type": "object", "properties": {"material": {"type": "string"}}, "required": ["material"]}
  },
  {
    "name": "zuv.material.paint",
    "class": "model_mutating",
    "summary": "Paint a face or entity.",
    "refusals": [
      "unknown_entity",
      "unknown_object",
      "unknown_face",
      "unknown_material",
      "locator_missed",
      "ambiguous_locator"
    ],
    "params": {
      "type": "object",
      "additionalProperties": false,
      "properties": {"face": {}, "id": {"type": "string"}, "material": {"type": ["string", "null"]}},
      "required": ["material"]
    },
    "result": {"type": "object", "additionalProperties": false, "properties": {}}
  },
  {
    "name": "zuv.material.set_default",
    "class": "model_mutating",
    "summary": "Set an object's default material.",
    "refusals": ["unknown_entity", "unknown_object", "unknown_material"],
    "params": {
      "type": "object",
      "additionalProperties": false,
      "properties": {"id": {"type": "string"}, "material": {"type": ["string", "null"]}},
      "required": ["id", "material"]
    },
    "result": {"type": "object", "additionalProperties": false, "properties": {}}
  },
  {
    "name": "zuv.material.set_opacity",
    "class": "model_mutating",
    "summary": "Set a material's opacity.",
    "refusals": ["unknown_entity", "unknown_material"],
    "params": {
      "type": "object",
      "additionalProperties": false,
      "properties": {"material": {"type": "string"}, "alpha": {"type": "integer", "minimum": 0, "maximum": 255}},
      "required": ["material", "alpha"]
    },
    "result": {"type": "object", "additionalProperties": false, "properties": {}}
  },
  {
    "name": "zuv.tag.create",
    "class": "model_mutating",
    "summary": "Register a tag path. Registry-state: records no undo entry (§6.4).",
    "refusals": [],
    "params": {
      "type": "object",
      "additionalProperties": false,
      "properties": {"path": {"type": "array", "items": {"type": "string"}, "minItems": 1}, "hidden": {"type": "boolean"}},
      "required": ["path"]
    },
    "result": {"type": "object", "properties": {"tag": {"type": "string"}}, "required": ["tag"]}
  },
  {
    "name": "zuv.tag.assign",
    "class": "model_mutating",
    "summary": "Assign a tag to nodes.",
    "refusals": ["unknown_entity", "unknown_object", "unknown_group", "unknown_instance"],
    "params": {
      "type": "object",
      "additionalProperties": false,
      "properties": {
        "id": {"type": "string"},
        "path": {"type": "array", "items": {"type": "string"}, "minItems": 1},
        "remove": {"type": "boolean"}
      },
      "required": ["id", "path"]
    },
    "result": {"type": "object", "additionalProperties": false, "properties": {}}
  },
  {
    "name": "zuv.tag.set_visible",
    "class": "model_mutating",
    "summary": "Toggle a tag's visibility. Registry-state: records no undo entry (§6.4).",
    "refusals": [],
    "params": {
      "type": "object",
      "additionalProperties": false,
      "properties": {"path": {"type": "array", "items": {"type": "string"}, "minItems": 1}, "visible": {"type": "boolean"}},
      "required": ["path", "visible"]
    },
    "result": {"type": "object", "additionalProperties": false, "properties": {}}
  },
  {
    "name": "zuv.tag.delete",
    "class": "model_mutating",
    "summary": "Delete a tag path, unassigning it everywhere.",
    "refusals": ["unknown_tag"],
    "params": {
      "type": "object",
      "additionalProperties": false,
      "properties": {"path": {"type": "array", "items": {"type": "string"}, "minItems": 1}},
      "required": ["path"]
    },
    "result": {"type": "object", "additionalProperties": false, "properties": {}}
  },
  {
    "name": "zuv.tag.rename",
    "class": "model_mutating",
    "summary": "Rename a tag path (and every tag nested under it), keeping its identity.",
    "refusals": ["unknown_tag", "duplicate_tag", "invalid_tag_path"],
    "params": {
      "type": "object",
      "additionalProperties": false,
      "properties": {
        "path": {"type": "array", "items": {"type": "string"}, "minItems": 1},
        "new_path": {"type": "array", "items": {"type": "string"}, "minItems": 1}
      },
      "required": ["path", "new_path"]
    },
    "result": {"type": "object", "additionalProperties": false, "properties": {}}
  },
  {
    "name": "zuv.guide.line",
    "class": "model_mutating",
    "summary": "Add an infinite construction guide line.",
    "refusals": ["degenerate_guide", "unknown_entity", "locator_missed", "ambiguous_locator", "no_such_point"],
    "params": {
      "type": "object",
      "additionalProperties": false,
      "properties": {"origin": {}, "direction": {}},
      "required": ["origin", "direction"]
    },
    "result": {"type": "object", "properties": {"guide": {"type": "string"}}, "required": ["guide"]}
  },
  {
    "name": "zuv.guide.point",
    "class": "model_mutating",
    "summary": "Add a construction guide point.",
    "refusals": ["degenerate_guide", "unknown_entity", "locator_missed", "ambiguous_locator", "no_such_point"],
    "params": {
      "type": "object",
      "additionalProperties": false,
      "properties": {"position": {}},
      "required": ["position"]
    },
    "result": {"type": "object", "properties": {"guide": {"type": "string"}}, "required": ["guide"]}
  },
  {
    "name": "zuv.guide.angular",
    "class": "model_mutating",
    "summary": "Add an angular construction guide.",
    "refusals": ["degenerate_guide", "unknown_entity", "locator_missed", "ambiguous_locator", "no_such_point"],
    "params": {
      "type": "object",
      "additionalProperties": false,
      "properties": {
        "origin": {},
        "plane_normal": {"type": "array", "items": {"type": "number"}, "minItems": 3, "maxItems": 3},
        "base_dir": {"type": "array", "items": {"type": "number"}, "minItems": 3, "maxItems": 3},
        "angle": {"type": "number", "description": "radians, right-handed about plane_normal"}
      },
      "required": ["origin", "plane_normal", "base_dir", "angle"]
    },
    "result": {"type": "object", "properties": {"guide": {"type": "string"}}, "required": ["guide"]}
  },
  {
    "name": "zuv.guide.clear",
    "class": "model_mutating",
    "summary": "Delete all guides.",
    "refusals": [],
    "params": {"type": "object", "additionalProperties": false, "properties": {}},
    "result": {"type": "object", "additionalProperties": false, "properties": {}}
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
  declare_sketch(table);
  declare_solid(table);
  declare_scenes(table);
  declare_view(table);
  declare_print(table);
  auto out = Json::parse(commands_json, nullptr, /*allow_exceptions=*/false);
  for (auto& entry : table.take()) out.push_back(std::move(entry));
  return out;
}

}  // namespace zuv::api::decls
