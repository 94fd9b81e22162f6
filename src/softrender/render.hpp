// The software rasterizer: flat-shaded triangles and hard edge lines of render meshes into an
// RGBA image with a depth buffer and a 16-bit item-id buffer.
//
// Output is a pure function of the inputs: rows are split into bands that threads fill
// independently, each band walking the items in order, so every pixel sees the same writes in
// the same order whatever the number of threads.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "kernel/geom/transform.hpp"
#include "softrender/camera.hpp"
#include "tessellate/tessellate.hpp"

namespace zuv::softrender {

/// Background (245, 246, 248, 255) and edge lines (40, 44, 52, 255).
inline constexpr std::array<std::uint8_t, 4> kBackground{245, 246, 248, 255};
inline constexpr std::array<std::uint8_t, 4> kEdgeColour{40, 44, 52, 255};

/// Most items one image can index: the id buffer is 16-bit and 0 means background.
inline constexpr std::size_t kMaxRenderItems = 65535;

/// One thing to draw: a mesh (not owned; must outlive the render), its object → world transform,
/// and the id the caller knows it by.
struct RenderItem {
  const tessellate::RenderMesh* mesh = nullptr;
  kernel::Transform transform;
  std::uint64_t id = 0;
};

struct Rendered {
  std::vector<std::uint8_t> rgba;        ///< width × height × 4, rows from the top
  std::vector<std::uint16_t> id_buffer;  ///< per pixel: 0 background, k the k-th item
  std::vector<std::uint64_t> item_ids;   ///< entry k − 1 belongs to id value k
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

/// The world box of a placed mesh: every vertex and edge end of `mesh` under `transform`.
[[nodiscard]] kernel::Aabb3 placed_box(const tessellate::RenderMesh& mesh, const kernel::Transform& transform);

/// False only when nothing inside `box` can touch a pixel of the frame: every corner lies in front
/// of the camera and the corners' screen rectangle misses the image with a margin wider than the
/// rounding of the projected points. (In front of a perspective camera the box's picture lies
/// within the hull of its corners' pictures; under a parallel one it always does.)
[[nodiscard]] bool may_see(const Frame& frame, const kernel::Aabb3& box);

/// Draws the items in order, each item's triangles and then its hard edges, against one depth
/// buffer. Triangles with a corner the camera does not see are dropped whole; edge lines are
/// clipped to the image before they are stepped, so their cost is bounded by the image size.
/// None when there are more than `kMaxRenderItems` items. `threads` 0 picks the machine's count.
[[nodiscard]] std::optional<Rendered> render(std::span<const RenderItem> items, const Camera& camera,
                                             std::uint32_t width, std::uint32_t height, unsigned threads = 0);

/// `render` for a caller that draws the same items many times (the tiles of a print): `boxes[i]`
/// is item i's `placed_box`, and an item whose box the frame cannot see costs nothing (it keeps
/// its id value). The image and the id buffer are the ones `render` gives.
[[nodiscard]] std::optional<Rendered> render_culled(std::span<const RenderItem> items,
                                                    std::span<const kernel::Aabb3> boxes, const Camera& camera,
                                                    std::uint32_t width, std::uint32_t height, unsigned threads = 0);

}  // namespace zuv::softrender
