// The working state of one hidden-line drawing: candidate lines, projected occluders, the occluder
// grid and the per-line visibility resolution. `line_drawing` drives it; the benchmarks drive its
// stages directly to compare other ways of finding a line's candidate occluders.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <type_traits>
#include <utility>
#include <vector>

#include "hlr/line_drawing.hpp"

namespace zuv::hlr {

/// One line to draw, in world coordinates.
struct Candidate {
  kernel::Point3 a, b;
  std::uint64_t id = 0;
  LineClass cls = LineClass::Hard;
};

/// A point in the view plane with its depth value w (growing away from the eye) and its view z.
struct Projected {
  double x = 0, y = 0, w = 0, z = 0;
  bool usable = true;
};

/// One occluding triangle in the view plane. The fields most lines stop at (its depth reach and
/// its corners) come first, in one 64-byte line of the 128 it takes.
struct alignas(64) Occ {
  /// A depth value no point of the triangle lies in front of, however the plane's evaluation
  /// rounds; a line whose depth values all lie in front of it cannot be hidden by the triangle.
  double reach = 0;
  double sign = 1;                ///< the sign of the corners' turn
  std::array<double, 6> c{};      ///< x0 y0 x1 y1 x2 y2
  double pa = 0, pb = 0, pc = 0;  ///< depth plane w = pc + pa·x + pb·y
  kernel::Vec3 normal;            ///< the world triangle's (p1 − p0) × (p2 − p0)
  double offset = 0;              ///< normal · p0
  double normal_len = 0;

  /// The view-plane box of the corners.
  [[nodiscard]] double min_x() const { return std::min({c[0], c[2], c[4]}); }
  [[nodiscard]] double min_y() const { return std::min({c[1], c[3], c[5]}); }
  [[nodiscard]] double max_x() const { return std::max({c[0], c[2], c[4]}); }
  [[nodiscard]] double max_y() const { return std::max({c[1], c[3], c[5]}); }
};

/// Allocates a vector's elements without constructing them, for elements that are every one
/// assigned before they are read (an aggregate of plain numbers begins its life in the storage it
/// is given). Sizing a large buffer then writes nothing: the threads that fill it are the first to
/// touch its pages, side by side, instead of one thread clearing them first.
template <class T>
struct UnfilledAllocator {
  using value_type = T;
  UnfilledAllocator() = default;
  template <class U>
  UnfilledAllocator(const UnfilledAllocator<U>&) noexcept {}
  T* allocate(std::size_t n) { return std::allocator<T>{}.allocate(n); }
  void deallocate(T* p, std::size_t n) noexcept { std::allocator<T>{}.deallocate(p, n); }
  template <class U>
  void construct(U*) noexcept {}
  template <class U, class... Args>
  void construct(U* p, Args&&... args) {
    ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
  }
  friend bool operator==(const UnfilledAllocator&, const UnfilledAllocator&) = default;
};

static_assert(sizeof(Occ) == 128);
static_assert(std::is_trivially_copyable_v<Candidate> && std::is_trivially_destructible_v<Candidate>,
              "a candidate may live in storage no constructor ran on");
static_assert(std::is_trivially_copyable_v<Occ> && std::is_trivially_destructible_v<Occ> && std::is_aggregate_v<Occ>,
              "an occluder may live in storage no constructor ran on");

/// The working buffers of one thread resolving lines: the occluder stamps that keep a line's
/// candidate list free of repeats, the list itself and the hidden intervals.
struct LineScratch {
  std::vector<std::uint32_t> stamp;
  std::uint32_t line_no = 0;
  std::vector<std::uint32_t> near;
  std::vector<std::array<double, 2>> hidden;
};

class Drawer {
 public:
  Drawer(const Frame& frame, const Options& options) : frame_(frame), options_(options) {}

  /// Adds the candidate lines and occluding triangles of one item. Without a section the
  /// occluders are read from the item's mesh when the drawing is prepared: it must live as long.
  void add_item(const RenderItem& item);
  /// `add_item` for each item with a mesh, in order; the items are prepared on `threads` threads.
  void add_items(const std::vector<RenderItem>& items, unsigned threads);
  /// Clips the lines to the section, projects the occluders and builds the grid; call once,
  /// after the last item.
  void prepare() { prepare(1); }
  void prepare(unsigned threads);
  /// Every line, as `prepare` left it, through `resolve` with its grid candidates, on `threads`
  /// threads (0: the machine's count). The segments, the pair count and the point where the
  /// budget refuses are the ones one thread gives.
  [[nodiscard]] std::expected<LineDrawing, HlrError> finish(unsigned threads = 1);

  [[nodiscard]] Projected project(const kernel::Point3& p) const;
  [[nodiscard]] std::span<const Candidate> candidates() const { return candidates_; }
  [[nodiscard]] std::span<const Occ> occluders() const { return occs_; }
  /// Lines shorter than this in the view plane are not drawn.
  [[nodiscard]] double min_length() const { return extent_ * 5e-5; }

  /// The visible pieces of one usable line (and its hidden ones when asked for) against the
  /// occluders `near`, appended to `out` in parameter order. The pieces do not depend on the
  /// order of `near`, only on which occluders it holds.
  void resolve(const Candidate& line, const Projected& pa, const Projected& pb, const std::vector<std::uint32_t>& near,
               std::vector<Segment>& out) {
    resolve(line, pa, pb, near, out, hidden_);
  }

 private:
  /// The occluding triangles of one item in world coordinates: the pieces a section keeps, or
  /// without one the well-formed triangles of the item's mesh, taken to the world on each use
  /// instead of being held.
  struct TriSource {
    std::vector<Tri> tris;
    const tessellate::RenderMesh* mesh = nullptr;
    kernel::Transform transform;
    [[nodiscard]] std::size_t size() const { return mesh != nullptr ? mesh->triangle_count() : tris.size(); }
    /// Triangle `i` into `t`; false for a mesh triangle with a corner out of range.
    bool get(std::size_t i, Tri& t) const;
  };
  /// The candidate lines and occluding triangles of one item, in the order `add_item` adds them.
  struct ItemParts {
    std::vector<Candidate> candidates;
    TriSource tris;
  };
  [[nodiscard]] ItemParts item_parts(const RenderItem& item) const;
  void append(ItemParts&& parts);
  void section_triangle(const Tri& t, std::uint64_t id, std::vector<Tri>& tris,
                        std::vector<Candidate>& section_lines) const;
  void resolve(const Candidate& line, const Projected& pa, const Projected& pb, const std::vector<std::uint32_t>& near,
               std::vector<Segment>& out, std::vector<std::array<double, 2>>& hidden) const;
  /// Fills `s.near` with the occluders of the grid cells (and wide occluders) the line's box meets.
  void gather(const Projected& pa, const Projected& pb, LineScratch& s) const;
  bool clip_to_section(Candidate& c) const;
  void build_occluders(unsigned threads);
  void build_grid(unsigned threads);
  void cell_range(double lo, double hi, double origin, std::size_t count, std::size_t& a, std::size_t& b) const;
  void hidden_intervals(const Candidate& line, const Projected& pa, const Projected& pb,
                        const std::vector<std::uint32_t>& occluders, std::vector<std::array<double, 2>>& out) const;

  const Frame& frame_;
  const Options& options_;
  /// Sized once per batch of items and filled by the worker threads; see UnfilledAllocator.
  std::vector<Candidate, UnfilledAllocator<Candidate>> candidates_;
  std::vector<TriSource> tri_blocks_;  // the occluding triangles, item by item
  /// Sized once and filled by the worker threads; see UnfilledAllocator.
  std::vector<Occ, UnfilledAllocator<Occ>> occs_;
  double extent_ = 1;
  std::vector<std::array<double, 2>> hidden_;  // scratch of `resolve`

  // Occluder grid in compressed rows: the occluders of cell i are entries_[starts_[i] .. starts_[i + 1]).
  // An occluder whose box spans many cells is kept once in `wide_` with its cell rectangle instead,
  // so that many large triangles cannot multiply the grid's memory; the candidate sets are the same.
  double gx_ = 0, gy_ = 0, cell_ = 1;
  std::size_t cols_ = 1, rows_ = 1;
  std::vector<std::uint32_t> starts_;
  std::vector<std::uint32_t, UnfilledAllocator<std::uint32_t>> entries_;  // sized, then filled by the threads
  struct Wide {
    std::uint32_t occ;
    std::uint32_t c0, c1, r0, r1;
  };
  std::vector<Wide> wide_;
};

}  // namespace zuv::hlr
