// STL export of documents, read back by admesh and by hand.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>

#include <sys/wait.h>

#include "kernel/document/document.hpp"
#include "mesh_export/export.hpp"
#include "mesh_export/stl.hpp"
#include "tessellate/solids.hpp"
#include "support/bytes.hpp"

namespace zuv::mesh_export {
namespace {

using tessellate::testing::make_box;
using tessellate::testing::make_cylinder;

using fixtures::f32_at;
using fixtures::u32_at;

struct AdmeshReport {
  int facets = -1, backwards = -1, disconnected = -1;
  double volume = -1;
  std::string raw;
};

/// Writes the bytes to a temporary file and runs admesh on it.
AdmeshReport admesh(const std::vector<std::uint8_t>& bytes) {
  const auto path = std::filesystem::temp_directory_path() /
                    ("zuv_stl_" + std::to_string(::getpid()) + "_" + std::to_string(bytes.size()) + ".stl");
  {
    std::ofstream f(path, std::ios::binary);
    f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }
  AdmeshReport r;
  // admesh takes a binary file whose first records hold no byte above 127 for ASCII and never
  // returns, hence the time limit.
  const std::string cmd = "timeout 20 admesh -e '" + path.string() + "' </dev/null 2>&1";
  if (FILE* p = ::popen(cmd.c_str(), "r")) {
    char buf[512];
    while (std::fgets(buf, sizeof buf, p)) r.raw += buf;
    const int status = ::pclose(p);
    if (WIFEXITED(status) && WEXITSTATUS(status) == 124) ADD_FAILURE() << "admesh timed out after 20 s";
  }
  std::filesystem::remove(path);
  std::smatch m;
  auto grab = [&](const char* re) -> std::optional<std::string> {
    if (std::regex_search(r.raw, m, std::regex(re))) return m[1].str();
    return std::nullopt;
  };
  if (auto s = grab(R"(Number of facets\s*:\s*(\d+))")) r.facets = std::stoi(*s);
  if (auto s = grab(R"(Backwards edges\s*:\s*(\d+))")) r.backwards = std::stoi(*s);
  // Sum of facets with one, two or three disconnected edges.
  int disc = 0;
  bool any = false;
  for (const char* re :
       {R"(Facets with 1 disconnected edge\s*:\s*(\d+))", R"(Facets with 2 disconnected edges\s*:\s*(\d+))",
        R"(Facets with 3 disconnected edges\s*:\s*(\d+))"}) {
    if (auto s = grab(re)) {
      disc += std::stoi(*s);
      any = true;
    }
  }
  if (any) r.disconnected = disc;
  if (auto s = grab(R"(Volume\s*:\s*([-+0-9.eE]+))")) r.volume = std::stod(*s);
  return r;
}

TEST(StlExport, OneMetreCube) {
  kernel::Document doc;
  doc.insert_object_record(make_box({0, 0, 0}, {1, 1, 1}));
  auto bytes = export_document(doc, "stl", 0);
  ASSERT_TRUE(bytes) << bytes.error().message();
  ASSERT_EQ(bytes->size(), 684u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes->data())), "Zuv 1.0.0 binary STL, millimeters");
  EXPECT_TRUE(std::all_of(bytes->begin() + 33, bytes->begin() + 80, [](std::uint8_t b) { return b == 0; }));
  EXPECT_EQ(u32_at(*bytes, 80), 12u);
  for (std::size_t t = 0; t < 12; ++t) {
    const std::size_t rec = 84 + t * 50;
    for (int c = 0; c < 9; ++c) {
      const float v = f32_at(*bytes, rec + 12 + static_cast<std::size_t>(c) * 4);
      EXPECT_TRUE(v == 0.0f || v == 1000.0f) << v;
    }
    float nn = 0;
    for (int c = 0; c < 3; ++c)
      nn +=
          f32_at(*bytes, rec + static_cast<std::size_t>(c) * 4) * f32_at(*bytes, rec + static_cast<std::size_t>(c) * 4);
    EXPECT_NEAR(nn, 1.0f, 1e-6f);
    EXPECT_EQ((*bytes)[rec + 48], 0);
    EXPECT_EQ((*bytes)[rec + 49], 0);
  }
  const AdmeshReport r = admesh(*bytes);
  EXPECT_EQ(r.facets, 12) << r.raw;
  EXPECT_EQ(r.backwards, 0) << r.raw;
  EXPECT_EQ(r.disconnected, 0) << r.raw;
  EXPECT_NEAR(r.volume, 1e9, 1e3) << r.raw;
}

TEST(StlExport, CylinderRefacetedStaysClosedForAdmesh) {
  kernel::Document doc;
  doc.insert_object_record(make_cylinder({.segments = 24, .radius = 0.5, .height = 1.0}));
  auto bytes = export_document(doc, "stl", 64);
  ASSERT_TRUE(bytes) << bytes.error().message();
  const std::uint32_t n = u32_at(*bytes, 80);
  EXPECT_EQ(n, 64u * 2 + 2 * 62);
  EXPECT_EQ(bytes->size(), 84u + 50u * n);
  const AdmeshReport r = admesh(*bytes);
  EXPECT_EQ(r.backwards, 0) << r.raw;
  EXPECT_EQ(r.disconnected, 0) << r.raw;
  const double expect = 0.5 * 64 * 500.0 * 500.0 * std::sin(2 * std::numbers::pi / 64) * 1000.0;
  EXPECT_NEAR(r.volume, expect, expect * 1e-5) << r.raw;
}

// Fine circles of one micrometre to one millimetre, extruded 0.01: every facet of the caps
// reaches the file (the caps once came out with holes), and admesh finds the mesh closed.
TEST(StlExport, SmallFineCylindersAreClosedForAdmesh) {
  struct Case {
    double radius;
    int segments;
  };
  const Case cases[] = {{1e-6, 256}, {1e-6, 1024}, {1e-5, 1024}, {1e-4, 256}, {1e-3, 1024}};
  for (const Case& c : cases) {
    kernel::Document doc;
    doc.insert_object_record(make_cylinder({.segments = c.segments, .radius = c.radius, .height = 0.01}));
    auto bytes = export_document(doc, "stl", 0);
    ASSERT_TRUE(bytes) << bytes.error().message();
    const auto facets = 4 * static_cast<std::uint32_t>(c.segments) - 4;
    EXPECT_EQ(u32_at(*bytes, 80), facets) << c.radius << " " << c.segments;
    const AdmeshReport r = admesh(*bytes);
    EXPECT_EQ(r.facets, static_cast<int>(facets)) << r.raw;
    EXPECT_EQ(r.backwards, 0) << r.raw;
    EXPECT_EQ(r.disconnected, 0) << r.raw;
  }
}

TEST(StlExport, Refusals) {
  kernel::Document empty;
  for (const char* name : {"GLB", "Stl", "obj", ""}) {
    auto r = export_document(empty, name, 0);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().refusal_code(), "host_capability_missing");
    EXPECT_EQ(r.error().explanation(), std::string("Unrecognized export format \"") + name + "\".");
  }
  auto none = export_document(empty, "stl", 0);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().refusal_code(), "nothing_to_export");
  EXPECT_EQ(none.error().explanation(),
            "This document has no watertight solids to export. Check the Object Info panel for open "
            "(non-watertight) objects.");

  // Only an open surface: nothing to export either.
  kernel::Document open_only;
  std::vector<kernel::Point3> pts{{0, 0, 0}, {1, 0, 0}, {1, 1, 0}};
  auto tri = kernel::Object::from_polygons_impl(pts, std::vector<kernel::IndexRing>{{0, 1, 2}}, {}, {}, {}, {}, 1e-9);
  ASSERT_TRUE(tri);
  open_only.insert_object_record(std::move(*tri));
  auto r = export_document(open_only, "stl", 0);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is<ExportError::NoSolids>());
}

TEST(StlExport, WriterDropsOnlyTrianglesThatCollapse) {
  // One real triangle, one whose corners coincide once written as 32-bit floats (1000 mm and
  // 1000 mm + 1e-6 mm are the same float), one with its three corners on a line and one needle
  // that only the rounding flattens (its middle corner 1e-12 m off the line).
  const std::vector<double> tris{0, 0, 0, 1,        0,         0, 0, 1,        0,  //
                                 1, 1, 0, 1 + 1e-9, 1,         0, 1, 1 + 1e-9, 0,  //
                                 0, 0, 0, 1,        1,         1, 2, 2,        2,  //
                                 0, 1, 0, 1,        1 + 1e-12, 0, 2, 1,        0};
  auto bytes = write_stl(tris);
  ASSERT_EQ(bytes.size(), 84u + 3 * 50u);
  EXPECT_EQ(u32_at(bytes, 80), 3u);
  EXPECT_EQ(f32_at(bytes, 84 + 8), 1.0f);  // normal +z
  // The line and the needle keep their corners (their neighbours meet them edge to edge) and get
  // the zero normal a reader computes from them.
  for (std::size_t rec : {84u + 50u, 84u + 100u}) {
    for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(f32_at(bytes, rec + 4 * i), 0.0f) << rec;
  }
  EXPECT_EQ(f32_at(bytes, 84 + 100 + 12 + 12), 1000.0f);
  EXPECT_EQ(f32_at(bytes, 84 + 100 + 12 + 24), 2000.0f);
  // A tiny but well-formed triangle (a facet of a micrometre part) is kept; one with a
  // coordinate that is not a number is not.
  EXPECT_EQ(u32_at(write_stl(std::vector<double>{0, 0, 0, 1e-9, 0, 0, 0, 1e-9, 0}), 80), 1u);
  EXPECT_EQ(u32_at(write_stl(std::vector<double>{0, 0, 0, NAN, 0, 0, 0, 1, 0}), 80), 0u);
  EXPECT_EQ(write_stl(std::vector<double>{}).size(), 84u);
}

// The writer hands its sink the file in pieces no larger than its chunk, the count last: the
// pieces joined hold every kept triangle once, in order, whatever piece it fell in.
TEST(StlExport, WriterStreamsBoundedPieces) {
  struct Recording final : ByteSink {
    std::vector<std::uint8_t> bytes;
    std::size_t pieces = 0, largest = 0;
    void append(std::span<const std::uint8_t> b) override {
      ++pieces;
      largest = std::max(largest, b.size());
      bytes.insert(bytes.end(), b.begin(), b.end());
    }
    void overwrite(std::size_t offset, std::span<const std::uint8_t> b) override {
      ASSERT_LE(offset + b.size(), bytes.size());
      std::copy(b.begin(), b.end(), bytes.begin() + static_cast<std::ptrdiff_t>(offset));
    }
  };
  Recording sink;
  StlWriter writer(sink);
  const std::size_t n = 3 * StlWriter::kStlChunkBytes / 50 + 7;
  std::size_t dropped = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const double x = static_cast<double>(i) * 1e-3;
    // Every tenth triangle collapses and is dropped.
    const double far = i % 10 == 9 ? 0.0 : 1e-3;
    dropped += i % 10 == 9;
    const double t[9] = {x, 0, 0, x + far, 0, 0, x, 1e-3, 0};
    writer.add(std::span<const double, 9>(t));
  }
  std::move(writer).finish();
  const std::size_t kept = n - dropped;
  EXPECT_GE(sink.pieces, 3u);
  EXPECT_LE(sink.largest, StlWriter::kStlChunkBytes);
  ASSERT_EQ(sink.bytes.size(), 84u + 50u * kept);
  EXPECT_EQ(u32_at(sink.bytes, 80), kept);
  for (std::size_t i = 0, k = 0; i < n; ++i) {
    if (i % 10 == 9) continue;
    const std::size_t at = 84 + 50 * k++;
    EXPECT_EQ(f32_at(sink.bytes, at + 12), static_cast<float>(static_cast<double>(i))) << i;
    EXPECT_EQ(f32_at(sink.bytes, at + 8), 1.0f) << i;  // the normal's z
  }
}

}  // namespace
}  // namespace zuv::mesh_export
