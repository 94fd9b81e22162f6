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
    "name": "zuv.scenes.list",
    "class": "read_only",
    "summary": "Every Scene, in tab order.",
    "refusals": [],
    "params": {"type": "object", "additionalProperties": false, "properties": {}},
    "result": {
      "type": "object",
      "properties": {
        "scenes": {
          "type": "array",
          "items": {
            "type": "object",
            "description": "camera/display are present only when that property is captured AND has something to report; section is present (possibly null) whenever the section property is captured",
            "properties": {
              "id": {"type": "string"},
              "sid": {"type": "integer"},
              "name": {"type": "string"},
              "description": {"type": "string"},
              "props": {
                "type": "object",
                "properties": {
                  "camera": {"type": "boolean"},
                  "hidden_nodes": {"type": "boolean"},
                  "hidden_tags": {"type": "boolean"},
                  "section": {"type": "boolean"},
                  "display": {"type": "boolean"}
                },
                "required": ["camera", "hidden_nodes", "hidden_tags", "section", "display"]
              },
              "camera": {
                "type": "object",
                "properties": {
                  "eye": {"type": "array", "items": {"type": "number"}, "minItems": 3, "maxItems": 3},
                  "target": {"type": "array", "items": {"type": "number"}, "minItems": 3, "maxItems": 3},
                  "up": {"type": "array", "items": {"type": "number"}, "minItems": 3, "maxItems": 3},
                  "projection": {"type": "string", "enum": ["perspective", "parallel"]},
                  "fov_deg": {"type": "number"}
                },
                "required": ["eye", "target", "up", "projection", "fov_deg"]
              },
              "section": {
                "oneOf": [
                  {"type": "null"},
                  {
                    "type": "object",
                    "properties": {
                      "origin": {"type": "array", "items": {"type": "number"}, "minItems": 3, "maxItems": 3},
                      "normal": {"type": "array", "items": {"type": "number"}, "minItems": 3, "maxItems": 3},
                      "active": {"type": "boolean"}
                    },
                    "required": ["origin", "normal", "active"]
                  }
                ],
                "description": "null means captured-but-no-plane-placed"
              },
              "display": {
                "type": "object",
                "description": "opaque editor display toggles: stored and returned, never interpreted by the kernel",
                "additionalProperties": false,
                "properties": {"grid": {"type": "boolean"}, "axes": {"type": "boolean"}, "guides": {"type": "boolean"}},
                "required": ["grid", "axes", "guides"]
              }
            },
            "required": ["id", "sid", "name", "description", "props"]
          }
        }
      },
      "required": ["scenes"]
    }
  },
  {
    "name": "zuv.scenes.add",
    "class": "model_mutating",
    "summary": "Add a Scene capturing the document's current view state. Records no undo entry (§6.4).",
    "refusals": ["duplicate_scene_name", "empty_scene_name", "unknown_scene"],
    "params": {
      "type": "object",
      "additionalProperties": false,
      "properties": {
        "name": {"type": "string", "description": "must be non-empty and unused; auto-named \"Scene N\" when omitted"},
        "description": {"type": "string"},
        "camera": {
          "type": "object",
          "description": "an explicit camera to capture — no named-view shorthand, a Scene captures a concrete eye/target, not a fitted view; when omitted and the camera property is captured, falls back to the document's own saved working camera",
          "additionalProperties": false,
          "properties": {
            "eye": {"type": "array", "items": {"type": "number"}, "minItems": 3, "maxItems": 3},
            "target": {"type": "array", "items": {"type": "number"}, "minItems": 3, "maxItems": 3},
            "up": {"type": "array", "items": {"type": "number"}, "minItems": 3, "maxItems": 3},
            "projection": {"type": "string", "enum": ["perspective", "parallel"]},
            "fov_deg": {"type": "number", "description": "perspective only; defaults to 35"}
          },
          "required": ["eye", "target"]
        },
        "display": {
          "type": "object",
          "description": "opaque editor display toggles: stored and returned, never interpreted by the kernel",
          "additionalProperties": false,
          "properties": {"grid": {"type": "boolean"}, "axes": {"type": "boolean"}, "guides": {"type": "boolean"}},
          "required": ["grid", "axes", "guides"]
        },
        "properties": {
          "type": "object",
          "description": "which of the five capturable properties to (re-)capture; each defaults to true",
          "additionalProperties": false,
          "properties": {
            "camera": {"type": "boolean"},
            "hidden_nodes": {"type": "boolean"},
            "hidden_tags": {"type": "boolean"},
            "section": {"type": "boolean"},
            "display": {"type": "boolean"}
          }
        },
        "after": {"type": "string", "description": "insert after this Scene's id; appended at the end when omitted"}
      }
    },
    "result": {
      "type": "object",
      "properties": {"id": {"type": "string"}, "sid": {"type": "integer"}, "name": {"type": "string"}},
      "required": ["id", "sid", "name"]
    }
  },
  {
    "name": "zuv.scenes.update",
    "class": "model_mutating",
    "summary": "Re-capture a Scene's properties from the document's current state. Records no undo entry (§6.4).",
    "refusals": ["unknown_scene"],
    "params": {
      "type": "object",
      "description": "properties defaults to the Scene's currently captured set (re-capture, never widen) when omitted",
      "additionalProperties": false,
      "properties": {
        "id": {"type": "string"},
        "properties": {
          "type": "object",
          "description": "which of the five capturable properties to (re-)capture; each defaults to true",
          "additionalProperties": false,
          "properties": {
            "camera": {"type": "boolean"},
            "hidden_nodes": {"type": "boolean"},
            "hidden_tags": {"type": "boolean"},
            "section": {"type": "boolean"},
            "display": {"type": "boolean"}
          }
        },
        "camera": {
          "type": "object",
          "description": "an explicit camera to capture — no named-view shorthand, a Scene captures a concrete eye/target, not a fitted view; when omitted and the camera property is captured, falls back to the document's own saved working camera",
          "additionalProperties": false,
          "properties": {
            "eye": {"type": "array", "items": {"type": "number"}, "minItems": 3, "maxItems": 3},
            "target": {"type": "array", "items": {"type": "number"}, "minItems": 3, "maxItems": 3},
            "up": {"type": "array", "items": {"type": "number"}, "minItems": 3, "maxItems": 3},
            "projection": {"type": "string", "enum": ["perspective", "parallel"]},
            "fov_deg": {"type": "number", "description": "perspective only; defaults to 35"}
          },
          "required": ["eye", "target"]
        },
        "display": {
          "type": "object",
          "description": "opaque editor display toggles: stored and returned, never interpreted by the kernel",
          "additionalProperties": false,
          "properties": {"grid": {"type": "boolean"}, "axes": {"type": "boolean"}, "guides": {"type": "boolean"}},
          "required": ["grid", "axes", "guides"]
        }
      },
      "required": ["id"]
    },
    "result": {"type": "object", "additionalProperties": false, "properties": {}}
  },
  {
    "name": "zuv.scenes.rename",
    "class": "model_mutating",
    "summary": "Rename a Scene. Records no undo entry (§6.4).",
    "refusals": ["unknown_scene", "duplicate_scene_name", "empty_scene_name"],
    "params": {
      "type": "object",
      "additionalProperties": false,
      "properties": {"id": {"type": "string"}, "name": {"type": "string"}},
      "required": ["id", "name"]
    },
    "result": {"type": "object", "additionalProperties": false, "properties": {}}
  },
  {
    "name": "zuv.scenes.describe",
    "class": "model_mutating",
    "summary": "Set a Scene's free-text description. Records no undo entry (§6.4).",
    "refusals": ["unknown_scene"],
    "params": {
      "type": "object",
      "additionalProperties": false,
      "properties": {"id": {"type": "string"}, "description": {"type": "string"}},
      "required": ["id", "description"]
    },
    "result": {"type": "object", "additionalProperties": false, "properties": {}}
  },
  {
    "name": "zuv.scenes.remove",
    "class": "model_mutating",
    "summary": "Delete a Scene. Records no undo entry (§6.4).",
    "refusals": ["unknown_scene"],
    "params": {
      "type": "object",
      "additionalProperties": false,
      "properties": {"id": {"type": "string"}},
      "required": ["id"]
    },
    "result": {"type": "object", "additionalProperties": false, "properties": {}}
  },
  {
    "name": "zuv.scenes.reorder",
    "class": "model_mutating",
    "summary": "Move a Scene to a new position in tab order. Records no undo entry (§6.4).",
    "refusals": ["unknown_scene"],
    "params": {
      "type": "object",
      "additionalProperties": false,
      "properties": {
        "id": {"type": "string"},
        "index": {
          "type": "integer",
          "description": "tab-order position; clamped to the end for an out-of-range index, never refused",
          "minimum": 0
        }
      },
      "required": ["id", "index"]
    },
    "result": {"type": "object", "additionalProperties": false, "properties": {}}
  },
  {
    "name": "zuv.scenes.apply",
    "class": "model_mutating",
    "summary": "Apply a Scene: write its captured camera/hidden-set/section state into the document. Records no undo entry (§6.4).",
    "refusals": ["unknown_scene"],
    "params": {
      "type": "object",
      "additionalProperties": false,
      "properties": {"id": {"type": "string"}},
      "required": ["id"]
    },
    "result": {
      "type": "object",
      "description": "each key present only when the Scene captured that property; hidden_object_ids/hidden_instance_ids appear as a pair (possibly empty arrays) whenever hidden_nodes or hidden_tags is captured, and are OMITTED entirely — not empty-arrayed — when neither is, so a partial-capture Scene can never read as \"show everything\"",
      "properties": {
        "camera": {
          "type": "object",
          "properties": {
            "eye": {"type": "array", "items": {"type": "number"}, "minItems": 3, "maxItems": 3},
            "target": {"type": "array", "items": {"type": "number"}, "minItems": 3, "maxItems": 3},
            "up": {"type": "array", "items": {"type": "number"}, "minItems": 3, "maxItems": 3},
            "projection": {"type": "string", "enum": ["perspective", "parallel"]},
            "fov_deg": {"type": "number"}
          },
          "required": ["eye", "target", "up", "projection", "fov_deg"]
        },
        "section": {
          "oneOf": [
            {"type": "null"},
            {
              "type": "object",
              "properties": {
                "origin": {"type": "array", "items": {"type": "number"}, "minItems": 3, "maxItems": 3},
                "normal": {"type": "array", "items": {"type": "number"}, "minItems": 3, "maxItems": 3},
                "active": {"type": "boolean"}
              },
              "required": ["origin", "normal", "active"]
            }
          ],
          "description": "null means captured-but-no-plane-placed"
        },
        "hidden_object_ids": {"type": "array", "items": {"type": "string"}},
        "hidden_instance_ids": {"type": "array", "items": {"type": "string"}}
      }
    }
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
  },
  {
    "name": "zuv.view.snapshot",
    "class": "solitary",
    "summary": "Render the attached document to PNG, headless-rendered via a software rasterizer (a live host may render through its viewport instead) — bytes base64 by default, or a path on hosts with filesystem access.",
    "refusals": ["host_capability_missing", "nothing_to_render", "save_failed", "unknown_scene", "coordinates_out_of_reach"],
    "params": {
      "type": "object",
      "additionalProperties": false,
      "properties": {
        "width": {
          "type": "integer",
          "description": "defaults to 512; out-of-range values are clamped, not refused",
          "minimum": 16,
          "maximum": 2048
        },
        "height": {
          "type": "integer",
          "description": "defaults to 512; out-of-range values are clamped, not refused",
          "minimum": 16,
          "maximum": 2048
        },
        "camera": {
          "type": "object",
          "description": "mutually exclusive with view",
          "additionalProperties": false,
          "properties": {
            "eye": {"type": "array", "items": {"type": "number"}, "minItems": 3, "maxItems": 3},
            "target": {"type": "array", "items": {"type": "number"}, "minItems": 3, "maxItems": 3},
            "up": {"type": "array", "items": {"type": "number"}, "minItems": 3, "maxItems": 3},
            "projection": {"type": "string", "enum": ["perspective", "parallel"]},
            "fov_deg": {"type": "number", "description": "perspective only; defaults to 35"}
          },
          "required": ["eye", "target"]
        },
        "view": {
          "type": "string",
          "description": "a named standard view fitted to the scene bounding box; mutually exclusive with camera and scene",
          "enum": ["iso", "front", "back", "left", "right", "top", "bottom"]
        },
        "scene": {
          "type": "string",
          "description": "a Scene's id: renders through its resolved camera and hidden sets (Document::resolve_scene) instead of the document's own — falls back to the usual cameraless resolution when the Scene captures no camera. Mutually exclusive with camera and view. The Scene's section plane, if any, is NOT rendered headlessly at 1.0."
        },
        "include_ids": {
          "type": "boolean",
          "description": "defaults to false; when true, also returns a per-pixel id-buffer and its palette"
        },
        "path": {
          "type": "string",
          "description": "when given, the PNG is written here instead of returned inline, honored by hosts with filesystem access and refused typed elsewhere (mirrors zuv.doc.export)"
        }
      }
    },
    "result": {
      "type": "object",
      "description": "two shapes depending on whether path was given: bytes base64 inline (default), or a path plus, when include_ids was true, a sidecar path for the id-buffer",
      "properties": {
        "png_base64": {"type": "string", "description": "present only when path was not given"},
        "path": {"type": "string", "description": "present only when path was given: echoes it back"},
        "width": {"type": "integer"},
        "height": {"type": "integer"},
        "id_buffer_base64": {
          "type": "string",
          "description": "present only when include_ids was true and path was not given: u16 little-endian per pixel, index into id_palette (0 = background)"
        },
        "id_buffer_path": {
          "type": "string",
          "description": "present only when include_ids and path were both given: \"<path>.ids.bin\", the same u16 little-endian per-pixel encoding written to disk"
        },
        "id_palette": {
          "type": "array",
          "items": {"type": "string"},
          "description": "public ids; id_palette[i] is what the id-buffer (inline or on disk) reports as index i+1"
        }
      },
      "required": ["width", "height"]
    }
  },
  {
    "name": "zuv.view.camera",
    "class": "solitary",
    "summary": "Set the live desktop viewport's camera. A host effect on the view, not a document edit (mutates_document = false: never recorded, never resyncs the document). Headless clients pass a camera per zuv.view.snapshot call instead.",
    "refusals": ["host_capability_missing"],
    "params": {
      "type": "object",
      "description": "exactly one of camera or view is required",
      "additionalProperties": false,
      "properties": {
        "camera": {
          "type": "object",
          "description": "mutually exclusive with view; identical vocabulary to zuv.view.snapshot's camera",
          "additionalProperties": false,
          "properties": {
            "eye": {"type": "array", "items": {"type": "number"}, "minItems": 3, "maxItems": 3},
            "target": {"type": "array", "items": {"type": "number"}, "minItems": 3, "maxItems": 3},
            "up": {"type": "array", "items": {"type": "number"}, "minItems": 3, "maxItems": 3},
            "projection": {"type": "string", "enum": ["perspective", "parallel"]},
            "fov_deg": {"type": "number", "description": "perspective only; defaults to 35"}
          },
          "required": ["eye", "target"]
        },
        "view": {
          "type": "string",
          "description": "a named standard view; mutually exclusive with camera",
          "enum": ["iso", "front", "back", "left", "right", "top", "bottom"]
        }
      }
    },
    "result": {"type": "object", "additionalProperties": false, "properties": {}}
  },
  {
    "name": "zuv.view.zoom_extents",
    "class": "solitary",
    "summary": "Frame all visible geometry in the live viewport (View > Zoom Extents). A view effect, not a document edit (mutates_document = false).",
    "refusals": ["host_capability_missing"],
    "params": {"type": "object", "additionalProperties": false, "properties": {}},
    "result": {"type": "object", "additionalProperties": false, "properties": {}}
  },
  {
    "name": "zuv.view.units",
    "class": "solitary",
    "summary": "Set the app's displayed length-unit format (app/src/settings/units's LengthFormat) — an app-level display PREFERENCE, never document state or file-format data.",
    "refusals": ["host_capability_missing"],
    "params": {
      "type": "object",
      "additionalProperties": false,
      "properties": {
        "format": {
          "type": "string",
          "description": "metric: m, cm, mm; imperial: arch (feet+inches, e.g. 5' 3-1/8\"), frac_in (fractional inches), dec_in (decimal inches)",
          "enum": ["m", "cm", "mm", "arch", "frac_in", "dec_in"]
        }
      },
      "required": ["format"]
    },
    "result": {"type": "object", "additionalProperties": false, "properties": {}}
  },
  {
    "name": "zuv.view.line_drawing",
    "class": "solitary",
    "summary": "Hidden-line drawing of the visible document from a camera (crates/hlr): hard edges, curved-wall silhouettes, section-cut outlines, optionally dashed hidden lines — as a true-size SVG at a drawing scale (inline or written to path), or as raw segments in view-plane metres.",
    "refusals": ["host_capability_missing", "nothing_to_render", "too_complex", "save_failed", "unknown_scene", "coordinates_out_of_reach"],
    "params": {
      "type": "object",
      "additionalProperties": false,
      "properties": {
        "camera": {
          "type": "object",
          "description": "identical vocabulary to zuv.view.snapshot's camera; mutually exclusive with view and scene"
        },
        "view": {
          "type": "string",
          "description": "a named standard view (parallel projection); mutually exclusive with camera and scene",
          "enum": ["iso", "front", "back", "left", "right", "top", "bottom"]
        },
        "scene": {"type": "string", "description": "a Scene's id: its camera and hidden sets, as zuv.view.snapshot"},
        "include_hidden": {
          "type": "boolean",
          "description": "defaults to false; when true, hidden pieces are returned too (kind \"hidden\", dashed in SVG)"
        },
        "include_soft": {
          "type": "boolean",
          "description": "defaults to false; when true, non-silhouette curved-wall facet seams are returned (kind \"soft\")"
        },
        "format": {"type": "string", "description": "defaults to svg", "enum": ["svg", "segments"]},
        "scale": {
          "type": "number",
          "description": "svg only: paper/model drawing scale, defaults to 1 (full size); the SVG's width/height are millimetres at that scale"
        },
        "path": {
          "type": "string",
          "description": "svg only: write the file here instead of returning it inline (hosts with filesystem access)"
        }
      }
    },
    "result": {
      "type": "object",
      "properties": {
        "svg": {"type": "string", "description": "format svg without path"},
        "path": {"type": "string", "description": "format svg with path"},
        "segments": {
          "type": "array",
          "description": "format segments: [ax, ay, bx, by] in view-plane metres, y up, origin at the camera target",
          "items": {"type": "array", "items": {"type": "number"}, "minItems": 4, "maxItems": 4}
        },
        "kinds": {
          "type": "array",
          "items": {"type": "string", "enum": ["hard", "silhouette", "soft", "section", "hidden"]}
        },
        "ids": {
          "type": "array",
          "items": {"type": "string"},
          "description": "public id of the entity each segment belongs to"
        },
        "count": {"type": "integer"},
        "bounds": {
          "type": ["array", "null"],
          "items": {"type": "number"},
          "description": "[min_x, min_y, max_x, max_y] in view-plane metres; null when empty",
          "minItems": 4,
          "maxItems": 4
        }
      },
      "required": ["count"]
    }
  },
  {
    "name": "zuv.print.pdf",
    "class": "solitary",
    "summary": "Print the document to a PDF the way File ▸ Print… does: standard (one page, the view as-is) or scaled (parallel projection at an exact drawing scale, tiled across pages with overlap bands, crop/trim marks, a scale bar, and a title block). Line art is vector (hidden lines removed); shaded is a software-rasterized bitmap per page. Bytes base64 inline, or written to path.",
    "refusals": ["host_capability_missing", "nothing_to_render", "too_complex", "save_failed", "unknown_scene", "coordinates_out_of_reach"],
    "params": {
      "type": "object",
      "additionalProperties": false,
      "properties": {
        "paper": {
          "oneOf": [
            {"type": "string"},
            {
              "type": "object",
              "properties": {"w_mm": {"type": "number"}, "h_mm": {"type": "number"}},
              "required": ["w_mm", "h_mm"]
            }
          ],
          "description": "\"letter\" | \"legal\" | \"tabloid\" | \"a5\" | \"a4\" | \"a3\" (default a4) or {w_mm, h_mm}"
        },
        "orientation": {
          "type": "string",
          "description": "defaults to auto (fewer tiles; standard follows the view's aspect)",
          "enum": ["auto", "portrait", "landscape"]
        },
        "margin_mm": {"type": "number", "description": "defaults to 12.7 (½ in)"},
        "mode": {"type": "string", "description": "defaults to scaled", "enum": ["scaled", "standard"]},
        "scale": {"type": "number", "description": "scaled: paper/model, defaults to 0.1 (1:10)"},
        "scale_label": {"type": "string", "description": "title-block scale text; defaults to the ratio (\"1:10\")"},
        "camera": {
          "type": "object",
          "description": "as zuv.view.snapshot; scaled prints use its direction with parallel projection"
        },
        "view": {"type": "string", "enum": ["iso", "front", "back", "left", "right", "top", "bottom"]},
        "scene": {"type": "string"},
        "style": {"type": "string", "description": "defaults to line_art (vector)", "enum": ["line_art", "shaded"]},
        "include_hidden": {"type": "boolean", "description": "line art: dashed hidden lines"},
        "title_block": {"type": "boolean", "description": "defaults to true"},
        "scale_bar": {"type": "boolean", "description": "defaults to true"},
        "marks": {"type": "boolean", "description": "crop/trim marks and neighbour labels; defaults to true"},
        "overlap_mm": {"type": "number", "description": "tile overlap band, defaults to 10; 0 for none"},
        "units": {
          "type": "string",
          "description": "scale-bar family, defaults to metric",
          "enum": ["metric", "imperial"]
        },
        "title": {"type": "string", "description": "title-block document name; defaults to the document's"},
        "path": {"type": "string", "description": "write the PDF here instead of returning it inline"}
      }
    },
    "result": {
      "type": "object",
      "properties": {
        "pdf_base64": {"type": "string", "description": "present only when path was not given"},
        "path": {"type": "string"},
        "pages": {"type": "integer"},
        "cols": {"type": "integer"},
        "rows": {"type": "integer"}
      },
      "required": ["pages", "cols", "rows"]
    }
  }
])zuvjson";

}  // namespace

Json commands() {
  Table table;
  declare_sketch(table);
  declare_solid(table);
  auto out = Json::parse(commands_json, nullptr, /*allow_exceptions=*/false);
  for (auto& entry : table.take()) out.push_back(std::move(entry));
  return out;
}

}  // namespace zuv::api::decls
