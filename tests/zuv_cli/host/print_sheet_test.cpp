// Sheet furniture of print pages: which crop marks a tile gets, trim lines into the overlap,
// neighbour arrows, and the title block's page label and insets.
#include <gtest/gtest.h>

#include "pdfwrite/text.hpp"
#include "zuv_cli/host/print_sheet.hpp"

namespace zuv::zuv_cli::print {
namespace {

namespace pl = api::print_layout;

// Lays out an A4 portrait page for a drawing centred on the origin. Only the extent and the margin
// vary between the tests; scale, overlap and title block height stay fixed, so the expected
// numbers below depend on them.
pl::Layout grid(double extent_x, double extent_y, double margin) {
  pl::LayoutSpec s;
  s.origin_x = -extent_x / 2;
  s.origin_y = -extent_y / 2;
  s.extent_x = extent_x;
  s.extent_y = extent_y;
  s.paper_w = 210;
  s.paper_h = 297;
  s.margin = margin;
  s.title_block_h = 10;
  s.overlap = 10;
  s.scale = 0.1;
  s.units = 1;
  s.scaled = true;
  return pl::layout_for(s, false);
}

// Copies out the items of one furniture type and keeps their relative order, which the tests rely
// on when they index the result.
template <class T>
std::vector<T> all_of(const std::vector<pl::Furniture>& items) {
  std::vector<T> out;
  for (const pl::Furniture& f : items)
    if (const auto* t = std::get_if<T>(&f)) out.push_back(*t);
  return out;
}

// Runs each tile through marks() and checks counts and bounds, then looks at A1 in detail, since
// it has neighbours both to the right and below.
TEST(PrintSheet, CropMarksLeaveOutTheOverlappingSides) {
  const pl::Layout two = grid(3, 4.5, 12.7);
  ASSERT_EQ(two.tiles.size(), 4u);
  const pl::Layout one = grid(1, 1, 12.7);
  // No margin: only the downward marks below the drawing area (over the title block) stay on the sheet.
  const pl::Layout edge = grid(1, 1, 0);
  struct Case {
    const char* name;
    // A reference, so the layouts must outlive the table.
    const pl::Layout& layout;
    // Index into the layout's tiles, which run row by row: 0 is A1, 1 is A2, 2 is B1, 3 is B2.
    std::size_t tile;
    std::size_t bars, trims, arrows;
  };
  const Case cases[] = {
      {"A1 trims right and down", two, 0, 4, 2, 2},
      {"A2 trims down", two, 1, 6, 1, 2},
      {"B1 trims right", two, 2, 5, 1, 2},
      {"B2", two, 3, 8, 0, 2},
      {"single tile", one, 0, 8, 0, 0},
      {"single tile without margin", edge, 0, 2, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto items = marks(c.layout, c.layout.tiles[c.tile]);
    const auto bars = all_of<pl::Rect>(items);
    EXPECT_EQ(bars.size(), c.bars);
    for (const pl::Rect& r : bars) {
      EXPECT_EQ(r.fill, 0.1);
      EXPECT_FALSE(r.stroke);
      // The longer side decides, because a bar may run either way.
      EXPECT_GT(std::max(r.w, r.h), 0.5);
      // A bar may start left of the sheet as long as part of it lands on the page; vertically it
      // must fit whole.
      EXPECT_GT(r.x + r.w, 0);
      EXPECT_GE(r.y, 0);
      EXPECT_LE(r.y + r.h, c.layout.page_h);
    }
    const auto lines = all_of<pl::Line>(items);
    EXPECT_EQ(lines.size(), c.trims);
    const auto texts = all_of<pl::Text>(items);
    // Every trim line and every arrow brings one text, so A1 has 2 + 2 = 4: trim labels at 0 and
    // 1, arrows at 2 and 3.
    EXPECT_EQ(texts.size(), c.trims + c.arrows);
  }
  // A1's trim lines reach through the overlap band.
  const auto a1 = all_of<pl::Line>(marks(two, two.tiles[0]));
  const pl::SheetRect a = two.area;
  // The first trim line is the vertical one, hence the label turned by 90 below; the second is
  // horizontal.
  EXPECT_DOUBLE_EQ(a1[0].y1, a.y + a.h + two.overlap);
  EXPECT_DOUBLE_EQ(a1[1].x1, a.x + a.w + two.overlap);
  EXPECT_EQ(a1[0].dash, (std::vector<double>{2, 1.5}));
  const auto labels = all_of<pl::Text>(marks(two, two.tiles[0]));
  EXPECT_EQ(labels[0].text, "\u2702 trim");
  EXPECT_EQ(labels[0].angle, 90);
  EXPECT_EQ(labels[2].text, "\u2192 A2");
  EXPECT_EQ(labels[2].align, 2);
  EXPECT_EQ(labels[3].text, "\u2193 B1");
}

TEST(PrintSheet, TitleBlockLabelsThePage) {
  const pl::Layout two = grid(3, 4.5, 12.7);
  pl::FurnitureContext ctx{"Plan", "Front view · Model", "1:10", true, true, true};
  const auto b2 = all_of<pl::Text>(title_block(two, two.tiles[3], ctx));
  const pl::SheetRect tb = *two.title_block;
  // With marks on, texts sit 1.8 inside the block's edges.
  const double right = tb.x + tb.w - 1.8;
  // Returns the first exact match. A miss records a failure and yields an empty text, so the
  // remaining checks still run.
  auto find = [&](const std::string& text) {
    for (const pl::Text& t : b2)
      if (t.text == text) return t;
    ADD_FAILURE() << text;
    return pl::Text{};
  };
  EXPECT_EQ(find("Plan").x, tb.x + 1.8);
  EXPECT_TRUE(find("Plan").bold);
  EXPECT_EQ(find("B2").size, 4.6);
  EXPECT_EQ(find("B2").x, right);
  EXPECT_EQ(find("ZUV").x, right);
  // The width comes in thousandths of the font size, so a width of 2000 at size 2.2 would give
  // 4.4.
  const double word = pdfwrite::text_width("ZUV", true) / 1000 * 2.2;
  // The page label ends 0.6 left of the bold word, so its x is its right end.
  EXPECT_DOUBLE_EQ(find("Page 4 of 4 · Tile B2 ·").x, right - word - 0.6);
  EXPECT_EQ(find("40 cm").size, 2);
  EXPECT_TRUE(find("1:10").bold);

  // Without marks the texts run flush with the block; one tile says "Page 1 of 1".
  const pl::Layout one = grid(1, 1, 12.7);
  ctx.marks = false;
  const auto single = all_of<pl::Text>(title_block(one, one.tiles[0], ctx));
  EXPECT_EQ(single[0].x, one.title_block->x);
  bool page = false;
  // Text and position must match on the same item.
  for (const pl::Text& t : single)
    page = page || (t.text == "Page 1 of 1" && t.x == one.title_block->x + one.title_block->w);
  EXPECT_TRUE(page);
}

}  // namespace
}  // namespace zuv::zuv_cli::print
