// The software rasterizer: flat-shaded triangles and hard edge lines of render meshes into an
// RGBA image with a depth buffer and a 16-bit item-id buffer.
//
// Output is a pure function of the inputs: rows are split into bands that threads fill
// independently, each band walking the items in order, so every pixel sees the same writes in
// the same order whatever the number of threads.
#pragma once

#include <array>
#include <cstdint>
#include <limits>
#include <memory>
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

/// What one tile of a print shows: nothing (every pixel the background), one colour over every
/// pixel, or a picture the caller's buffer holds.
struct TilePicture {
  enum class Kind : std::uint8_t { Empty, Uniform, Raster };
  Kind kind = Kind::Empty;
  std::array<std::uint8_t, 4> colour = kBackground;  ///< every pixel's colour unless Raster
};

/// Draws the same items into many frames (the tiles of a print) at a cost that follows what each
/// frame shows. A frame is cut into square blocks; a block that nothing reaches stays background,
/// one that a single triangle covers in front of everything else that reaches it takes that
/// triangle's colour in one step (parallel cameras), and only the others are drawn pixel by pixel.
/// Every pixel is the one `render_culled` gives. Holds views of `items` and `boxes` (item i's
/// `placed_box`), which must outlive it, and scratch memory reused from frame to frame; one
/// renderer serves one thread at a time.
class TileRenderer {
 public:
  TileRenderer(std::span<const RenderItem> items, std::span<const kernel::Aabb3> boxes);
  ~TileRenderer();
  TileRenderer(const TileRenderer&) = delete;
  TileRenderer& operator=(const TileRenderer&) = delete;

  /// The steps `draw` takes for this frame: a step per projected vertex and edge line, per block
  /// each triangle or line reaches, per pixel a triangle's rectangle covers within the blocks
  /// drawn pixel by pixel, per point of a line stepped there, and per pixel of the picture when
  /// the frame is no single colour. Counting stops as soon as the count passes `limit`, which the
  /// answer then does too: a caller that refuses past a budget learns it at that cost.
  [[nodiscard]] std::uint64_t work(const Camera& camera, std::uint32_t width, std::uint32_t height,
                                   std::uint64_t limit = std::numeric_limits<std::uint64_t>::max());

  /// Draws the frame. For a Raster, `rgba` holds width × height × 4 bytes, rows from the top;
  /// otherwise it is left alone. Blocks are drawn on up to `threads` threads (0: the machine's).
  [[nodiscard]] TilePicture draw(const Camera& camera, std::uint32_t width, std::uint32_t height,
                                 std::vector<std::uint8_t>& rgba, unsigned threads = 1);

 private:
  struct Plan;
  std::span<const RenderItem> items_;
  std::span<const kernel::Aabb3> boxes_;
  std::unique_ptr<Plan> plan_;

  /// Plans the frame and counts its steps; stops, the plan unfinished, once the count passes `limit`.
  void plan(const Camera& camera, std::uint32_t width, std::uint32_t height, std::uint64_t limit);
};

}  // namespace zuv::softrender
