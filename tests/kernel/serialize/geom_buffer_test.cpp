// Geometry buffer: canonical writer, round trips, and every reader check with its exact offset.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>

#include "kernel/geom/transform.hpp"
#include "kernel/serialize/geom_buffer.hpp"
#include "support/solids.hpp"

namespace zuv::kernel {
namespace {

using Bytes = std::vector<std::uint8_t>;
constexpr double kInf = std::numeric_limits<double>::infinity();
const double kNaN = std::nan("");

// The ring's winding decides which side the normal points to, and holed_block picks its attributes
// by that normal. The ring must span a plane, since value() is taken without a check.
Plane plane_of(const std::vector<Point3>& pts, const IndexRing& ring) {
  std::vector<Point3> r;
  for (std::size_t i : ring) r.push_back(pts[i]);
  return Plane::from_polygon(r).value();
}

/// Sets circle claim / soft flag on the edge running between two vertex positions.
void mark_edge(Object& o, const Point3& a, const Point3& b, std::optional<CurveGeom> curve, bool soft) {
  for (auto [ek, e] : o.edges) {
    const auto ends = o.edge_endpoints(ek).value();
    // Endpoints are compared exactly, which works because callers pass the same literals the
    // vertices were built from. Both directions are tried, as the order of an edge's ends may
    // change with the input order of the faces.
    if ((ends.first == a && ends.second == b) || (ends.first == b && ends.second == a)) {
      if (curve) e.curve = curve;
      // Or-ing keeps a soft flag set earlier, so a call that only adds a curve cannot clear it.
      e.soft = e.soft || soft;
      return;
    }
  }
  // FAIL returns from the function it stands in and so needs a void one. The caller carries on
  // with an unmarked solid, but the test is already recorded as failed.
  FAIL() << "no such edge";
}

/// A 4x4x1 block with a 2x2 square hole through it: ten faces, two of them with a hole.
/// `shuffle` permutes the input order of faces, ring starts and vertex indices.
Object holed_block(unsigned shuffle, MaterialId mat_a, MaterialId mat_b) {
  // Indices come out in blocks of four: 0 to 3 are the outer corners at z = 0, 4 to 7 the outer
  // corners at z = 1, 8 to 11 the hole corners at z = 0 and 12 to 15 those at z = 1. The face
  // table below relies on this order.
  std::vector<Point3> pts;
  for (double z : {0.0, 1.0})
    for (auto [x, y] : {std::pair{-2.0, -2.0}, {2.0, -2.0}, {2.0, 2.0}, {-2.0, 2.0}}) pts.push_back({x, y, z});
  for (double z : {0.0, 1.0})
    for (auto [x, y] : {std::pair{-1.0, -1.0}, {1.0, -1.0}, {1.0, 1.0}, {-1.0, 1.0}}) pts.push_back({x, y, z});
  struct F {
    IndexRing outer;
    std::vector<IndexRing> holes;
  };
  // Each edge is walked once in each direction, which is what closes the solid. The top ring runs
  // 4 to 5 while the front wall {0, 1, 5, 4} runs 5 to 4, and the top's hole runs 12 to 15 while
  // the wall {11, 15, 12, 8} runs 15 to 12. Hole rings therefore wind against their outer ring.
  std::vector<F> fs = {
      {{4, 5, 6, 7}, {{12, 15, 14, 13}}},
      {{0, 3, 2, 1}, {{8, 9, 10, 11}}},
      {{0, 1, 5, 4}, {}},
      {{1, 2, 6, 5}, {}},
      {{2, 3, 7, 6}, {}},
      {{3, 0, 4, 7}, {}},
      {{8, 12, 13, 9}, {}},
      {{9, 13, 14, 10}, {}},
      {{10, 14, 15, 11}, {}},
      {{11, 15, 12, 8}, {}},
  };
  // Seeding with the shuffle number makes a failing number repeatable. Number 0 skips the
  // shuffling and gives the reference order.
  std::mt19937 rng(shuffle);
  std::vector<std::size_t> perm(pts.size());
  for (std::size_t i = 0; i < perm.size(); ++i) perm[i] = i;
  if (shuffle != 0) {
    std::shuffle(perm.begin(), perm.end(), rng);
    std::shuffle(fs.begin(), fs.end(), rng);
    for (F& f : fs) {
      // Rotating moves the start of a ring but keeps its direction. Reversing it would turn the
      // normal round and break the pairing of edges.
      std::rotate(f.outer.begin(), f.outer.begin() + static_cast<long>(rng() % f.outer.size()), f.outer.end());
      for (auto& h : f.holes) std::rotate(h.begin(), h.begin() + static_cast<long>(rng() % h.size()), h.end());
    }
  }
  std::vector<Point3> placed(pts.size());
  // perm maps an old index to its new one, and points and rings must both go through it. With
  // perm[4] = 9, the point (-2, -2, 1) is stored at slot 9 and remap turns each 4 in a ring into
  // 9.
  for (std::size_t i = 0; i < pts.size(); ++i) placed[perm[i]] = pts[i];
  auto remap = [&](IndexRing r) {
    for (auto& i : r) i = perm[i];
    return r;
  };
  std::vector<FaceInput> in;
  for (const F& f : fs) {
    FaceInput fi;
    fi.outer = remap(f.outer);
    for (const auto& h : f.holes) fi.holes.push_back(remap(h));
    fi.plane = plane_of(placed, fi.outer);
    // Attributes follow the geometry, not the input order.
    const Point3 first = pts[f.outer[0]];
    // Only the top face has an upward normal, so mat_a lands on one face.
    if (fi.plane.normal.z > 0.5) fi.material = mat_a;
    // The normal alone is not enough: the hole wall at y = 1 also faces -y, out of the material
    // and into the hole. Testing the ring's first corner for y = -2 leaves just the outer front
    // wall.
    if (fi.plane.normal.y < -0.5 && first.y == -2.0) {
      fi.material = mat_b;
      fi.uv_frame = UvFrame{{1, 0, 0}, {0, 0, 1}, 0.25, -0.5};
      // The claimed cylinder has to fit the face's corners. Those lie at x = ±2, y = -2, so their
      // distance from the z axis is sqrt(4 + 4) = sqrt(8).
      fi.surface = SurfaceRef{{0, 0, 0}, {0, 0, 1}, std::sqrt(8.0)};
    }
    in.push_back(std::move(fi));
  }
  Object o = Object::from_faces_with_holes(placed, in);
  // Edges exist only once the solid is built, so they are marked here by position. Both ends of
  // this one lie sqrt(8) from the origin, matching the circle claim. The next two calls soften a
  // rim edge and an upright edge of the hole.
  mark_edge(o, {-2, -2, 0}, {2, -2, 0}, CurveGeom{{0, 0, 0}, std::sqrt(8.0)}, false);
  mark_edge(o, {-1, -1, 1}, {1, -1, 1}, std::nullopt, true);
  mark_edge(o, {1, 1, 0}, {1, 1, 1}, std::nullopt, true);
  o.material = mat_b;
  return o;
}

// The two members are inverses of each other: the writer turns ids into numbers through index, and
// the reader turns numbers back through ids. If they disagree, a round trip swaps materials.
struct Mats {
  std::vector<MaterialId> ids{MaterialId{1, 1}, MaterialId{2, 1}};
  std::map<MaterialId, std::uint32_t> index{{MaterialId{1, 1}, 0}, {MaterialId{2, 1}, 1}};
};

TEST(GeomBuffer, HoledBlockRoundTripsAndIsCanonical) {
  Mats m;
  const Object a = holed_block(0, m.ids[0], m.ids[1]);
  ASSERT_TRUE(a.validate()) << a.validate().error().message();
  const Bytes bytes = encode_object(a, m.index);
  // Every shuffle describes the same solid, so the bytes must equal those of the unshuffled block.
  // This is what shows that the writer orders vertices, faces and ring starts by itself.
  for (unsigned s = 1; s <= 12; ++s) {
    const Object b = holed_block(s, m.ids[0], m.ids[1]);
    ASSERT_TRUE(b.validate());
    EXPECT_EQ(encode_object(b, m.index), bytes) << "shuffle " << s;
  }
  auto back = decode_object(bytes, m.ids);
  ASSERT_TRUE(back) << back.error().message();
  EXPECT_EQ(encode_object(*back, m.index), bytes);
  EXPECT_EQ(back->vertices.size(), 16u);
  EXPECT_EQ(back->faces.size(), 10u);
  EXPECT_EQ(back->watertight, WatertightState::Watertight);
  EXPECT_EQ(back->material, m.ids[1]);
  EXPECT_EQ(back->tolerance, 1e-9);
  std::size_t holes = 0, surfaces = 0, uvs = 0, with_a = 0, with_b = 0;
  for (const auto& [fk, f] : back->faces) {
    holes += f.holes().size();
    surfaces += f.surface().has_value();
    uvs += f.uv_frame().has_value();
    with_a += f.material == m.ids[0];
    with_b += f.material == m.ids[1];
  }
  EXPECT_EQ(holes, 2u);
  EXPECT_EQ(surfaces, 1u);
  EXPECT_EQ(uvs, 1u);
  EXPECT_EQ(with_a, 1u);
  // The object's own material is also ids[1], so a count of one shows that reading does not copy
  // it onto faces stored without a material.
  EXPECT_EQ(with_b, 1u);
  std::size_t soft = 0, curves = 0;
  for (const auto& [ek, e] : back->edges) {
    soft += e.soft;
    curves += e.curve.has_value();
  }
  EXPECT_EQ(soft, 2u);
  EXPECT_EQ(curves, 1u);
}

// --- hand-made buffers --------------------------------------------------------------------

struct Buf {
  // Each appender returns the buffer itself so that fields can be chained in file order. Nothing
  // is checked, which lets the tests write counts and indices that do not fit.
  Bytes b;
  Buf& u8(std::uint8_t v) {
    b.push_back(v);
    return *this;
  }
  Buf& u32(std::uint32_t v) {
    // The low byte goes first whatever the host's byte order: 0x01020304 becomes 04 03 02 01.
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    return *this;
  }
  Buf& f64(double v) {
    // Taking the bit pattern carries NaN and infinity into the buffer unchanged, which the bad
    // radius and centre cases need.
    const auto bits = std::bit_cast<std::uint64_t>(v);
    for (int i = 0; i < 8; ++i) b.push_back(static_cast<std::uint8_t>(bits >> (8 * i)));
    return *this;
  }
  Buf& pt(Point3 p) { return f64(p.x).f64(p.y).f64(p.z); }
  Buf& header(std::uint32_t version, std::uint8_t wt = 0, std::int32_t base = -1, std::uint8_t imported = 0) {
    // Magic is at byte 0, version at 4, the watertight byte at 8 and the base material at 9, where
    // -1 is stored as 0xFFFFFFFF for none. The imported flag at 13 exists from version 3 on, so
    // the header takes 13 bytes before that and 14 after.
    b.insert(b.end(), {'Z', 'U', 'V', 'G'});
    u32(version).u8(wt).u32(static_cast<std::uint32_t>(base));
    if (version >= 3) u8(imported);
    return *this;
  }
  /// Three points on the unit cylinder about z; offsets: vertex table at 18 (v3+), faces from 94.
  /// Listed in canonical order, so that the writer gives back the same bytes.
  Buf& triangle_points() { return u32(3).pt({0, 1, 0}).pt({0, 1, 1}).pt({1, 0, 0}); }
};

/// The 122-byte version-6 triangle of the documentation, with optional overrides.
Bytes triangle(std::int32_t face_mat = -1) {
  Buf b;
  b.header(6).triangle_points().u32(1);
  // The face starts at 94 with its material, then come the uv flag at 98, surface flag at 99,
  // outer count at 100, indices at 104, 108 and 112, hole count at 116, soft flag at 120 and curve
  // flag at 121. The corruption table patches these offsets, so a change here moves its expected
  // messages.
  b.u32(static_cast<std::uint32_t>(face_mat)).u8(0).u8(0).u32(3).u32(0).u32(1).u32(2).u32(0).u8(0).u8(0);
  return b.b;
}

TEST(GeomBuffer, TriangleIs122BytesAndRoundTrips) {
  const Bytes t = triangle();
  ASSERT_EQ(t.size(), 122u);
  auto o = decode_object(t, {});
  ASSERT_TRUE(o) << o.error().message();
  // A lone triangle leaves its three edges with one face each, so it must be stored and read as
  // open.
  EXPECT_EQ(o->watertight, WatertightState::Open);
  EXPECT_EQ(encode_object(*o, {}), t);
  Bytes longer = t;
  longer.insert(longer.end(), {1, 2, 3});
  EXPECT_TRUE(decode_object(longer, {})) << "bytes after the last face are ignored";
}

TEST(GeomBuffer, OlderVersionsRead) {
  // Each version from 2 to 6 adds one byte to this triangle, so it grows from 117 bytes in version
  // 1 to 122 in version 6. Version 3's byte is in the header and the others are in the face
  // record.
  for (std::uint32_t v = 1; v <= 6; ++v) {
    Buf b;
    b.header(v).triangle_points().u32(1).u32(0xFFFFFFFFu);
    if (v >= 2) b.u8(0);
    if (v >= 4) b.u8(0);
    b.u32(3).u32(0).u32(1).u32(2).u32(0);
    if (v >= 6) b.u8(0);
    if (v >= 5) b.u8(0);
    auto o = decode_object(b.b, {});
    ASSERT_TRUE(o) << "version " << v << ": " << o.error().message();
    // Writing back always yields version 6, with the flags that the older layout lacked filled in
    // as zero.
    EXPECT_EQ(encode_object(*o, {}), triangle()) << v;
  }
}

TEST(GeomBuffer, ToleranceFollowsImportedFlag) {
  Bytes t = triangle();
  // Byte 13 is the imported flag. The buffer holds no tolerance value, and the reader picks 0.001
  // when the flag is set and 1e-9 when it is not.
  t[13] = 1;
  auto o = decode_object(t, {});
  ASSERT_TRUE(o);
  EXPECT_EQ(o->tolerance, 0.001);
  Object half = *o;
  // A tolerance of 0.5 survives only as the flag, so it comes back as 0.001.
  half.tolerance = 0.5;
  EXPECT_EQ(encode_object(half, {})[13], 1);
  EXPECT_EQ(decode_object(encode_object(half, {}), {})->tolerance, 0.001);
}

/// Triangle with a surface claim and per-edge records; each field overridable for the table.
Bytes triangle_with(Point3 s_origin, Vec3 axis, double s_radius, std::uint8_t soft_flag, std::vector<std::uint8_t> soft,
                    std::uint8_t curve_flag, Point3 c_center, double c_radius) {
  Buf b;
  b.header(6).triangle_points().u32(1).u32(0xFFFFFFFFu).u8(0);
  // Origin, axis and radius take 24 + 24 + 8 = 56 bytes, which moves the outer count from 100 to
  // 156 and everything after it by the same amount.
  b.u8(1).pt(s_origin).pt({axis.x, axis.y, axis.z}).f64(s_radius);  // surface at 99, origin 100, axis 124, radius 148
  b.u32(3).u32(0).u32(1).u32(2).u32(0);                             // outer count at 156, hole count at 172
  b.u8(soft_flag);                                                  // 176
  // The list must hold three bytes when soft_flag is 1 and none when it is 0. Otherwise the reader
  // takes the following fields from the wrong place. With no soft bytes, the curve flag stands at
  // 177.
  for (auto s : soft) b.u8(s);                                      // 177..179
  b.u8(curve_flag);                                                 // 180 when soft bytes present
  if (curve_flag == 1) {
    // Only the third ring edge, (1,0,0) -> (0,1,0), lies on the unit circle about the origin.
    b.u8(0).u8(0);                       // tags 181, 182
    b.u8(1).pt(c_center).f64(c_radius);  // tag 183, center 184, radius 208
  }
  return b.b;
}

TEST(GeomBuffer, ClaimsAndSoftFlagsRead) {
  const Bytes ok = triangle_with({0, 0, 0}, {0, 0, 1}, 1.0, 1, {0, 0, 0}, 1, {0, 0, 0}, 1.0);
  auto o = decode_object(ok, {});
  ASSERT_TRUE(o) << o.error().message();
  std::size_t soft = 0, curves = 0;
  for (const auto& [ek, e] : o->edges) {
    soft += e.soft;
    curves += e.curve.has_value();
  }
  EXPECT_EQ(soft, 0u);
  EXPECT_EQ(curves, 1u);
  // All-zero soft bytes are written back as no soft flags at all.
  Bytes canonical = ok;
  // Bytes 177 to 179 are the three soft bytes. They are removed before the flag at 176 is cleared,
  // which leaves the curve flag directly behind it, as the writer puts it.
  canonical.erase(canonical.begin() + 177, canonical.begin() + 180);
  canonical[176] = 0;
  EXPECT_EQ(encode_object(*o, {}), canonical);
  // An axis of length exactly 1 + 1e-9 passes the unit test (then validation judges the claim).
  auto near_unit = decode_object(triangle_with({0, 0, 0}, {0, 0, 1 + 1e-9}, 1.0, 0, {}, 0, {}, 0), {});
  // Either outcome is accepted here; the one thing ruled out is a complaint about the axis length.
  if (!near_unit) {
    EXPECT_NE(near_unit.error().reason, "surface axis is not a unit vector");
  }
}

// materials is the number of ids handed to the reader, which sets the upper limit for material
// numbers in the buffer.
struct CorruptCase {
  const char* what;
  Bytes bytes;
  std::size_t materials;
  std::string message;
};

// Overwrites bytes in place and never lengthens the buffer, so the patch must fit between at and
// the end. The buffer is taken by value, which leaves the caller's copy intact for the next case.
Bytes with(Bytes b, std::size_t at, std::initializer_list<std::uint8_t> patch) {
  std::copy(patch.begin(), patch.end(), b.begin() + static_cast<long>(at));
  return b;
}
Bytes prefix(const Bytes& b, std::size_t n) { return Bytes(b.begin(), b.begin() + static_cast<long>(n)); }

TEST(GeomBuffer, CorruptBuffersGiveExactMessages) {
  const Bytes t = triangle();
  Buf v7;
  // The buffer ends right after the version, so the expected message holds only if the version is
  // judged before more of the header is read.
  v7.b = {'Z', 'U', 'V', 'G', 7, 0, 0, 0};
  Buf v2;
  v2.header(2);
  Buf collinear;
  // The three points lie on the x axis. The layout matches the plain triangle, so the error falls
  // at 116, just after the last outer index and before the hole count is read.
  collinear.header(6).u32(3).pt({0, 0, 0}).pt({1, 0, 0}).pt({2, 0, 0}).u32(1).u32(0xFFFFFFFFu).u8(0).u8(0);
  collinear.u32(3).u32(0).u32(1).u32(2).u32(0).u8(0).u8(0);
  Buf hole2;
  // The hole's vertex count of 2 is at byte 120 and the buffer ends after it, so the count must be
  // refused before any index is read.
  hole2.header(6).triangle_points().u32(1).u32(0xFFFFFFFFu).u8(0).u8(0).u32(3).u32(0).u32(1).u32(2).u32(1).u32(2);
  Buf hole_idx;
  hole_idx.header(6).triangle_points().u32(1).u32(0xFFFFFFFFu).u8(0).u8(0).u32(3).u32(0).u32(1).u32(2).u32(1).u32(3);
  // Hole indices begin at 124, which puts the 9 at 132. There are just three vertices, so 2 is the
  // highest valid index.
  hole_idx.u32(0).u32(1).u32(9);
  // The count promises over four billion vertices and no bytes follow. The reader must answer with
  // truncation and not try to make room for them first; the ring and face counts below ask the
  // same of it.
  Buf huge_count;
  huge_count.header(6).u32(0xFFFFFFFFu);
  Buf huge_ring;
  huge_ring.header(6).triangle_points().u32(0xFFFFFFFFu).u32(0xFFFFFFFFu).u8(0).u8(0).u32(0xFFFFFFF0u).u32(0);

  const std::string c = "geometry buffer corrupt at byte ";
  const std::string trunc = "geometry buffer is truncated";
  // Expected offsets name the start of the offending field, not the place where reading stopped.
  // The watertight mismatch shows the difference: it can be known only after the topology is
  // rebuilt, yet it is reported at byte 8. In the base 1 of 1 case a single material makes 0 the
  // only valid number.
  const CorruptCase cases[] = {
      {"3 bytes", {'Z', 'U', 'V'}, 0, trunc},
      {"empty", {}, 0, trunc},
      {"bad magic", {'Z', 'U', 'V', 'X'}, 0, c + "0: bad magic (not ZUVG)"},
      {"magic only", {'Z', 'U', 'V', 'G'}, 0, trunc},
      {"version 0", with(t, 4, {0}), 0, "geometry buffer version 0 is not supported (this build reads 6)"},
      {"version 7 then end", v7.b, 0, "geometry buffer version 7 is not supported (this build reads 6)"},
      {"v6, 9 bytes", prefix(t, 9), 0, trunc},
      {"v6, 13 bytes", prefix(t, 13), 0, trunc},
      {"v6, 14 bytes", prefix(t, 14), 0, trunc},
      {"v2, 13 bytes", v2.b, 0, trunc},
      {"watertight 2", with(t, 8, {2}), 0, c + "8: watertight byte must be 0 or 1"},
      {"base -2", with(t, 9, {0xFE, 0xFF, 0xFF, 0xFF}), 0, c + "9: base material id out of range"},
      {"base 1 of 1", with(t, 9, {1, 0, 0, 0}), 1, c + "9: base material id out of range"},
      {"imported 2", with(t, 13, {2}), 0, c + "13: imported flag must be 0 or 1"},
      {"face material", with(t, 94, {0, 0, 0, 0}), 0, c + "94: face material id out of range"},
      {"uv flag", with(t, 98, {2}), 0, c + "98: uv_frame flag must be 0 or 1"},
      {"surface flag", with(t, 99, {7}), 0, c + "99: surface flag must be 0 or 1"},
      {"outer count 2", with(t, 100, {2}), 0, c + "100: outer_count < 3 (degenerate face)"},
      {"first index", with(t, 104, {3}), 0, c + "104: vertex index out of range"},
      {"third index", with(t, 112, {0xFF}), 0, c + "112: vertex index out of range"},
      {"collinear", collinear.b, 0, c + "116: outer loop vertices do not span a plane"},
      {"hole count 2", hole2.b, 0, c + "120: hole_vertex_count < 3 (degenerate hole)"},
      {"hole index", hole_idx.b, 0, c + "132: hole vertex index out of range"},
      {"soft flag", with(t, 120, {2}), 0, c + "120: soft-edges flag must be 0 or 1"},
      {"curve flag", with(t, 121, {2}), 0, c + "121: edge-curves flag must be 0 or 1"},
      {"soft byte", triangle_with({0, 0, 0}, {0, 0, 1}, 1, 1, {0, 2, 0}, 0, {}, 0), 0,
       c + "178: soft edge flag must be 0 or 1"},
      {"axis length 2", triangle_with({0, 0, 0}, {0, 0, 2}, 1, 0, {}, 0, {}, 0), 0,
       c + "124: surface axis is not a unit vector"},
      {"axis NaN", triangle_with({0, 0, 0}, {0, 0, kNaN}, 1, 0, {}, 0, {}, 0), 0,
       c + "124: surface axis is not a unit vector"},
      {"surface radius 1e-9", triangle_with({0, 0, 0}, {0, 0, 1}, 1e-9, 0, {}, 0, {}, 0), 0,
       c + "148: surface radius must be finite and positive"},
      {"surface radius inf", triangle_with({0, 0, 0}, {0, 0, 1}, kInf, 0, {}, 0, {}, 0), 0,
       c + "148: surface radius must be finite and positive"},
      {"surface origin NaN", triangle_with({kNaN, 0, 0}, {0, 0, 1}, 1, 0, {}, 0, {}, 0), 0,
       c + "100: surface axis point must be finite"},
      {"curve radius inf", triangle_with({0, 0, 0}, {0, 0, 1}, 1, 1, {0, 0, 0}, 1, {0, 0, 0}, kInf), 0,
       c + "208: edge curve radius must be finite and positive"},
      {"curve radius NaN", triangle_with({0, 0, 0}, {0, 0, 1}, 1, 1, {0, 0, 0}, 1, {0, 0, 0}, kNaN), 0,
       c + "208: edge curve radius must be finite and positive"},
      {"curve center inf", triangle_with({0, 0, 0}, {0, 0, 1}, 1, 1, {0, 0, 0}, 1, {0, kInf, 0}, 1), 0,
       c + "184: edge curve center must be finite"},
      {"curve tag 3", with(triangle_with({0, 0, 0}, {0, 0, 1}, 1, 1, {0, 0, 0}, 1, {0, 0, 0}, 1), 181, {3}), 0,
       c + "181: edge curve flag must be 0 or 1"},
      {"watertight disagrees", with(t, 8, {1}), 0, c + "8: watertight byte disagrees with rebuilt topology"},
      {"vertex count beyond the end", huge_count.b, 0, trunc},
      {"ring count beyond the end", huge_ring.b, 0, trunc},
      {"face count beyond the end", with(t, 90, {0xFF, 0xFF, 0xFF, 0xFF}), 0, trunc},
  };
  for (const CorruptCase& k : cases) {
    // Repeating one id is enough, since these cases depend on how many materials there are and not
    // on which.
    std::vector<MaterialId> mats(k.materials, MaterialId{1, 1});
    auto r = decode_object(k.bytes, mats);
    ASSERT_FALSE(r) << k.what;
    EXPECT_EQ(r.error().message(), k.message) << k.what;
  }
}

TEST(GeomBuffer, SharedEdgeClaimsAndSoftFlags) {
  // Two triangles sharing the edge between vertices 0 and 1, each side with its own record.
  auto two = [](double r_first, double r_second, std::uint8_t soft_first) {
    Buf b;
    // The triangles run along the shared edge in opposite directions, 0 to 1 and 1 to 0, so they
    // join into one edge with two claims. Both ends lie on the unit circle about the origin, so
    // radii close to 1 fit.
    b.header(6).u32(4).pt({1, 0, 0}).pt({0, 1, 0}).pt({0, 1, 1}).pt({1, 0, -1}).u32(2);
    // Face 0: 0,1,2; its edge 0->1 is ring vertex 0.
    b.u32(0xFFFFFFFFu).u8(0).u8(0).u32(3).u32(0).u32(1).u32(2).u32(0);
    b.u8(1).u8(soft_first).u8(0).u8(0);
    b.u8(1).u8(1).pt({0, 0, 0}).f64(r_first).u8(0).u8(0);
    // Face 1: 1,0,3; its edge 1->0 is ring vertex 0.
    b.u32(0xFFFFFFFFu).u8(0).u8(0).u32(3).u32(1).u32(0).u32(3).u32(0);
    // The second face carries no soft flags at all, so a soft edge in the result can come only
    // from the first face.
    b.u8(0);
    b.u8(1).u8(1).pt({0, 0, 0}).f64(r_second).u8(0).u8(0);
    return b.b;
  };
  // The two radii differ by 5e-10, which is accepted as agreement, while the difference of 1e-8
  // further down is refused.
  auto ok = decode_object(two(1.0, 1.0 + 5e-10, 1), {});
  ASSERT_TRUE(ok) << ok.error().message();
  std::size_t soft = 0;
  for (const auto& [ek, e] : ok->edges) {
    soft += e.soft;
    if (e.curve) {
      EXPECT_EQ(e.curve->radius, 1.0 + 5e-10) << "the side read later wins";
    }
  }
  EXPECT_EQ(soft, 1u) << "soft from one side only";
  const Bytes bad = two(1.0, 1.0 + 1e-8, 0);
  auto e = decode_object(bad, {});
  ASSERT_FALSE(e);
  // The offset equals the buffer's size because the claims are compared after the last face has
  // been read.
  EXPECT_EQ(e.error().message(), "geometry buffer corrupt at byte " + std::to_string(bad.size()) +
                                     ": shared edge has disagreeing analytic circle claims");
}

TEST(GeomBuffer, InvalidGeometryIsReported) {
  // A fourth vertex that no face uses does not survive validation.
  Buf b;
  b.header(6).u32(4).pt({1, 0, 0}).pt({0, 1, 0}).pt({0, 1, 1}).pt({5, 5, 5}).u32(1);
  b.u32(0xFFFFFFFFu).u8(0).u8(0).u32(3).u32(0).u32(1).u32(2).u32(0).u8(0).u8(0);
  auto r = decode_object(b.b, {});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, DecodeError::Kind::InvalidGeometry);
  // Finding the text at position 0 makes this a test of how the message starts, leaving the
  // validator's own wording free to change.
  EXPECT_EQ(r.error().message().rfind("decoded geometry is invalid: ", 0), 0u);
}

TEST(GeomBuffer, ReopenedCheckIsTheReadersVerdict) {
  // A holed block, a box and a 64-sided cylinder carried out to 1e3 … 1e17 m and turned about
  // oblique axes there: `Object::validate_reopened` passes exactly when the reader takes the
  // written buffer back. Out to map-grid coordinates and well past them both pass; where the
  // coordinates no longer resolve the shapes (their faces collapse), both refuse.
  Mats m;
  std::size_t reopened = 0, refused = 0;
  for (int shape = 0; shape < 3; ++shape) {
    // Doubles near 1e15 are 0.125 apart, near 1e16 they are 2 apart and near 1e17 they are 16
    // apart, more than the width of the 4 m block. The last steps are there to make shapes
    // collapse.
    for (double far : {1e3, 1e6, 5e6, 1e8, 1e11, 1e14, 1e15, 1e16, 1e17}) {
      for (int k = 0; k < 4; ++k) {
        Object o = shape == 0   ? holed_block(0, m.ids[0], m.ids[1])
                   : shape == 1 ? fixtures::make_box()
                                : fixtures::make_cylinder({.segments = 64});
        const Point3 site{far / 10, far, far / 100};
        // The rotation is dereferenced unchecked below, so the axis must never be zero. Its y
        // part, cos(0.7k), stays away from zero for k from 0 to 3.
        const Vec3 axis{std::sin(1.3 * k + shape), std::cos(0.7 * k), 0.5 + std::sin(2.1 * k)};
        ASSERT_TRUE(o.apply_transform(Transform::translation(site.to_vec())));
        // Moving the site to the origin, turning and moving back spins the shape in place. Turning
        // about the origin itself would swing it far from the site.
        ASSERT_TRUE(o.apply_transform(Transform::translation(-site.to_vec())
                                          .then(*Transform::rotation(axis, 0.3 + 0.9 * k))
                                          .then(Transform::translation(site.to_vec()))));
        const bool reopens = o.validate_reopened().has_value();
        auto back = decode_object(encode_object(o, m.index), m.ids);
        EXPECT_EQ(reopens, back.has_value())
            << shape << " at " << far << " turn " << k << ": " << (back ? std::string("read") : back.error().message());
        ++(reopens ? reopened : refused);
        if (far <= 1e8) {
          EXPECT_TRUE(reopens) << shape << " at " << far << " turn " << k;
        }
      }
    }
  }
  // Without refusals the comparison above would never be tried on the failing side, so at least
  // one is required.
  EXPECT_GT(refused, 0u);
  EXPECT_GT(reopened, refused);
}

TEST(GeomBuffer, EveryPrefixOfAValidBufferFailsCleanly) {
  Mats m;
  // The holed block is used because it carries holes, a uv frame, a surface, a curve and soft
  // flags, so the cuts also fall inside those optional records.
  const Bytes bytes = encode_object(holed_block(0, m.ids[0], m.ids[1]), m.index);
  for (std::size_t n = 0; n < bytes.size(); ++n) {
    auto r = decode_object(prefix(bytes, n), m.ids);
    ASSERT_FALSE(r) << n;
  }
  // A single-byte corruption gives an error with a message, or a solid that still validates
  // (a flipped coordinate bit can leave a different but sound block).
  for (std::size_t at = 0; at < bytes.size(); ++at) {
    Bytes x = bytes;
    // The mask is not zero, so the byte always changes; a 0 flag, for example, becomes 0x5A.
    x[at] ^= 0x5A;
    auto r = decode_object(x, m.ids);
    if (r)
      EXPECT_TRUE(r->validate()) << "corrupt byte " << at;
    else
      EXPECT_FALSE(r.error().message().empty()) << "corrupt byte " << at;
  }
}

}  // namespace
}  // namespace zuv::kernel
