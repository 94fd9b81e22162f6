// Hidden-line drawings of small solids: visible and hidden edges of a box, cylinder silhouettes,
// lines drawn on a face, section cuts, the pair budget, degenerate cameras, the same drawing on
// several threads and the SVG text.
#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <string>

#include <fmt/format.h>

#include <gtest/gtest.h>

#include "hlr/line_drawing.hpp"
#include "hlr/svg.hpp"
#include "support/solids.hpp"
#include "tessellate/tessellate.hpp"

namespace zuv::hlr {
namespace {

using kernel::Point3;
using kernel::Vec3;

tessellate::RenderMesh mesh_of(const kernel::Object& object) {
  auto mesh = tessellate::tessellate(object, tessellate::MaterialLookup{});
  EXPECT_TRUE(mesh.has_value());
  return mesh.value_or(tessellate::RenderMesh{});
}

std::size_t count(const LineDrawing& d, LineClass cls) {
  return static_cast<std::size_t>(
      std::count_if(d.segments.begin(), d.segments.end(), [&](const Segment& s) { return s.cls == cls; }));
}

LineDrawing draw(const tessellate::RenderMesh& mesh, const ViewCamera& cam, const Options& options = {}) {
  auto d = line_drawing({RenderItem{&mesh, kernel::Transform{}, 7}}, cam, options);
  EXPECT_TRUE(d.has_value());
  return d.value_or(LineDrawing{});
}

const Point3 kCentre{0.5, 0.5, 0.5};

TEST(LineDrawing, BoxEdgesVisibleAndHiddenPerView) {
  const auto box = mesh_of(fixtures::make_box());
  struct Case {
    const char* name;
    Point3 eye;
    std::size_t visible, hidden;
  };
  const Case cases[] = {
      {"front", {0.5, -5, 0.5}, 4, 4},  // the back face's edges lie behind the front face's
      {"top", {0.5, 0.5, 6}, 4, 4},
      {"iso", {5, -4, 6}, 9, 3},                    // three back edges meet at the hidden corner
      {"perspective front", {0.5, -5, 0.5}, 4, 8},  // the depth edges converge behind the front face
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const bool persp = std::string_view(c.name).starts_with("perspective");
    const ViewCamera cam{c.eye, kCentre, {0, 0, 1}, persp};
    const LineDrawing plain = draw(box, cam);
    EXPECT_EQ(count(plain, LineClass::Hard), c.visible);
    EXPECT_EQ(count(plain, LineClass::Hidden), 0u);
    Options with_hidden;
    with_hidden.include_hidden = true;
    const LineDrawing all = draw(box, cam, with_hidden);
    EXPECT_EQ(count(all, LineClass::Hard), c.visible);
    EXPECT_EQ(count(all, LineClass::Hidden), c.hidden);
    for (const Segment& s : all.segments) EXPECT_EQ(s.id, 7u);
  }
}

TEST(LineDrawing, FrontViewOfBoxIsItsOutlineInViewPlaneMetres) {
  const auto box = mesh_of(fixtures::make_box());
  const LineDrawing d = draw(box, {{0.5, -5, 0.5}, kCentre, {0, 0, 1}, false});
  ASSERT_TRUE(d.bounds.has_value());
  EXPECT_DOUBLE_EQ(d.bounds->lo_x, -0.5);
  EXPECT_DOUBLE_EQ(d.bounds->hi_y, 0.5);
  for (const Segment& s : d.segments) {
    const double len = std::hypot(s.bx - s.ax, s.by - s.ay);
    EXPECT_NEAR(len, 1.0, 1e-12);  // whole edges, never cut
  }
}

TEST(LineDrawing, CylinderSeamsOnTheOutlineAreSilhouettes) {
  const auto cyl = mesh_of(fixtures::make_cylinder({}));
  ASSERT_FALSE(cyl.soft_edges.empty());
  // Looking along +y: the seams at angle 0 and 180 degrees lie on the outline.
  const ViewCamera cam{{0, -6, 0.5}, {0, 0, 0.5}, {0, 0, 1}, false};
  const LineDrawing plain = draw(cyl, cam);
  EXPECT_EQ(count(plain, LineClass::Silhouette), 2u);
  EXPECT_EQ(count(plain, LineClass::Soft), 0u);
  Options soft;
  soft.include_soft = true;
  const LineDrawing with_soft = draw(cyl, cam, soft);
  EXPECT_EQ(count(with_soft, LineClass::Silhouette), 2u);
  EXPECT_GT(count(with_soft, LineClass::Soft), 0u);
  for (const Segment& s : with_soft.segments) EXPECT_NE(s.cls, LineClass::Hidden);
}

TEST(LineDrawing, LineDrawnOnAFaceIsNotHiddenByIt) {
  auto box = mesh_of(fixtures::make_box());
  box.edges.insert(box.edges.end(), {0.2f, 0.0f, 0.2f, 0.8f, 0.0f, 0.8f});
  const LineDrawing d = draw(box, {{0.5, -5, 0.5}, kCentre, {0, 0, 1}, false});
  EXPECT_EQ(count(d, LineClass::Hard), 5u);
  // The same line on the back face is hidden.
  auto back = mesh_of(fixtures::make_box());
  back.edges.insert(back.edges.end(), {0.2f, 1.0f, 0.2f, 0.8f, 1.0f, 0.8f});
  EXPECT_EQ(count(draw(back, {{0.5, -5, 0.5}, kCentre, {0, 0, 1}, false}), LineClass::Hard), 4u);
}

TEST(LineDrawing, SectionCutsAwayTheNormalSideAndOutlinesTheCut) {
  const auto box = mesh_of(fixtures::make_box());
  Options options;
  options.section = SectionCut{{0.5, 0.5, 0.5}, {1, 0, 0}};
  const LineDrawing front = draw(box, {{0.5, -5, 0.5}, kCentre, {0, 0, 1}, false}, options);
  ASSERT_TRUE(front.bounds.has_value());
  EXPECT_NEAR(front.bounds->hi_x, 0.0, 1e-12);
  EXPECT_NEAR(front.bounds->lo_x, -0.5, 1e-12);
  // From +x the cut face is seen whole: its outline is four section lines, one unit each side.
  const LineDrawing side = draw(box, {{6, 0.5, 0.5}, kCentre, {0, 0, 1}, false}, options);
  double section_length = 0;
  for (const Segment& s : side.segments)
    if (s.cls == LineClass::Section) section_length += std::hypot(s.bx - s.ax, s.by - s.ay);
  EXPECT_NEAR(section_length, 4.0, 1e-9);
  // A plane with everything on its cut side leaves nothing.
  options.section = SectionCut{{-1, 0, 0}, {1, 0, 0}};
  const LineDrawing none = draw(box, {{6, 0.5, 0.5}, kCentre, {0, 0, 1}, false}, options);
  EXPECT_TRUE(none.segments.empty());
  EXPECT_FALSE(none.bounds.has_value());
}

TEST(LineDrawing, PairBudgetRefusesBeforeTesting) {
  const auto box = mesh_of(fixtures::make_box());
  Options options;
  options.pair_budget = 0;
  auto d =
      line_drawing({RenderItem{&box, kernel::Transform{}, 1}}, {{0.5, -5, 0.5}, kCentre, {0, 0, 1}, false}, options);
  ASSERT_FALSE(d.has_value());
  EXPECT_EQ(d.error().kind, HlrError::Kind::TooComplex);
  EXPECT_GT(d.error().pairs, 0u);
  EXPECT_EQ(d.error().budget, 0u);
  EXPECT_EQ(error_name(d.error()), "TooComplex");
  // Lines that meet no occluder never count against the budget.
  tessellate::RenderMesh lines_only;
  lines_only.edges = {0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 1};
  auto free = line_drawing({RenderItem{&lines_only, kernel::Transform{}, 1}},
                           {{0.5, -5, 0.5}, kCentre, {0, 0, 1}, false}, options);
  ASSERT_TRUE(free.has_value());
  EXPECT_EQ(free->segments.size(), 2u);
}

TEST(LineDrawing, DegenerateCamerasAndEmptyInput) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const ViewCamera bad[] = {
      {{1, 1, 1}, {1, 1, 1}, {0, 0, 1}, false},
      {{nan, 0, 0}, {0, 0, 0}, {0, 0, 1}, false},
      {{0, 0, 0}, {std::numeric_limits<double>::infinity(), 0, 0}, {0, 0, 1}, true},
      {{0, 0, 0}, {1e-310, 0, 0}, {0, 0, 1}, false},
  };
  for (const ViewCamera& cam : bad) {
    auto d = line_drawing({}, cam, {});
    ASSERT_FALSE(d.has_value());
    EXPECT_EQ(d.error().kind, HlrError::Kind::DegenerateCamera);
  }
  // Up along the view direction still gives a frame.
  auto straight = line_drawing({}, {{0, 0, 5}, {0, 0, 0}, {0, 0, 1}, false}, {});
  ASSERT_TRUE(straight.has_value());
  EXPECT_TRUE(straight->segments.empty());
  EXPECT_FALSE(straight->bounds.has_value());
}

TEST(LineDrawing, PerspectiveEyeInsideDropsWhatIsBehindIt) {
  const auto box = mesh_of(fixtures::make_box());
  const LineDrawing d = draw(box, {{0.5, 0.5, 0.5}, {0.5, 2, 0.5}, {0, 0, 1}, true}, [] {
    Options o;
    o.include_hidden = true;
    return o;
  }());
  EXPECT_FALSE(d.segments.empty());
  for (const Segment& s : d.segments)
    EXPECT_TRUE(std::isfinite(s.ax) && std::isfinite(s.ay) && std::isfinite(s.bx) && std::isfinite(s.by));
}

/// Overlapping cylinders (about 27,000 triangles) with many hard edges, walls and caps: most lines
/// are partly hidden.
struct Crowd {
  std::vector<tessellate::RenderMesh> meshes;
  std::vector<RenderItem> items;
};

Crowd crowd() {
  Crowd c;
  for (int i = 0; i < 48; ++i) {
    fixtures::CylinderSpec spec;
    spec.segments = 60 + i % 7;
    spec.rows = 2 + i % 4;
    spec.radius = 0.6;
    spec.height = 1.0 + 0.1 * (i % 5);
    spec.centre = {0.9 * (i % 8), 0.9 * (i / 8), 0.05 * (i % 3)};
    c.meshes.push_back(mesh_of(fixtures::make_cylinder(spec)));
  }
  for (std::size_t i = 0; i < c.meshes.size(); ++i) c.items.push_back({&c.meshes[i], kernel::Transform{}, 100 + i});
  return c;
}

bool same_segments(const std::vector<Segment>& a, const std::vector<Segment>& b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const Segment& x, const Segment& y) {
    return x.ax == y.ax && x.ay == y.ay && x.bx == y.bx && x.by == y.by && x.id == y.id && x.cls == y.cls;
  });
}

TEST(LineDrawing, ThreadsGiveTheOneThreadResultAndRefusal) {
  const Crowd c = crowd();
  struct Case {
    ViewCamera camera;
    bool hidden, soft, section;
  };
  const Case cases[] = {
      {{{-6, -8, 7}, {3, 2.5, 0.5}, {0, 0, 1}, false}, true, false, false},
      {{{-4, -6, 5}, {3, 2.5, 0.5}, {0, 0, 1}, true}, false, true, false},
      {{{3, -12, 1}, {3, 2.5, 0.5}, {0, 0, 1}, false}, true, true, true},
  };
  for (const Case& k : cases) {
    Options options;
    options.include_hidden = k.hidden;
    options.include_soft = k.soft;
    if (k.section) options.section = SectionCut{{3, 2.5, 0.7}, {0.3, 0.2, 1}};
    options.threads = 1;
    const auto one = line_drawing(c.items, k.camera, options);
    ASSERT_TRUE(one.has_value());
    ASSERT_GT(one->segments.size(), 2000u);  // many tasks of lines and of occluders
    for (unsigned threads : {2u, 5u}) {
      options.threads = threads;
      const auto many = line_drawing(c.items, k.camera, options);
      ASSERT_TRUE(many.has_value());
      EXPECT_TRUE(same_segments(one->segments, many->segments)) << threads << " threads";
      EXPECT_EQ(many->pairs, one->pairs);
    }
    // A budget passed part-way refuses at the same line, with the same running count, on any
    // number of threads; a budget of exactly the total is met.
    for (std::uint64_t budget : {one->pairs / 3, one->pairs - 1, one->pairs}) {
      options.pair_budget = budget;
      options.threads = 1;
      const auto refused_one = line_drawing(c.items, k.camera, options);
      options.threads = 5;
      const auto refused_many = line_drawing(c.items, k.camera, options);
      ASSERT_EQ(refused_one.has_value(), budget == one->pairs);
      ASSERT_EQ(refused_many.has_value(), budget == one->pairs);
      if (budget == one->pairs) {
        EXPECT_TRUE(same_segments(refused_many->segments, one->segments));
        continue;
      }
      EXPECT_EQ(refused_many.error().pairs, refused_one.error().pairs);
      EXPECT_GT(refused_one.error().pairs, budget);
    }
  }
}

// A triangle with a corner out of range hides nothing and faces no way, wherever it sits in the
// mesh: the drawing is the one of the mesh without it, with and without a section, whose
// occluders are read from the mesh in different ways.
TEST(LineDrawing, MalformedTrianglesAreSkipped) {
  const auto cyl = mesh_of(fixtures::make_cylinder({}));
  tessellate::RenderMesh bad = cyl;
  const auto nv = static_cast<std::uint32_t>(cyl.vertex_count());
  bad.indices.insert(bad.indices.begin(), {0, nv, 1});
  bad.indices.insert(bad.indices.begin() + 3 * 7, {nv + 5, 2, 3});
  bad.indices.insert(bad.indices.end(), {4, 5, 0xffffffffu});
  const ViewCamera cam{{4, -5, 3}, {0, 0, 0.5}, {0, 0, 1}, false};
  std::optional<SectionCut> sections[] = {std::nullopt, SectionCut{{0, 0, 0.6}, {0.3, 0.2, 1}}};
  for (const auto& section : sections) {
    Options options;
    options.include_hidden = options.include_soft = true;
    options.section = section;
    const kernel::Transform move = kernel::Transform::translation({1.5, -2, 0.25});
    const auto clean = line_drawing({RenderItem{&cyl, move, 3}}, cam, options);
    const auto skipped = line_drawing({RenderItem{&bad, move, 3}}, cam, options);
    ASSERT_TRUE(clean.has_value() && skipped.has_value());
    EXPECT_GT(count(*clean, LineClass::Hidden), 0u);
    EXPECT_GT(count(*clean, LineClass::Silhouette), 0u);
    EXPECT_TRUE(same_segments(skipped->segments, clean->segments)) << section.has_value();
    EXPECT_EQ(skipped->pairs, clean->pairs);
  }
}

// Triangles with no area in the view hide nothing: their occluders are dropped, so a box with
// some repeated-corner triangles among its own draws and counts as the box alone, from views that
// see its hidden edges.
TEST(LineDrawing, TrianglesWithoutAreaHideNothing) {
  const auto box = mesh_of(fixtures::make_box());
  tessellate::RenderMesh flat = box;
  flat.indices.insert(flat.indices.begin() + 3, {0, 0, 1});
  flat.indices.insert(flat.indices.end(), {2, 3, 3, 5, 5, 5});
  const ViewCamera views[] = {{{4, -5, 3}, kCentre, {0, 0, 1}, false}, {{-3, 2, -4}, kCentre, {0, 0, 1}, true}};
  Options options;
  options.include_hidden = true;
  for (const ViewCamera& view : views) {
    const auto plain = line_drawing({RenderItem{&box, kernel::Transform{}, 3}}, view, options);
    const auto with_flat = line_drawing({RenderItem{&flat, kernel::Transform{}, 3}}, view, options);
    ASSERT_TRUE(plain.has_value() && with_flat.has_value());
    EXPECT_GT(count(*plain, LineClass::Hidden), 0u);
    EXPECT_TRUE(same_segments(with_flat->segments, plain->segments));
    EXPECT_EQ(with_flat->pairs, plain->pairs);
  }
}

TEST(Svg, NumberFormat) {
  struct Case {
    double v;
    const char* text;
  };
  const Case cases[] = {{12.5, "12.5"}, {100, "100"},      {-0.0004, "0"},   {0.35 * 1.4, "0.49"},
                        {-5, "-5"},     {0.0005, "0.001"}, {1e6, "1000000"}, {-0.0, "0"}};
  for (const Case& c : cases) EXPECT_EQ(svg::fmt(c.v), c.text) << c.v;
}

// The number text is written from exact integer arithmetic where it can be; it must be the
// library's correctly rounded fixed form with three decimals, trimmed, for every double: ties to
// even, carries into the integer part, values that round to zero from either side, the largest
// values the integer path takes and the first it leaves to the library, subnormals and non-finite
// values, and a deterministic sweep of magnitudes and of neighbours of the rounding boundaries.
TEST(Svg, NumberFormatMatchesTheLibrarysFixedForm) {
  const auto reference = [](double v) {
    std::string s = fmt::format("{:.3f}", v);
    if (s.find('.') != std::string::npos) {
      while (s.back() == '0') s.pop_back();
      if (s.back() == '.') s.pop_back();
    }
    return s == "-0" ? std::string("0") : s;
  };
  std::vector<double> values = {0.0,
                                -0.0,
                                std::numeric_limits<double>::denorm_min(),
                                -std::numeric_limits<double>::min(),
                                0x1p-11,
                                std::nextafter(0x1p-11, 1.0),
                                0.0005,
                                -0.0005,
                                0.00049999999999999,
                                0.9995,
                                -999.9995,
                                999.9996,
                                123456.789,
                                0x1p48 + 0.0625,
                                0x1p52,
                                -0x1p52,
                                std::nextafter(0x1p52, 0.0),
                                -std::nextafter(0x1p52, 0.0),
                                0x1p53,
                                1e15 + 0.5,
                                1e300,
                                -1e300,
                                std::numeric_limits<double>::max(),
                                std::numeric_limits<double>::infinity(),
                                -std::numeric_limits<double>::infinity(),
                                std::numeric_limits<double>::quiet_NaN()};
  for (int j = -4001; j <= 4001; ++j) values.push_back(j / 16.0);  // odd sixteenths are exact ties
  std::mt19937_64 random(20261216);
  for (int i = 0; i < 60'000; ++i) {
    const auto q = static_cast<double>(random() % 100'000'000);
    const double boundary = (q + 0.5) / 1000;
    values.insert(values.end(), {boundary, std::nextafter(boundary, 0.0), std::nextafter(boundary, 1e9), -boundary});
    const int exponent = static_cast<int>(random() % 90) - 40;
    values.push_back(std::ldexp(static_cast<double>(random() >> 11) * 0x1p-53, exponent) * (i % 2 == 0 ? 1 : -1));
  }
  std::size_t wrong = 0;
  for (double v : values)
    if (svg::fmt(v) != reference(v) && ++wrong <= 10)
      ADD_FAILURE() << fmt::format("{:.17g}", v) << " gives " << svg::fmt(v) << ", not " << reference(v);
  EXPECT_EQ(wrong, 0u);
}

TEST(Svg, DocumentText) {
  EXPECT_EQ(svg::document(LineDrawing{}, 1),
            "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"10mm\" height=\"10mm\" viewBox=\"-5 -5 10 10\">\n"
            "</svg>\n");
  LineDrawing d;
  d.segments = {
      {0, 0, 2, 0, 1, LineClass::Hidden}, {0, 0, 0, 1, 1, LineClass::Section}, {0, 1, 2, 1, 1, LineClass::Hard}};
  d.bounds = kernel::Aabb2{0, 0, 2, 1};
  EXPECT_EQ(svg::document(d, 0.01),
            "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"30mm\" height=\"20mm\" viewBox=\"-5 -15 30 20\">\n"
            "  <path class=\"hard\" fill=\"none\" stroke=\"#000\" stroke-width=\"0.35\" stroke-linecap=\"round\" "
            "d=\"M0 -10L20 -10\"/>\n"
            "  <path class=\"section\" fill=\"none\" stroke=\"#000\" stroke-width=\"0.49\" stroke-linecap=\"round\" "
            "d=\"M0 0L0 -10\"/>\n"
            "  <path class=\"hidden\" fill=\"none\" stroke=\"#000\" stroke-width=\"0.25\" stroke-linecap=\"round\" "
            "stroke-dasharray=\"1.5 1\" d=\"M0 0L20 0\"/>\n"
            "</svg>\n");
}

// Many segments of every class, in an order that interleaves them, are written by several
// threads in runs: each path must hold its class's segments in drawing order, as one pass gives.
TEST(Svg, LargeDrawingKeepsEachPathInSegmentOrder) {
  LineDrawing d;
  const LineClass classes[] = {LineClass::Hard, LineClass::Silhouette, LineClass::Soft, LineClass::Section,
                               LineClass::Hidden};
  for (int i = 0; i < 40'000; ++i) {
    const double a = i * 0.37, b = -i * 0.0011;
    d.segments.push_back(
        {a, b, a + 1e-4 * (i % 7), b - 2.5, static_cast<std::uint64_t>(i), classes[(i * i + i / 3) % 5]});
  }
  d.bounds = segment_bounds(d.segments);
  const double k = 0.02 * 1000.0;
  std::string expected = "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" +
                         svg::fmt(k * (d.bounds->hi_x - d.bounds->lo_x) + 10) + "mm\" height=\"" +
                         svg::fmt(k * (d.bounds->hi_y - d.bounds->lo_y) + 10) + "mm\" viewBox=\"" +
                         svg::fmt(k * d.bounds->lo_x - 5) + " " + svg::fmt(-5 - k * d.bounds->hi_y) + " " +
                         svg::fmt(k * (d.bounds->hi_x - d.bounds->lo_x) + 10) + " " +
                         svg::fmt(k * (d.bounds->hi_y - d.bounds->lo_y) + 10) + "\">\n";
  const struct {
    LineClass cls;
    const char* attributes;
  } paths[] = {{LineClass::Hard, "stroke-width=\"0.35\" stroke-linecap=\"round\""},
               {LineClass::Silhouette, "stroke-width=\"0.35\" stroke-linecap=\"round\""},
               {LineClass::Section, "stroke-width=\"0.49\" stroke-linecap=\"round\""},
               {LineClass::Soft, "stroke-width=\"0.18\" stroke-linecap=\"round\""},
               {LineClass::Hidden, "stroke-width=\"0.25\" stroke-linecap=\"round\" stroke-dasharray=\"1.5 1\""}};
  for (const auto& path : paths) {
    expected += std::string("  <path class=\"") + std::string(class_name(path.cls)) +
                "\" fill=\"none\" stroke=\"#000\" " + path.attributes + " d=\"";
    for (const Segment& s : d.segments)
      if (s.cls == path.cls)
        expected +=
            "M" + svg::fmt(k * s.ax) + " " + svg::fmt(-s.ay * k) + "L" + svg::fmt(k * s.bx) + " " + svg::fmt(-s.by * k);
    expected += "\"/>\n";
  }
  expected += "</svg>\n";
  EXPECT_EQ(svg::document(d, 0.02), expected);
}

}  // namespace
}  // namespace zuv::hlr
