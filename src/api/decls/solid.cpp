// Declarations of the solid commands: extrude, push/pull, the booleans, slice and follow-me.
#include "api/decls/families.hpp"

namespace zuv::api::decls {
namespace {

/// The boolean commands differ only in name and summary.
struct BooleanOp {
  // Both views point at string literals, which live as long as the program, so they stay valid
  // however long the table keeps them.
  std::string_view name;
  std::string_view summary;
};

// Each row becomes one command in declare_booleans. A new operation can be added as a row only if
// it takes the same two operands, returns the same result and refuses for the same reasons.
constexpr BooleanOp boolean_ops[] = {
    {"zuv.solid.union", "Boolean union of two solids."},
    {"zuv.solid.subtract", "Boolean subtraction of two solids."},
    {"zuv.solid.intersect", "Boolean intersection of two solids."},
};

void declare_booleans(Table& table) {
  for (const auto& op : boolean_ops) {
    // Operands may be objects, groups or instances, told apart by the id prefix, which is why the
    // list has an unknown_ refusal for each kind. The order of a and b matters for subtraction,
    // while union and intersection give the same solid either way round.
    table.add({
        .name = op.name,
        .summary = op.summary,
        .refusals = {"boolean_operand_has_instance", "boolean_operand_not_solid", "boolean_operand_empty",
                     "grouped_operand", "degenerate_contact", "unknown_object", "unknown_group", "unknown_instance",
                     "unknown_entity", "too_many_entries", "coordinates_out_of_reach", "unsaveable_result"},
        .params =
            object({{"a", str("a node id: obj_/grp_/ins_")}, {"b", str("a node id: obj_/grp_/ins_")}}, {"a", "b"}),
        .result = id_result("result"),
    });
  }
}

/// A profile or path given as a face: {"face": <face locator>}.
Json face_operand() { return object({{"face", face_locator()}}, {"face"}); }

void declare_follow_me(Table& table) {
  // The refusals cover every form of input: unknown_region belongs to a profile given as a region
  // id, and unknown_face and the locator codes to a face operand. The three path forms are told
  // apart by their single required key: edges, face or curve. The edges form is declared but
  // refused, so unimplemented must stay in the list for as long as that form does.
  table.add({
      .name = "zuv.solid.follow_me",
      .summary = "Sweep a profile along an edge-chain path, as the tool does.",
      .refusals = {"empty_path",
                   "unknown_path_edge",
                   "path_branches",
                   "path_disconnected",
                   "path_segment_too_short",
                   "profile_not_perpendicular",
                   "follow_me_in_component_unsupported",
                   "path_detached_from_profile",
                   "path_reverses",
                   "path_too_tight",
                   "profile_crosses_axis",
                   "partial_sweep_on_pole",
                   "sweep_self_intersects",
                   "sweep_degenerate",
                   "unknown_region",
                   "unknown_object",
                   "unknown_face",
                   "grouped_operand",
                   "unknown_entity",
                   "locator_missed",
                   "ambiguous_locator",
                   "unimplemented",
                   "too_many_entries",
                   "coordinates_out_of_reach",
                   "unsaveable_result"},
      .params = object(
          {
              {"profile", one_of({str("a sketch region id"), face_operand()})},
              {"path", one_of({
                           described(object({{"edges", array()}}, {"edges"}),
                                     "Reserved: no kernel mapping yet — refuses unimplemented"),
                           face_operand(),
                           object({{"curve", str()}}, {"curve"}),
                       })},
          },
          {"profile", "path"}),
      .result = id_result("object_id"),
  });
}

}  // namespace

void declare_solid(Table& table) {
  // The side tokens follow the boundary loop, so a rectangular profile, with four edges, gives
  // four of them besides "base" and "top". The profile is consumed, so later commands should use
  // the returned object_id and not the region id.
  table.add({
      .name = "zuv.solid.extrude",
      .summary = "Extrude a region into a new Object, consuming the profile.",
      .refusals = {"distance_too_small", "degenerate_geometry", "unknown_region", "unknown_entity", "too_many_entries",
                   "coordinates_out_of_reach", "unsaveable_result"},
      .params = object({{"region", str()}, {"distance", number()}}, {"region", "distance"}),
      .result = described(id_result("object_id"),
                          "mints face tokens \"base\", \"top\", \"side.<n>\" (boundary-loop order) — "
                          "ZUV_API.md §5.4's normative example"),
  });
  // This is the only solid command here that lists face_token_unknown and face_token_stale, as its
  // face may be named by a token minted earlier. The result has no required list because exactly
  // one of its two keys appears. After a through-cut the source object is replaced, so a caller
  // must look for object_ids before using the old id again.
  table.add({
      .name = "zuv.solid.push_pull",
      .summary = "Push/pull a face of a solid with the tool's full semantics.",
      .refusals = {"object_not_solid", "distance_too_small", "would_vanish", "non_manifold_result", "not_a_sub_face",
                   "radius_vanishes", "wall_neighbor_non_planar", "unknown_face", "unknown_object", "unknown_component",
                   "grouped_operand", "unknown_entity", "locator_missed", "ambiguous_locator", "face_token_unknown",
                   "face_token_stale", "too_many_entries", "coordinates_out_of_reach", "unsaveable_result"},
      .params = object({{"face", face_locator()}, {"distance", number()}}, {"face", "distance"}),
      .result = described(
          object({
              {"object_id", str("the pushed/pulled object, still standing (in-place or sub-face case)")},
              {"object_ids", described(strings(), "a through-cut's resulting pieces, replacing the source object")},
          }),
          "exactly one of object_id / object_ids is present, depending on the tool's three-way branch "
          "(ZUV_API.md §7 semantics notes)"),
  });
  // The booleans and follow-me are declared by helpers, but all of them go into the same table as
  // the commands written out here.
  declare_booleans(table);
  // Both result keys are required, since a successful slice leaves two solids. A plane that does
  // not cut the solid is therefore a plane_misses_solid refusal and not a result with one piece.
  table.add({
      .name = "zuv.solid.slice",
      .summary = "Slice a solid by a plane into two solids.",
      .refusals = {"not_solid", "plane_misses_solid", "degenerate", "unknown_object", "unknown_entity",
                   "too_many_entries", "coordinates_out_of_reach", "unsaveable_result"},
      .params = object(
          {{"object", str()}, {"plane", object({{"origin", point()}, {"normal", point()}}, {"origin", "normal"})}},
          {"object", "plane"}),
      .result = object({{"positive", str()}, {"negative", str()}}, {"positive", "negative"}),
  });
  // Kept in its own function because of its long refusal list and several operand forms. It shares
  // no state with the declarations above except the table.
  declare_follow_me(table);
}

}  // namespace zuv::api::decls
