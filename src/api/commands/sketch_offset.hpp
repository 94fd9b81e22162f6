// zuv.sketch.offset: the outline of a sketch region moved by a signed distance, drawn into the same
// sketch as one undoable sketch gesture; arcs come out as new curve chains of the new radius.
#pragma once

#include "api/handlers.hpp"

namespace zuv::api::commands::sketch {

/// {region, distance} → {"curve_ids", "region_id" (exactly one region created), "region_ids", "sketch"}.
/// Refusals: `unknown_entity`, the gesture's own, the sketch's profile refusals, `offset_too_small`,
/// `offset_collapsed`. A failed offset leaves the sketch and the undo stack as they were.
CmdResult offset(Ctx& ctx, const Json& params);

}  // namespace zuv::api::commands::sketch
