// Packed solids: unpacking gives back every slot, version and free slot of each store and every
// bit of every number, whatever the solid holds.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "kernel/model/packed_solid.hpp"
#include "support/solids.hpp"

namespace zuv::kernel {
namespace {

using fixtures::CylinderSpec;
using fixtures::make_box;
using fixtures::make_cylinder;

// A box whose stores have vacant slots, bumped versions and free lists in a set order.
Object box_with_holes() {
  Object o = make_box();
  const auto faces = o.faces.key_list();
  const auto edges = o.edges.key_list();
  const auto vertices = o.vertices.key_list();
  (void)o.faces.remove(faces[1]);
  (void)o.faces.remove(faces[4]);
  (void)o.edges.remove(edges[0]);
  (void)o.edges.remove(edges[7]);
  (void)o.vertices.remove(vertices[2]);
  o.vertices.insert(Vertex{Point3{9, 9, 9}, std::nullopt});  // reuses slot 3 under version 3
  (void)o.loops.remove(o.loops.key_list().back());
  return o;
}

// A box whose first vertex slot was emptied and filled again until its version takes more than one
// byte to write, and whose free list names slots past 127.
Object box_with_old_slots() {
  Object o = make_box();
  for (int i = 0; i < 100; ++i) {
    const VertexId v = o.vertices.key_list().front();
    const Vertex kept = o.vertices.at(v);
    (void)o.vertices.remove(v);
    o.vertices.insert(kept);
  }
  std::vector<EdgeId> added;
  for (int i = 0; i < 200; ++i) added.push_back(o.edges.insert(o.edges.at(o.edges.key_list().front())));
  for (std::size_t i = 150; i < added.size(); i += 7) (void)o.edges.remove(added[i]);
  return o;
}

// A cylinder whose records carry every optional field: circle claims on the cap edges (repeated
// along the rim, then a second circle), soft edges, materials, uv frames differing only in the sign
// of a zero, a changed tolerance and an unusual NaN in a plane.
Object dressed_cylinder() {
  Object o = make_cylinder(CylinderSpec{.segments = 12, .radius = 0.5, .height = 2.0, .rows = 2});
  std::size_t i = 0;
  for (EdgeId e : o.edges.key_list()) {
    Edge& edge = o.edges.at_mut(e);
    if (i % 3 == 0) edge.curve = CurveGeom{Point3{0, 0, i < 20 ? 0.0 : 2.0}, 0.5};
    edge.soft = i % 5 == 0;
    ++i;
  }
  i = 0;
  for (FaceId f : o.faces.key_list()) {
    Face& face = o.faces.at_mut(f);
    if (i % 2 == 0) face.material = MaterialId{static_cast<std::uint32_t>(i + 1), 3};
    if (i % 3 != 2) face.set_uv_frame(UvFrame{{1, 0, 0}, {0, 1, 0}, i % 3 == 0 ? 0.0 : -0.0, 0.25});
    ++i;
  }
  o.material = MaterialId{7, 1};
  o.tolerance = 1e-6;
  o.faces.at_mut(o.faces.key_list().front()).plane.d = std::bit_cast<double>(std::uint64_t{0x7ff8'0000'dead'beefu});
  return o;
}

// Exact bits of the numbers `==` cannot tell apart: zeros of either sign and NaNs.
std::vector<std::uint64_t> sign_and_nan_bits(const Object& o) {
  std::vector<std::uint64_t> out;
  for (const auto& [f, face] : o.faces) {
    (void)f;
    out.push_back(std::bit_cast<std::uint64_t>(face.plane.d));
    if (face.uv_frame()) out.push_back(std::bit_cast<std::uint64_t>(face.uv_frame()->u_offset));
  }
  return out;
}

TEST(PackedSolid, UnpacksToTheSameSolid) {
  struct Case {
    std::string name;
    Object solid;
  };
  const std::vector<Case> cases = {
      {"empty", Object::empty()},
      {"box", make_box({-1, -2, -3}, {4, 5, 6})},
      {"box with vacant slots", box_with_holes()},
      {"cylinder with every field", dressed_cylinder()},
      {"box with old slots", box_with_old_slots()},
      {"large cylinder", make_cylinder(CylinderSpec{.segments = 256, .radius = 3.0, .height = 1.0, .rows = 8})},
      // Large enough that its stores pack and unpack on several threads.
      {"cylinder of 130k half-edges",
       make_cylinder(CylinderSpec{.segments = 1024, .radius = 3.0, .height = 1.0, .rows = 32})},
      // After larger ones: room kept from packing them is not read back as this one's.
      {"box after large solids", make_box({0, 0, 0}, {1, 1, 1})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const PackedSolid packed = PackedSolid::pack(c.solid);
    const Object back = packed.unpack();
    if (c.name != "cylinder with every field") {  // its NaN is never equal
      EXPECT_TRUE(back == c.solid);
    }
    EXPECT_EQ(sign_and_nan_bits(back), sign_and_nan_bits(c.solid));
    EXPECT_EQ(back.vertices.next_key(), c.solid.vertices.next_key());
    EXPECT_EQ(back.edges.next_key(), c.solid.edges.next_key());
    EXPECT_EQ(back.faces.next_key(), c.solid.faces.next_key());
    EXPECT_EQ(back.debug_dump(), c.solid.debug_dump());
    EXPECT_EQ(back.tolerance, c.solid.tolerance);
    EXPECT_EQ(back.material, c.solid.material);
    EXPECT_EQ(back.watertight, c.solid.watertight);
  }
}

TEST(PackedSolid, EveryFieldOfADressedSolidComesBack) {
  const Object solid = dressed_cylinder();
  const Object back = PackedSolid::pack(solid).unpack();
  // Field by field, so the NaN plane does not hide the rest.
  ASSERT_EQ(back.edges.key_list(), solid.edges.key_list());
  for (EdgeId e : solid.edges.key_list()) EXPECT_TRUE(back.edges.at(e) == solid.edges.at(e)) << e.debug();
  ASSERT_EQ(back.faces.key_list(), solid.faces.key_list());
  for (FaceId f : solid.faces.key_list()) {
    const Face& a = back.faces.at(f);
    const Face& b = solid.faces.at(f);
    EXPECT_EQ(a.material, b.material);
    EXPECT_EQ(a.uv_frame(), b.uv_frame());
    EXPECT_EQ(a.surface(), b.surface());
    EXPECT_EQ(a.outer_loop, b.outer_loop);
    EXPECT_TRUE(std::ranges::equal(a.holes(), b.holes()));
    EXPECT_EQ(a.plane.normal, b.plane.normal);
  }
  EXPECT_TRUE(back.half_edges == solid.half_edges);
  EXPECT_TRUE(back.loops == solid.loops);
  EXPECT_TRUE(back.shells == solid.shells);
  EXPECT_TRUE(back.vertices == solid.vertices);
}

// The bits of every vertex position: a zero's sign that `==` does not see.
std::vector<std::uint64_t> position_bits(const Object& o) {
  std::vector<std::uint64_t> out;
  for (const auto& [v, vertex] : o.vertices) {
    (void)v;
    for (double x : {vertex.pos.x, vertex.pos.y, vertex.pos.z}) out.push_back(std::bit_cast<std::uint64_t>(x));
  }
  return out;
}

// A solid packed right after one it differs from in a single record, slot version or free slot
// shares the bytes they have in common and none that differ: both unpack to themselves, each in
// every field, whichever was packed first.
TEST(PackedSolid, SharesOnlyTheBytesTwoSolidsHaveInCommon) {
  const Object base = make_cylinder(CylinderSpec{.segments = 256, .radius = 3.0, .height = 1.0, .rows = 8});
  struct Case {
    std::string name;
    void (*change)(Object&);
  };
  static const auto mid_vertex = [](const Object& o) { return o.vertices.key_list()[o.vertices.size() / 2]; };
  const std::vector<Case> cases = {
      {"a vertex one ulp away",
       [](Object& o) {
         double& x = o.vertices.at_mut(mid_vertex(o)).pos.x;
         x = std::nextafter(x, 10.0);
       }},
      {"a zero of the other sign",
       [](Object& o) {
         for (VertexId v : o.vertices.key_list())
           if (Point3& p = o.vertices.at_mut(v).pos; p.z == 0.0) {
             p.z = -0.0;
             return;
           }
       }},
      {"a half-edge's next",
       [](Object& o) {
         HalfEdge& h = o.half_edges.at_mut(o.half_edges.key_list()[o.half_edges.size() / 2]);
         h.next = h.prev;
       }},
      {"a soft edge",
       [](Object& o) {
         Edge& e = o.edges.at_mut(o.edges.key_list()[o.edges.size() / 2]);
         e.soft = !e.soft;
       }},
      {"a slot's version",
       [](Object& o) {
         const VertexId v = mid_vertex(o);
         const Vertex kept = *o.vertices.remove(v);
         o.vertices.insert(kept);  // the same slot, two versions on
       }},
      {"a vacant slot", [](Object& o) { (void)o.faces.remove(o.faces.key_list()[o.faces.size() / 2]); }},
      {"the free list's order",
       [](Object& o) {
         // The base's free list is empty: both orders differ from it and from each other.
         const auto keys = o.edges.key_list();
         (void)o.edges.remove(keys[keys.size() / 2 + 1]);
         (void)o.edges.remove(keys[keys.size() / 2]);
       }},
      {"the free list's other order",
       [](Object& o) {
         const auto keys = o.edges.key_list();
         (void)o.edges.remove(keys[keys.size() / 2]);
         (void)o.edges.remove(keys[keys.size() / 2 + 1]);
       }},
      {"a record more",
       [](Object& o) {
         o.vertices.insert(Vertex{Point3{1, 2, 3}, std::nullopt});
       }},
      {"nothing", [](Object&) {}},
  };
  const auto expect_same = [](const Object& back, const Object& solid) {
    EXPECT_TRUE(back == solid);
    EXPECT_EQ(position_bits(back), position_bits(solid));
    EXPECT_EQ(back.vertices.next_key(), solid.vertices.next_key());
    EXPECT_EQ(back.edges.next_key(), solid.edges.next_key());
    EXPECT_EQ(back.faces.next_key(), solid.faces.next_key());
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Object changed = base;
    c.change(changed);
    for (bool base_first : {true, false}) {
      const Object& first = base_first ? base : changed;
      const Object& second = base_first ? changed : base;
      const PackedSolid a = PackedSolid::pack(first);
      const PackedSolid b = PackedSolid::pack(second);
      expect_same(b.unpack(), second);
      expect_same(a.unpack(), first);
      // Most of the bytes are shared, and a change leaves some unshared.
      const std::size_t total = b.bytes_beyond(PackedSolid{});
      EXPECT_LT(b.bytes_beyond(a), total / 4);
      if (c.name == "nothing") {
        EXPECT_EQ(b.bytes_beyond(a), 0u);
      } else {
        EXPECT_GT(b.bytes_beyond(a), 0u);
      }
    }
  }
}

// A history of solids packed one after another on a thread, each made from the one before: every
// one still unpacks to itself once all are packed (each holds stretches of the chunks of those
// before it), and each is cut into the same chunks as when packed with nothing before it, whatever
// the solid before it was: so the stretches it found unchanged without hashing them are cut where
// hashing them cuts.
TEST(PackedSolid, AHistoryOfSolidsUnpacksWhole) {
  using Edit = void (*)(Object&, int);
  struct Step {
    std::string name;
    Edit edit;
  };
  const std::vector<Step> steps = {
      {"records added at the end",
       [](Object& o, int k) {
         for (int i = 0; i < 40; ++i) o.vertices.insert(Vertex{Point3{0.5 * k, 0.25 * i, 1}, std::nullopt});
       }},
      {"a record changed in the middle",
       [](Object& o, int k) {
         HalfEdge& h = o.half_edges.at_mut(o.half_edges.key_list()[o.half_edges.size() / 3 + 7 * k]);
         h.next = h.prev;
       }},
      {"records taken out",
       [](Object& o, int k) {
         const auto faces = o.faces.key_list();
         (void)o.faces.remove(faces[faces.size() / 2 + k]);
         (void)o.faces.remove(faces[faces.size() / 4 + k]);
       }},
      {"the last records taken out",
       [](Object& o, int k) {
         for (int i = 0; i <= k % 3; ++i) (void)o.vertices.remove(o.vertices.key_list().back());
       }},
      {"a number changed", [](Object& o, int k) { o.vertices.at_mut(o.vertices.key_list()[5 * k]).pos.z += 1.0; }},
      {"nothing", [](Object&, int) {}},
  };
  const auto fresh_cuts = [](const Object& o) {
    std::vector<std::uint32_t> sizes;
    std::thread([&] { sizes = PackedSolid::pack(o).chunk_sizes(); }).join();
    return sizes;
  };
  std::vector<Object> solids;
  Object solid = make_cylinder(CylinderSpec{.segments = 256, .radius = 3.0, .height = 1.0, .rows = 8});
  std::vector<PackedSolid> packed;
  for (int round = 0; round < 12; ++round)
    for (const Step& step : steps) {
      SCOPED_TRACE(step.name + " in round " + std::to_string(round));
      step.edit(solid, round);
      solids.push_back(solid);
      packed.push_back(PackedSolid::pack(solid));
      // Something else packed between them: a small solid, then one of the earlier ones again.
      if (round == 2 && step.name == "nothing") (void)PackedSolid::pack(make_box());
      if (round == 4 && step.name == "nothing") (void)PackedSolid::pack(solids[3]);
      EXPECT_EQ(packed.back().chunk_sizes(), fresh_cuts(solid));
      if (packed.size() > 1 && step.name == "nothing" && round != 2 && round != 4) {
        EXPECT_EQ(packed.back().bytes_beyond(packed[packed.size() - 2]), 0u);
      }
    }
  for (std::size_t i = 0; i < solids.size(); ++i) {
    SCOPED_TRACE(i);
    const Object back = packed[i].unpack();
    EXPECT_TRUE(back == solids[i]);
    EXPECT_EQ(position_bits(back), position_bits(solids[i]));
    EXPECT_EQ(back.faces.next_key(), solids[i].faces.next_key());
  }
}

// The chunks a solid is cut into depend on its bytes alone, not on the solid packed before it on
// the thread (whose unchanged stretches are not hashed again): the same cuts as on a fresh thread.
TEST(PackedSolid, CutsDoNotDependOnTheSolidBefore) {
  const auto fresh_cuts = [](const Object& o) {
    std::vector<std::uint32_t> sizes;
    std::thread([&] { sizes = PackedSolid::pack(o).chunk_sizes(); }).join();
    return sizes;
  };
  const Object cylinder = make_cylinder(CylinderSpec{.segments = 96, .radius = 3.0, .height = 1.0});
  // The cylinder without its last vertices: its first byte plane ends a few bytes after a short
  // chunk of the cylinder's, too soon after it to be cut there.
  Object shorter = cylinder;
  for (int i = 0; i < 88; ++i) (void)shorter.vertices.remove(shorter.vertices.key_list().back());
  struct Case {
    std::string name;
    const Object& before;
    const Object& solid;
  };
  const Object box = make_box();
  const std::vector<Case> cases = {
      {"a longer solid it begins as", cylinder, shorter},
      {"a shorter solid it begins as", shorter, cylinder},
      {"itself", cylinder, cylinder},
      {"another solid", box, cylinder},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    (void)PackedSolid::pack(c.before);
    const PackedSolid packed = PackedSolid::pack(c.solid);
    EXPECT_EQ(packed.chunk_sizes(), fresh_cuts(c.solid));
    EXPECT_TRUE(packed.unpack() == c.solid);
  }
}

}  // namespace
}  // namespace zuv::kernel
