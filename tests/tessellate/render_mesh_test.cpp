// Display meshes: vertices, material groups, colours, texture coordinates, normals, edge lines.
#include <gtest/gtest.h>

#include <cmath>

#include "tessellate/solids.hpp"
#include "tessellate/tessellate.hpp"

namespace zuv::tessellate {
namespace {

using testing::make_box;
using testing::make_cylinder;

// An empty lookup leaves the face without a material, so one group covers all six indices and
// every vertex takes the fallback grey, 204/255 = 0.8 per channel.
TEST(RenderMesh, SquareFace) {
  const std::vector<kernel::Point3> pts{{0, 0, 0}, {2, 0, 0}, {2, 3, 0}, {0, 3, 0}};
  auto obj =
      kernel::Object::from_polygons_impl(pts, std::vector<kernel::IndexRing>{{0, 1, 2, 3}}, {}, {}, {}, {}, 1e-9);
  ASSERT_TRUE(obj);
  auto mesh = tessellate(*obj, MaterialLookup{});
  ASSERT_TRUE(mesh);
  EXPECT_EQ(mesh->vertex_count(), 4u);
  EXPECT_EQ(mesh->triangle_count(), 2u);
  ASSERT_EQ(mesh->faces.size(), 1u);
  EXPECT_EQ(mesh->faces[0].first_vertex, 0u);
  EXPECT_EQ(mesh->faces[0].vertex_count, 4u);
  ASSERT_EQ(mesh->groups.size(), 1u);
  EXPECT_FALSE(mesh->groups[0].material);
  EXPECT_EQ(mesh->groups[0].index_count, 6u);
  for (float c : mesh->colors) EXPECT_FLOAT_EQ(c, 204.0f / 255.0f);
  // The index v addresses both pts and the mesh, so these checks need the face's vertices to come
  // out in ring order. Vertex 2 at (2, 3, 0), for example, must get texture coordinates (−3, 2).
  for (std::size_t v = 0; v < 4; ++v) {
    EXPECT_FLOAT_EQ(mesh->normals[v * 3 + 2], 1.0f);
    // Plane basis of +z: u = x × z = (0, −1, 0), v = z × u = (1, 0, 0): texture metres.
    EXPECT_FLOAT_EQ(mesh->uvs[v * 2], static_cast<float>(-pts[v].y));
    EXPECT_FLOAT_EQ(mesh->uvs[v * 2 + 1], static_cast<float>(pts[v].x));
  }
  // Four boundary edges, all hard.
  EXPECT_EQ(mesh->edges.size(), 4u * 6);
  EXPECT_TRUE(mesh->soft_edges.empty());
}

TEST(RenderMesh, MaterialGroupsInFirstSeenOrder) {
  auto box = make_box();
  kernel::MaterialStore store;
  const auto red = store.insert({"red", std::nullopt, {255, 0, 0, 255}});
  const auto gone = store.insert({"gone", std::nullopt, {0, 255, 0, 255}});
  // Removal leaves an id that no longer resolves. The face that carries it must still get a group
  // of its own and must not join the faces without a material.
  store.remove(gone);
  std::vector<kernel::FaceId> faces;
  for (const auto& [f, face] : box.faces) faces.push_back(f);
  box.faces.at_mut(faces[1]).material = red;
  box.faces.at_mut(faces[3]).material = gone;
  box.faces.at_mut(faces[4]).material = red;
  auto mesh = tessellate(box, store);
  ASSERT_TRUE(mesh);
  // By face position the materials run none, red, none, gone, red, none. First-seen order
  // therefore gives none with 3 faces, red with 2 and gone with 1. At 6 indices a face, red starts
  // at index 18, and face 4's indices move ahead of face 3's.
  ASSERT_EQ(mesh->groups.size(), 3u);
  EXPECT_FALSE(mesh->groups[0].material);
  EXPECT_EQ(mesh->groups[1].material, red);
  EXPECT_EQ(mesh->groups[2].material, gone);
  EXPECT_EQ(mesh->groups[0].index_count, 3u * 6);
  EXPECT_EQ(mesh->groups[1].index_count, 2u * 6);
  EXPECT_EQ(mesh->groups[1].first_index, 3u * 6);
  EXPECT_EQ(mesh->groups[2].index_count, 6u);
  // The red face's vertices are red; the face whose material is gone is grey.
  const auto red_first = mesh->faces[1].first_vertex;
  EXPECT_FLOAT_EQ(mesh->colors[red_first * 3], 1.0f);
  EXPECT_FLOAT_EQ(mesh->colors[red_first * 3 + 1], 0.0f);
  const auto gone_first = mesh->faces[3].first_vertex;
  // The removed material was pure green, so a stale colour would read 1.0 in this channel instead
  // of 0.8.
  EXPECT_FLOAT_EQ(mesh->colors[gone_first * 3 + 1], 204.0f / 255.0f);
  EXPECT_EQ(mesh->edges.size(), 12u * 6);
}

TEST(RenderMesh, CylinderNormalsAndSoftEdges) {
  // With radius 1 about the z axis, a wall vertex's x and y are themselves the outward unit
  // normal, so positions serve as the expected normals below.
  const auto cyl = make_cylinder({.segments = 16, .radius = 1.0});
  auto mesh = tessellate(cyl, MaterialLookup{});
  ASSERT_TRUE(mesh);
  // Wall-to-wall edges share the cylinder: soft, though unmarked. Rim edges are hard.
  EXPECT_EQ(mesh->soft_edges.size(), 16u * 6);
  EXPECT_EQ(mesh->edges.size(), 32u * 6);
  for (const FaceRange& fr : mesh->faces) {
    // The caps carry no surface and are flat, so the radial check does not apply to them.
    if (!cyl.faces.at(fr.face).surface()) continue;
    for (std::uint32_t v = fr.first_vertex; v < fr.first_vertex + fr.vertex_count; ++v) {
      const float px = mesh->positions[v * 3], py = mesh->positions[v * 3 + 1];
      EXPECT_NEAR(mesh->normals[v * 3], px, 1e-6);  // outward radial on a unit cylinder
      EXPECT_NEAR(mesh->normals[v * 3 + 1], py, 1e-6);
      EXPECT_NEAR(mesh->normals[v * 3 + 2], 0.0, 1e-6);
    }
  }
}

TEST(RenderMesh, SoftEdgesAverageFlatNormals) {
  auto box = make_box();
  // Mark the edges around the top face soft: its corners average in the side normals.
  kernel::FaceId top;
  for (const auto& [f, face] : box.faces) {
    if (face.plane.normal.z > 0.5) top = f;
  }
  // Each edge record is shared by the top and one side face, so setting the flag through the top's
  // loop softens the edge for both.
  for (auto he : box.loop_half_edges(box.faces.at(top).outer_loop))
    box.edges.at_mut(box.half_edges.at(he).edge).soft = true;
  auto mesh = tessellate(box, MaterialLookup{});
  ASSERT_TRUE(mesh);
  // At a top corner three unit normals meet, such as (1, 0, 0), (0, 1, 0) and (0, 0, 1). Their sum
  // (1, 1, 1) normalises to 1/√3 ≈ 0.577 per component. The sign of x changes from corner to
  // corner, hence the fabs below.
  const float k = static_cast<float>(1.0 / std::sqrt(3.0));
  for (const FaceRange& fr : mesh->faces) {
    if (fr.face != top) continue;
    for (std::uint32_t v = fr.first_vertex; v < fr.first_vertex + fr.vertex_count; ++v) {
      EXPECT_NEAR(std::fabs(mesh->normals[v * 3]), k, 1e-6);
      EXPECT_NEAR(mesh->normals[v * 3 + 2], k, 1e-6);
    }
  }
  EXPECT_EQ(mesh->soft_edges.size(), 4u * 6);
}

TEST(RenderMesh, FaceWithHoleRepeatsBridgeVertices) {
  // The hole's points run clockwise seen from +z, opposite to the outer ring.
  const std::vector<kernel::Point3> pts{{0, 0, 0}, {4, 0, 0}, {4, 4, 0}, {0, 4, 0},
                                        {1, 1, 0}, {1, 2, 0}, {2, 2, 0}, {2, 1, 0}};
  auto obj = kernel::Object::from_polygons_impl(pts, std::vector<kernel::IndexRing>{{0, 1, 2, 3}}, {}, {}, {},
                                                std::vector<std::vector<kernel::IndexRing>>{{{4, 5, 6, 7}}}, 1e-9);
  ASSERT_TRUE(obj) << obj.error().message();
  auto mesh = tessellate(*obj, MaterialLookup{});
  ASSERT_TRUE(mesh);
  // The bridge is walked out and back, which repeats its two end points: 4 + 4 + 2 = 10 vertices.
  // A ring of n vertices closes with n − 2 triangles, here 8.
  EXPECT_EQ(mesh->vertex_count(), 10u);
  EXPECT_EQ(mesh->triangle_count(), 8u);
}

}  // namespace
}  // namespace zuv::tessellate
