// Geometry reading: index arithmetic of triangles, polylists and polygons, dropped corners,
// texture coordinates, and accessors.
#include "dae_import/geometry.hpp"

#include <gtest/gtest.h>

#include "dae_helpers.hpp"

namespace zuv::dae_import::testing {
namespace {

using parse::RawMesh;

/// The raw mesh of the single geometry "g" of a document.
std::optional<RawMesh> raw_of(const std::string& geometry_xml) {
  // Only the document reader and the geometry table run here, so faces are seen as read, before
  // the healing that a full import applies.
  const auto d = doc::read(as_bytes(collada("<library_geometries>" + geometry_xml + "</library_geometries>")));
  if (!d) {
    ADD_FAILURE() << d.error();
    return std::nullopt;
  }
  const auto table = parse::build_geometry_table(*d);
  const auto it = table.find("g");
  // Nullopt can mean that the id is not in the table or that its entry holds no mesh. Only an
  // unreadable document fails the test by itself.
  if (it == table.end()) return std::nullopt;
  return it->second;
}

// A geometry without a raw mesh gives an empty list too, so a case that expects no faces does not
// tell the two apart.
std::vector<mesh_heal::Ring> faces_of(const std::string& geometry_xml) {
  const auto raw = raw_of(geometry_xml);
  return raw ? raw->faces : std::vector<mesh_heal::Ring>{};
}

// Two inputs per vertex: the vertex index at offset 0, a texture index at offset 1.
const std::string kUvSource =
    "<source id=\"g-t\"><float_array id=\"g-ta\" count=\"6\">0.5 0.25 1 0 0 1</float_array><technique_common>"
    "<accessor source=\"#g-ta\" count=\"3\" stride=\"2\"/></technique_common></source>";
// The start tag is left open for `rest`, which must supply the closing ">". The caller then adds
// the index text and the end tag. The source ids fit only a geometry named "g" that includes
// kUvSource.
std::string two_inputs(const std::string& kind, const std::string& rest) {
  return "<" + kind + " " + rest +
         "<input semantic=\"VERTEX\" source=\"#g-v\" offset=\"0\"/>"
         "<input semantic=\"TEXCOORD\" source=\"#g-t\" offset=\"1\" set=\"0\"/>";
}

TEST(DaeGeometry, PrimitivesDropBadPolygonsAndKeepReadingInStep) {
  using Rings = std::vector<mesh_heal::Ring>;
  struct Case {
    const char* what;
    std::string primitive;
    Rings faces;
  };
  // The mesh has four positions, so indices 7 and 9 name none. Polygon starts follow from the
  // declared sizes even when a polygon is dropped: vcount 3 2 4 starts at 0, 3 and 5, so the last
  // one still reads 0 1 3 2. With two inputs a corner takes two values: in 3 4 over eleven values
  // the second polygon starts at 6 and finds vertices 1, 3, 2 at 6, 8 and 10, while its fourth
  // corner, at 12, is past the end.
  const Case cases[] = {
      {"a triangle past the positions is dropped, the next reads from its own start",
       triangles("g", 3, "0 1 9 0 1 2 1 3 2"), Rings{{0, 1, 2}, {1, 3, 2}}},
      {"count limits the triangles read", triangles("g", 1, "0 1 2 1 3 2"), Rings{{0, 1, 2}}},
      {"a count past the array reads what is there", triangles("g", 9, "0 1 2 1 3 2 0 1"), Rings{{0, 1, 2}, {1, 3, 2}}},
      {"no index array, no faces",
       "<triangles count=\"1\"><input semantic=\"VERTEX\" source=\"#g-v\" offset=\"0\"/></triangles>", Rings{}},
      {"no VERTEX input, no faces", "<triangles count=\"1\"><p>0 1 2</p></triangles>", Rings{}},
      {"polylist: a two-corner polygon is dropped, the next starts after it",
       "<polylist count=\"3\"><input semantic=\"VERTEX\" source=\"#g-v\" offset=\"0\"/><vcount>3 2 4</vcount>"
       "<p>0 1 2 0 1 0 1 3 2</p></polylist>",
       Rings{{0, 1, 2}, {0, 1, 3, 2}}},
      {"polylist: a polygon running past the end whose last read corner is missing is dropped",
       "<polylist count=\"2\"><input semantic=\"VERTEX\" source=\"#g-v\" offset=\"0\"/><vcount>3 6</vcount>"
       "<p>0 1 2 1 3 2</p></polylist>",
       Rings{{0, 1, 2}}},
      {"polylist: a polygon running past the end keeps the corners that fit",
       two_inputs("polylist", "count=\"2\">") + "<vcount>3 4</vcount><p>0 0 1 1 2 2 1 0 3 1 2</p></polylist>",
       Rings{{0, 1, 2}, {1, 3, 2}}},
      {"polylist: a corner naming no position drops its polygon only",
       "<polylist count=\"2\"><input semantic=\"VERTEX\" source=\"#g-v\" offset=\"0\"/><vcount>3 3</vcount>"
       "<p>0 1 7 1 3 2</p></polylist>",
       Rings{{1, 3, 2}}},
      {"polygons: one polygon per p; a short one is dropped",
       "<polygons count=\"2\"><input semantic=\"VERTEX\" source=\"#g-v\" offset=\"0\"/><p>0 1 3 2</p><p>0 "
       "1</p></polygons>",
       Rings{{0, 1, 3, 2}}},
      {"lines and strips are passed over",
       "<lines count=\"1\"><input semantic=\"VERTEX\" source=\"#g-v\" offset=\"0\"/><p>0 1</p></lines>"
       "<tristrips count=\"1\"><input semantic=\"VERTEX\" source=\"#g-v\" offset=\"0\"/><p>0 1 2 3</p></tristrips>",
       Rings{}},
      {"two inputs: corners step by k",
       two_inputs("triangles", "count=\"2\">") + "<p>0 0 1 1 2 2 1 0 3 1 9 2</p></triangles>", Rings{{0, 1, 2}}},
  };
  for (const Case& c : cases) {
    // The texture source is added to every case, and those with a single input simply do not refer
    // to it.
    EXPECT_EQ(faces_of(geometry("g", "0 0 0 1 0 0 0 1 0 1 1 0", c.primitive, kUvSource)), c.faces) << c.what;
  }
}

TEST(DaeGeometry, TextureCoordinatesPerCornerWithOutOfRangeAsZero) {
  const auto raw = raw_of(
      geometry("g", "0 0 0 1 0 0 0 1 0",
               two_inputs("triangles", "count=\"2\" material=\"mat\">") + "<p>0 0 1 1 2 7 0 2 1 0 2</p></triangles>",
               kUvSource));
  ASSERT_TRUE(raw.has_value());
  // The checks below index the per-face lists, so the count has to hold first.
  ASSERT_EQ(raw->faces.size(), 2u);
  using Uvs = std::vector<mesh_heal::Uv>;
  // The pairs are 0 = (0.5, 0.25), 1 = (1, 0) and 2 = (0, 1). The first triangle's corners read as
  // (0,0), (1,1), (2,7), vertex index first. A bad texture index costs only the coordinate,
  // whereas a bad vertex index costs the whole polygon.
  EXPECT_EQ(raw->face_uvs[0], (Uvs{{0.5, 0.25}, {1, 0}, {0, 0}}));  // index 7 is past the three pairs
  EXPECT_EQ(raw->face_uvs[1], (Uvs{{0, 1}, {0.5, 0.25}, {0, 0}}));  // the last index value is past the array
  // Each face carries the material name written on its primitive.
  EXPECT_EQ(raw->face_materials, (std::vector<std::string>{"mat", "mat"}));
}

TEST(DaeGeometry, PolygonsWithHolesKeepGoodHolesOnly) {
  const auto raw = raw_of(geometry("g", "0 0 0 4 0 0 4 4 0 0 4 0 1 1 0 2 1 0 2 2 0 3 3 0",
                                   "<polygons count=\"1\"><input semantic=\"VERTEX\" source=\"#g-v\" offset=\"0\"/>"
                                   "<ph><p>0 1 2 3</p><h>4 6 5</h><h>4 9 7</h><h>4 5</h></ph></polygons>"));
  ASSERT_TRUE(raw.has_value());
  ASSERT_EQ(raw->faces.size(), 1u);
  // The eight positions end at index 7, so the hole 4 9 7 names a missing point, and 4 5 has too
  // few corners. Both go without taking the outer ring or the good hole with them.
  EXPECT_EQ(raw->holes[0], (std::vector<mesh_heal::Ring>{{4, 6, 5}}));
  // Without a TEXCOORD input the face still has its entry in face_uvs, but an empty one.
  EXPECT_TRUE(raw->face_uvs[0].empty());
}

TEST(DaeGeometry, AccessorsReadOffsetStrideAndStopAtTheEnd) {
  // Offset 1, stride 4 (a padding value per point), count larger than the array holds.
  const std::string g =
      "<geometry id=\"g\"><mesh><source id=\"s\"><float_array id=\"a\" count=\"13\">9 0 0 0 9 1 0 0 9 0 1 0 9"
      "</float_array><technique_common><accessor source=\"#a\" count=\"10\" offset=\"1\" stride=\"4\"/>"
      "</technique_common></source><vertices id=\"v\"><input semantic=\"POSITION\" source=\"#s\"/></vertices>" +
      std::string(
          "<triangles count=\"1\"><input semantic=\"VERTEX\" source=\"#v\" offset=\"0\"/><p>0 1 2</p></triangles>") +
      "</mesh></geometry>";
  const auto raw = raw_of(g);
  ASSERT_TRUE(raw.has_value());
  // Point i starts at 1 + 4i, so the points begin at 1, 5 and 9. The fourth would begin at 13,
  // past the thirteen values, and the declared count of 10 does not matter.
  EXPECT_EQ(raw->positions, (std::vector<kernel::Point3>{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}));
  // Offsets and strides at the top of the range read nothing past the array.
  doc::Mesh huge;
  // Values near 2^64 make careless index arithmetic wrap round and land inside the array again:
  // 2^64 - 2 plus 3 is 1, a valid place among six floats.
  huge.sources.push_back({"s", std::vector<float>{1, 2, 3, 4, 5, 6}, doc::Accessor{5, 0, ~std::uint64_t{0}}});
  huge.sources.push_back({"t", std::vector<float>{1, 2, 3, 4, 5, 6}, doc::Accessor{5, ~std::uint64_t{0} - 1, 3}});
  huge.vertices = std::vector<doc::Input>{{"POSITION", "#s", 0}};
  doc::Primitive tri;
  tri.kind = doc::PrimitiveKind::Triangles;
  // With the largest possible count, only the length of the index array can end the reading.
  tri.count = ~std::uint64_t{0};
  // The step k is the largest offset plus one. In 32 bits 0xFFFFFFFF + 1 would wrap to 0, and
  // every corner would then read the first index.
  tri.inputs = {{"VERTEX", "#v", 0}, {"TEXCOORD", "#t", 0xFFFFFFFFu}};
  tri.indices = std::vector<std::uint32_t>{0, 0, 0, doc::kIndexCeiling};
  huge.primitives.push_back(tri);
  EXPECT_FALSE(parse::read_mesh(huge).has_value());  // k = 2^32: the second corner lies past the array
  // Unlike "#missing" below, "#t" names a source that is in the list, and still none is found.
  EXPECT_FALSE(parse::find_texcoord_source(tri.inputs, huge.sources).has_value());
  // A texture source of an int array, or none at all, gives no coordinates.
  const std::vector<doc::Input> inputs{{"TEXCOORD", "#missing", 1}};
  EXPECT_FALSE(parse::find_texcoord_source(inputs, {}).has_value());
}

TEST(DaeGeometry, ConvexMeshesAndGeometriesWithoutFacesStayOut) {
  const auto d = doc::read(
      as_bytes(collada("<library_geometries><geometry id=\"c\"><convex_mesh/></geometry>" +
                       geometry("g", kTetraPositions, triangles("g", 4, kTetraIndices)) +
                       geometry("g", kTetraPositions, triangles("g", 1, "0 1 9")) + "</library_geometries>")));
  ASSERT_TRUE(d.has_value());
  // The table is asked directly because raw_of gives nullopt both for an id that is absent and for
  // an entry without a mesh, the two outcomes told apart here.
  const auto table = parse::build_geometry_table(*d);
  EXPECT_FALSE(table.contains("c"));
  // The at() call below throws for an absent id, so its presence is asserted first.
  ASSERT_TRUE(table.contains("g"));
  EXPECT_FALSE(table.at("g").has_value());  // the later geometry with the id replaced the tetrahedron
}

}  // namespace
}  // namespace zuv::dae_import::testing
