// Declarations of the query commands: the scene tree, one entity, a solid's faces, ray casts,
// measurements, locator resolution and the editing context.
#include "api/decls/families.hpp"

namespace zuv::api::decls {

// Appends the query commands. Each sets read_only explicitly, because an entry that left
// command_class out would be declared model_mutating. The params are closed, but the results are
// open objects, so an answer may carry details that are not listed. Where a param is `any`, its
// accepted forms are not in the schema, and a value that does not resolve is covered by the
// refusals.
void declare_query(Table& table) {
  // All the lists are required, so a document without guides, for example, has to answer with
  // "guides": [] rather than drop the key.
  table.add({
      .name = "zuv.query.scene",
      .command_class = CommandClass::read_only,
      .summary = "The document tree with per-entity summaries.",
      .refusals = {},
      .params = closed({}),
      .result = object(
          {
              {"document", any_object()},
              {"tree", array()},
              {"sketches", array()},
              {"guides", array()},
              {"materials", array()},
              {"tags", array()},
              {"components", array()},
          },
          {"document", "tree", "sketches", "guides", "materials", "tags", "components"}),
  });
  table.add({
      .name = "zuv.query.entity",
      .command_class = CommandClass::read_only,
      .summary = "One entity's details.",
      .refusals = {"unknown_entity"},
      .params = closed({{"id", str("any public id, including a sketch's own edge id (\"edg_…\", ZUV_API.md §5.2) — a "
                                   "sketch's `zuv.query.scene`/`zuv.query.entity` listing hands these out, and this "
                                   "command answers them directly with `{kind:\"edge\", sketch, from, to, length, "
                                   "curve}`")}},
                       {"id"}),
      .result = object({{"kind", str()}, {"id", str()}}, {"kind", "id"}),
  });
  // "faces" has no item schema; what a face holds is told only in the summary.
  table.add({
      .name = "zuv.query.faces",
      .command_class = CommandClass::read_only,
      .summary = "A solid's faces: planes, areas, centroids, boundary loops.",
      .refusals = {"unknown_entity"},
      .params = closed({{"object", str()}}, {"object"}),
      .result = object({{"object", str()}, {"faces", array()}}, {"object", "faces"}),
  });
  // A miss is the refusal "locator_missed", not an empty result: every result member is required,
  // so an answer without a hit would break the schema. "origin" and "dir" must each be exactly
  // three numbers, but nothing here asks for a unit-length "dir".
  table.add({
      .name = "zuv.query.raycast",
      .command_class = CommandClass::read_only,
      .summary = "First hit along a ray — the programmatic form of clicking.",
      .refusals = {"locator_missed", "ambiguous_locator"},
      .params = closed({{"origin", vec3()}, {"dir", vec3()}}, {"origin", "dir"}),
      .result = object(
          {
              {"object", str("the world object's or, for an instance hit, the instance's public id")},
              {"kind", enum_of({"object", "instance"})},
              {"point", array()},
              {"distance", number()},
              {"normal", array()},
          },
          {"object", "kind", "point", "distance", "normal"}),
  });
  // Both ends are required, and each may be of a different kind, such as a point and a face.
  table.add({
      .name = "zuv.query.measure",
      .command_class = CommandClass::read_only,
      .summary = "Distances and angles between points, edges, and faces.",
      .refusals = {"unknown_entity", "locator_missed", "ambiguous_locator", "no_such_point"},
      .params = closed({{"from", any()}, {"to", any()}}, {"from", "to"}),
      .result = object({{"distance", number()}, {"delta", array()}}, {"distance", "delta"}),
  });
  // No member is required and none excludes another, so the schema accepts {} as well as several
  // locators at once. The description on "edge" informs the reader without narrowing the accepted
  // values.
  table.add({
      .name = "zuv.query.resolve",
      .command_class = CommandClass::read_only,
      .summary = "Resolve any locator (point, face, edge) to its concrete value without mutating.",
      .refusals = {"unknown_entity", "locator_missed", "ambiguous_locator", "no_such_point", "face_token_unknown",
                   "face_token_stale"},
      .params = closed({
          {"point", any()},
          {"face", any()},
          {"edge", described(any(),
                             "ZUV_API.md §5.2's edge locator: a solid edge by {object,at}, a sketch edge's own public "
                             "id (\"edg_…\") as a bare string, or a sketch edge by {sketch,at} / {sketch,from,to}")},
      }),
      .result = any_object("a resolved \"edge\" carries \"kind\": \"solid\" ({object,from,to}) or \"sketch\" "
                           "({id,sketch,from,to,curve})"),
  });
  // "direct_members" is the one optional member; a reader must cope with its absence, but can
  // count on "stack".
  table.add({
      .name = "zuv.query.context",
      .command_class = CommandClass::read_only,
      .summary = "The open editing-context frame stack.",
      .refusals = {},
      .params = closed({}),
      .result = object({{"stack", array()}, {"direct_members", any()}}, {"stack"}),
  });
}

}  // namespace zuv::api::decls
