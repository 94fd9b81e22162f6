// The sketch offset command: resolve the region, offset it inside one sketch gesture, answer the ids.
#include "api/commands/sketch_offset.hpp"

#include <optional>
#include <string>
#include <tuple>

#include "api/ids.hpp"
#include "api/params.hpp"
#include "kernel/document/document_error.hpp"
#include "kernel/document/document.hpp"
#include "kernel/document/sketch_ops.hpp"

namespace zuv::api::commands::sketch {
namespace {

// The region arrives as its public id, and the sketch is found from it, so the request does not
// name one.
struct OffsetParams {
  std::string region;
  double distance = 0.0;
  static constexpr std::string_view record_name = "P";
  static constexpr auto fields() {
    using P = OffsetParams;
    return std::tuple{params::field("region", &P::region), params::field("distance", &P::distance)};
  }
};

}  // namespace

CmdResult offset(Ctx& ctx, const Json& params) {
  auto p = params::read_params<OffsetParams>(params, ctx.repeated_keys);
  if (!p) return std::unexpected(p.error());
  auto found = ctx.ids().resolve_region(p->region);
  if (!found) return std::unexpected(unknown_entity(p->region));
  const auto [sketch_id, region] = *found;

  // If the gesture cannot begin, there is nothing to end, so returning here is correct. From here
  // on, an early return would skip end_sketch_gesture.
  if (auto begun = kernel::begin_sketch_gesture(ctx.doc, sketch_id); !begun) {
    return doc_refusal(begun.error());
  }
  // Holds the error until the gesture has ended, instead of returning it at once.
  std::optional<CmdError> failure;
  kernel::RegionOffsetAdded added;
  if (kernel::Sketch* s = ctx.doc.sketch_mut(sketch_id); s == nullptr) {
    failure = CmdError::internal("sketch vanished mid-gesture");
  } else if (auto made = s->offset_region(region, p->distance); !made) {
    failure = CmdError::from_document_error(kernel::DocumentError::sketch(made.error()));
  } else {
    added = std::move(*made);
  }
  // The gesture ends on every path once it began; a failed offset changed nothing, so it
  // records no undo entry.
  auto ended = kernel::end_sketch_gesture(ctx.doc, sketch_id);
  // The offset's own failure is reported ahead of one from ending the gesture, since it is the
  // cause the caller can act on.
  if (failure) return std::unexpected(std::move(*failure));
  if (!ended) return doc_refusal(ended.error());

  const auto sid = ctx.doc.sid_of(kernel::EntityRef{sketch_id});
  ZUV_INVARIANT(sid.has_value(), "a sketch this command touched always carries a stable id");
  Json curves = Json::array();
  // Ids pair the sketch's stable id with the curve's own, so one lookup of sid serves both lists.
  for (kernel::SketchCurveId c : added.curves) curves.push_back(curve_id(*sid, c));
  Json regions = Json::array();
  for (kernel::SketchRegionId r : added.regions_added) regions.push_back(region_id(*sid, r));
  Json result{{"curve_ids", std::move(curves)}, {"sketch", public_id(kernel::EntityKind::Sketch, *sid)}};
  // Must come before the list is moved into the result. With one new region both keys appear; with
  // none or two, only region_ids does.
  if (regions.size() == 1) result["region_id"] = regions[0];
  result["region_ids"] = std::move(regions);
  return result;
}

}  // namespace zuv::api::commands::sketch
