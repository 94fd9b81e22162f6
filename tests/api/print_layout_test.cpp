// Print layout: tile counts and windows at exact scale, overlap, the fitted standard picture,
// tile labels, scale bars and label numbers.
#include <gtest/gtest.h>

#include <cmath>

#include "api/print_layout.hpp"

namespace zuv::api::print_layout {
namespace {

LayoutSpec scaled_spec(double extent_x, double extent_y, double scale) {
  LayoutSpec s;
  s.origin_x = -extent_x / 2;
  s.origin_y = -extent_y / 2;
  s.extent_x = extent_x;
  s.extent_y = extent_y;
  s.paper_w = 210;
  s.paper_h = 297;
  s.margin = 10;
  s.scale = scale;
  s.dpi = 300;
  s.units = 1;
  s.scaled = true;
  return s;
}

TEST(PrintLayout, NamedPapersOnly) {
  EXPECT_EQ(Paper::named("a4"), (std::pair{210.0, 297.0}));
  EXPECT_EQ(Paper::named("tabloid"), (std::pair{279.4, 431.8}));
  EXPECT_EQ(Paper::named("legal"), (std::pair{215.9, 355.6}));
  EXPECT_FALSE(Paper::named("A4"));
  EXPECT_FALSE(Paper::named("b5"));
}

TEST(PrintLayout, TileCountsOverlapAndPadding) {
  struct Case {
    const char* name;
    double extent_x, extent_y, scale, overlap, title_block;
    bool landscape;
    std::uint64_t cols, rows;
    double used_overlap, step_x;
  };
  const Case cases[] = {
      // 30 m at 1:100 on A4 landscape: 300 mm on 277 mm → 2 columns; with 10 mm overlap still 2.
      {"30 m landscape", 30, 1, 0.01, 0, 0, true, 2, 1, 0, 277},
      {"30 m landscape, overlap", 30, 1, 0.01, 10, 0, true, 2, 1, 10, 267},
      // Exactly twice the printable width is 2 tiles, not 3.
      {"exact multiple", 0.38, 0.1, 1, 0, 0, false, 2, 1, 0, 190},
      // A single tile ignores the overlap.
      {"one tile", 1, 1, 0.1, 10, 10, false, 1, 1, 0, 190},
      // The overlap never exceeds half the smaller printable length.
      {"huge overlap", 10, 10, 0.1, 500, 0, false, 11, 6, 95, 95},
      {"negative overlap", 10, 1, 0.1, -5, 0, false, 6, 1, 0, 190},
      {"nan overlap", 10, 1, 0.1, std::nan(""), 0, false, 6, 1, 0, 190},
      // Capped at 500 per axis.
      {"capped", 10000, 10000, 1, 0, 0, false, 500, 500, 0, 190},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LayoutSpec s = scaled_spec(c.extent_x, c.extent_y, c.scale);
    s.overlap = c.overlap;
    s.title_block_h = c.title_block;
    const Layout l = layout_for(s, c.landscape);
    EXPECT_EQ(l.cols, c.cols);
    EXPECT_EQ(l.rows, c.rows);
    EXPECT_EQ(l.overlap, c.used_overlap);
    EXPECT_DOUBLE_EQ(l.area.w, c.step_x);
    EXPECT_EQ(l.tiles.size(), c.cols * c.rows);
    EXPECT_EQ(l.tiles.back().index, c.cols * c.rows - 1);
  }
}

TEST(PrintLayout, ScaledTilesShowAdjacentWindowsFromTheTop) {
  // 30 m × 1 m at 1:100 on A4 landscape with 10 mm overlap: step 267, pad (534 − 300) / 2 = 117.
  LayoutSpec s = scaled_spec(30, 1, 0.01);
  s.overlap = 10;
  s.title_block_h = 10;
  const Layout l = layout_for(s, true);
  ASSERT_EQ(l.tiles.size(), 2u);
  EXPECT_EQ(l.page_w, 297);
  EXPECT_EQ(l.page_h, 210);
  EXPECT_EQ(l.title_block, (SheetRect{10, 190, 277, 10}));
  const Tile& a = l.tiles[0];
  const Tile& b = l.tiles[1];
  EXPECT_EQ(a.id, "A1");
  EXPECT_EQ(b.id, "A2");
  EXPECT_EQ(a.right, "A2");
  EXPECT_EQ(b.left, "A1");
  EXPECT_FALSE(a.left || a.up || a.down || b.right);
  EXPECT_TRUE(a.trim_right);
  EXPECT_FALSE(b.trim_right || a.trim_bottom);
  // The first picture is a step plus the overlap wide, the last one a step; both pixel-rounded.
  EXPECT_EQ(a.px_w, 3272u);  // round(277 / 25.4 · 300)
  EXPECT_EQ(b.px_w, 3154u);  // round(267 / 25.4 · 300)
  EXPECT_EQ(a.x, 10);
  EXPECT_EQ(a.y, 10);
  ASSERT_TRUE(a.window && b.window);
  const double k = 10;  // sheet mm per model metre
  EXPECT_NEAR(a.window->x0, -15 - 117 / k, 1e-12);
  EXPECT_NEAR(b.window->x0, -15 + (267 - 117) / k, 1e-12);
  EXPECT_NEAR(a.window->w, a.w / k, 1e-12);
  // Both rows start at the top of the padded extent.
  const double pad_y = (l.area.h - 10) * 0.5;
  EXPECT_NEAR(a.window->y0 + a.window->h, 0.5 + pad_y / k, 1e-12);
  ASSERT_TRUE(l.scale_bar);
}

TEST(PrintLayout, TwoByTwoGridLabelsNeighboursAndTrims) {
  LayoutSpec s = scaled_spec(3.5, 5, 0.1);
  s.overlap = 10;
  const Layout l = layout_for(s, false);
  ASSERT_EQ(l.cols, 2u);
  ASSERT_EQ(l.rows, 2u);
  const char* ids[] = {"A1", "A2", "B1", "B2"};
  for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(l.tiles[i].id, ids[i]);
  const Tile& b2 = l.tiles[3];
  EXPECT_EQ(b2.row, 1u);
  EXPECT_EQ(b2.col, 1u);
  EXPECT_EQ(b2.up, "A2");
  EXPECT_EQ(b2.left, "B1");
  EXPECT_FALSE(b2.trim_right || b2.trim_bottom);
  EXPECT_TRUE(l.tiles[0].trim_right && l.tiles[0].trim_bottom);
  EXPECT_TRUE(l.tiles[1].trim_bottom && !l.tiles[1].trim_right);
  // Row 1 starts one step below row 0.
  EXPECT_NEAR(l.tiles[0].window->y0 + l.tiles[0].window->h - (l.tiles[2].window->y0 + l.tiles[2].window->h),
              l.area.h / 100, 1e-12);
}

TEST(PrintLayout, StandardPictureFitsTheAreaAndIsCentred) {
  struct Case {
    const char* name;
    double aspect;
    std::uint32_t px_w, px_h;
  };
  // A4 portrait, 10 mm margins, 10 mm title block: 190 × 267 mm; 190 mm is 2244 px at 300 dpi.
  const Case cases[] = {
      {"wide", 4, 2244, 561}, {"default 4:3", 0, 2244, 1683}, {"tall", 0.25, 789, 3154}  // 788.5 rounds away from zero,
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LayoutSpec s = scaled_spec(1, 1, 1);
    s.scaled = false;
    s.title_block_h = 10;
    s.aspect = c.aspect;
    const Layout l = layout_for(s, false);
    ASSERT_EQ(l.tiles.size(), 1u);
    const Tile& t = l.tiles[0];
    EXPECT_EQ(t.px_w, c.px_w);
    EXPECT_EQ(t.px_h, c.px_h);
    EXPECT_DOUBLE_EQ(t.x, 10 + (190 - t.w) / 2);
    EXPECT_DOUBLE_EQ(t.y, 10 + (267 - t.h) / 2);
    EXPECT_FALSE(t.window);
    EXPECT_FALSE(l.scale_bar);
    EXPECT_EQ(l.area, (SheetRect{10, 10, 190, 267}));
  }
}

TEST(PrintLayout, TileIdsAreBijectiveBase26) {
  struct Case {
    std::uint64_t row, col;
    const char* id;
  };
  const Case cases[] = {{0, 0, "A1"},   {1, 2, "B3"},    {25, 0, "Z1"},    {26, 0, "AA1"},
                        {27, 0, "AB1"}, {701, 0, "ZZ1"}, {702, 0, "AAA1"}, {0, 9, "A10"}};
  for (const Case& c : cases) EXPECT_EQ(tile_id(c.row, c.col), c.id);
}

TEST(PrintLayout, TrimNumDropsTrailingZerosOnlyAfterAPoint) {
  EXPECT_EQ(trim_num(12.5, 2), "12.5");
  EXPECT_EQ(trim_num(3, 2), "3");
  EXPECT_EQ(trim_num(100, 0), "100");
  EXPECT_EQ(trim_num(0.25, 3), "0.25");
  EXPECT_EQ(trim_num(1000, 3), "1000");
  EXPECT_EQ(trim_num(2.0, 1), "2");
}

TEST(PrintLayout, ScaleBars) {
  struct Case {
    const char* name;
    double scale;
    std::uint8_t units;
    std::vector<std::string> labels;
    const char* caption;
    double segment_mm;
  };
  const Case cases[] = {
      // 36 in would be 76.2 mm for four segments at 1:48, over the 76 mm limit of a 190 mm step.
      {"imperial 1:48", 1.0 / 48, 0, {"0", "2", "4", "6", "8 ft"}, "2 in", 12.7},
      {"metric 1:10", 0.1, 1, {"0", "10", "20", "30", "40 cm"}, "40 mm", 10},
      // A 0.5 mm segment at 20:1 (10 mm on paper).
      {"metric 20:1", 20, 1, {"0", "0.5", "1", "1.5", "2 mm"}, "40 mm", 10},
      // 2000 mm segments at 1:200.
      {"metric 1:200", 0.005, 1, {"0", "2", "4", "6", "8 m"}, "40 mm", 10},
      // Quarter inches at 4:1 do not fit at all: the smallest candidate.
      {"imperial 4:1", 4, 0, {"0", "¼", "½", "¾", "1 in"}, "4 in", 25.4},
      {"imperial 1:4", 0.25, 0, {"0", "2", "4", "6", "8 in"}, "2 in", 12.7},
      {"imperial 2:1", 2, 0, {"0", "¼", "½", "¾", "1 in"}, "2 in", 12.7},
      {"imperial 1:1", 1, 0, {"0", "½", "1", "1½", "2 in"}, "2 in", 12.7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LayoutSpec s = scaled_spec(0.01, 0.01, c.scale);
    s.units = c.units;
    const Layout l = layout_for(s, false);
    ASSERT_TRUE(l.scale_bar);
    EXPECT_EQ(l.scale_bar->labels, c.labels);
    EXPECT_EQ(l.scale_bar->caption, c.caption);
    EXPECT_NEAR(l.scale_bar->segment_mm, c.segment_mm, 1e-9);
    EXPECT_NEAR(l.scale_bar->total_mm, 4 * c.segment_mm, 1e-9);
  }
  LayoutSpec none = scaled_spec(1, 1, 0.1);
  none.units = 2;
  EXPECT_FALSE(layout_for(none, false).scale_bar);
}

}  // namespace
}  // namespace zuv::api::print_layout
