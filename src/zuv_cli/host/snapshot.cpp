// Snapshots of the headless host.
#include "zuv_cli/host/snapshot.hpp"

#include <fmt/format.h>

#include "api/ids.hpp"
#include "softrender/camera.hpp"
#include "softrender/png.hpp"
#include "softrender/render.hpp"
#include "softrender/visible.hpp"
#include "kernel/document/scenes.hpp"

namespace zuv::zuv_cli::host {

namespace ah = api::host;
namespace sr = softrender;

namespace {

// The switch has no default, so a compiler can warn when an enumerator is added. A value outside
// the enumerators falls through to Iso.
sr::StandardView raster_view(ah::StandardView v) {
  switch (v) {
    case ah::StandardView::Iso: return sr::StandardView::Iso;
    case ah::StandardView::Front: return sr::StandardView::Front;
    case ah::StandardView::Back: return sr::StandardView::Back;
    case ah::StandardView::Left: return sr::StandardView::Left;
    case ah::StandardView::Right: return sr::StandardView::Right;
    case ah::StandardView::Top: return sr::StandardView::Top;
    case ah::StandardView::Bottom: return sr::StandardView::Bottom;
  }
  return sr::StandardView::Iso;
}

// A missing field of view becomes 35 degrees and a missing up vector becomes +Z.
sr::Camera explicit_camera(const ah::ExplicitCamera& c) {
  const double fov = c.fov_deg.value_or(35.0);
  sr::Camera cam{sr::Perspective{fov}, c.eye, c.target, c.up.value_or(kernel::Vec3{0, 0, 1})};
  // The field of view still counts for a parallel camera: together with the eye and target it sets
  // the half height of the view.
  if (c.projection == ah::Projection::Parallel)
    cam.projection = sr::Parallel{sr::parallel_half_height(c.eye, c.target, fov)};
  return cam;
}

// The first source present wins. Only the standard views, including the final iso fallback,
// measure the document's box, and they leave hidden leaves out so the framing fits what is drawn.
// A scene without a camera falls through to the document's.
sr::Camera pick_camera(const kernel::Document& doc, const ah::SnapshotRequest& request,
                       const std::optional<kernel::ResolvedScene>& scene, const sr::HiddenLeaves& hidden) {
  if (request.camera) return explicit_camera(*request.camera);
  if (request.view) return sr::Camera::standard_view(raster_view(*request.view), sr::document_bbox_hiding(doc, hidden));
  if (scene && scene->camera) return sr::Camera::from_kernel(*scene->camera);
  if (const auto& camera = kernel::document_camera(doc)) return sr::Camera::from_kernel(*camera);
  return sr::Camera::standard_view(sr::StandardView::Iso, sr::document_bbox_hiding(doc, hidden));
}

ah::HostError too_many_objects() { return ah::HostError::too_many_objects(sr::kMaxRenderItems); }

// Writes the low byte first whatever the machine's byte order: 0x1234 becomes 0x34, 0x12.
ah::Bytes id_buffer_bytes(const std::vector<std::uint16_t>& ids) {
  ah::Bytes out;
  out.reserve(ids.size() * 2);
  for (std::uint16_t v : ids) {
    out.push_back(static_cast<std::uint8_t>(v));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
  }
  return out;
}

}  // namespace

std::string public_id_of_sid(const kernel::Document& doc, std::uint64_t sid) {
  // The cast takes the entity's alternative index as its kind, so the order of alternatives must
  // match the order of `EntityKind`. An unheld sid of 255 gives "sid_ff".
  if (auto entity = doc.entity_of_sid(sid))
    return api::public_id(static_cast<kernel::EntityKind>(entity->index()), sid);
  return fmt::format("sid_{:x}", sid);
}

// Hidden state is settled first, because both the item list and the camera's framing depend on it
// and must agree.
ah::HostResult<ah::SnapshotResult> render_snapshot(const kernel::Document& doc, const ah::SnapshotRequest& request) {
  std::optional<kernel::ResolvedScene> scene;
  if (request.scene) {
    auto resolved = kernel::resolve_scene(doc, *request.scene);
    if (!resolved) return std::unexpected(ah::HostError::document(resolved.error()));
    scene = std::move(*resolved);
  }
  // A scene's own hidden lists replace the document's hidden state and are not merged with it. A
  // scene without lists uses the document's.
  const sr::HiddenLeaves hidden =
      scene && scene->hidden_leaves
          ? sr::HiddenLeaves::from_lists(scene->hidden_leaves->objects, scene->hidden_leaves->instances)
          : sr::HiddenLeaves::of_document(doc);
  const std::vector<sr::DocumentItem> items = sr::document_items_hiding(doc, hidden);
  // Checked before the camera is picked, so a standard view is not framed around an empty
  // selection.
  if (items.empty()) return std::unexpected(ah::HostErrorKind::NothingToRender);
  if (items.size() > sr::kMaxRenderItems) return std::unexpected(too_many_objects());

  const sr::Camera camera = pick_camera(doc, request, scene, hidden);
  std::vector<sr::RenderItem> render_items;
  render_items.reserve(items.size());
  // Render items hold raw mesh pointers taken from `items`, which therefore has to stay alive and
  // unchanged until rendering is done.
  for (const sr::DocumentItem& item : items) render_items.push_back({item.mesh.get(), item.transform, item.sid});
  auto image = sr::render(render_items, camera, request.width, request.height);
  // Any failure of the renderer is reported as too many objects.
  if (!image) return std::unexpected(too_many_objects());

  ah::SnapshotResult result;
  result.png = sr::png::encode_rgba(image->rgba, image->width, image->height);
  result.width = image->width;
  result.height = image->height;
  // The buffer and the palette come from the same image and the palette keeps the order of
  // `item_ids`, so neither may be sorted or filtered alone. Without `include_ids` both stay as
  // default-constructed.
  if (request.include_ids) {
    result.id_buffer = id_buffer_bytes(image->id_buffer);
    result.id_palette.reserve(image->item_ids.size());
    for (std::uint64_t sid : image->item_ids) result.id_palette.push_back(public_id_of_sid(doc, sid));
  }
  return result;
}

}  // namespace zuv::zuv_cli::host
