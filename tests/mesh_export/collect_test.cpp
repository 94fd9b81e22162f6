// Instances in exports: placement transforms, mirrored corner order, solid names, materials.
#include <gtest/gtest.h>

#include <bit>

#include "kernel/document/document.hpp"
#include "mesh_export/export.hpp"
#include "tessellate/solids.hpp"

namespace zuv::mesh_export {
namespace {

using kernel::Transform;
using tessellate::testing::make_box;
using tessellate::testing::soup_is_closed;
using tessellate::testing::soup_volume;

/// A definition holding the given objects, each a unit box shifted along x; returns its id.
kernel::ComponentId add_def(kernel::Document& doc, std::vector<std::optional<std::string>> names) {
  // The definition goes in empty because each member's placement needs its id first.
  const auto def = doc.insert_component_record(kernel::ComponentDef{});
  for (std::size_t i = 0; i < names.size(); ++i) {
    // Boxes are 1 wide and start 2 apart, so they never touch: box 0 spans x 0 to 1, box 1 spans 2
    // to 3.
    const double x = 2.0 * static_cast<double>(i);
    kernel::ObjectRecord rec;
    rec.object = std::make_shared<const kernel::Object>(make_box({x, 0, 0}, {x + 1, 1, 1}));
    rec.name = names[i];
    rec.placement = kernel::DefPlacement{def, std::nullopt};
    const auto oid = doc.insert_object_record(std::move(rec));
    // Membership is held on both sides: the placement names the definition, and the definition
    // lists the object. Keep the two in step.
    kernel::DocumentEdit::of(doc).components.at_mut(def).members.push_back(oid);
  }
  return def;
}

// Inserts one placed use of def; several instances may share a definition, each with its own pose.
// With a nullopt name the exporter has to find a name elsewhere.
kernel::InstanceId add_instance(kernel::Document& doc, kernel::ComponentId def, std::optional<std::string> name,
                                Transform pose) {
  kernel::InstanceRecord rec;
  rec.name = std::move(name);
  rec.def = def;
  rec.pose = pose;
  return doc.insert_instance_record(std::move(rec));
}

// Returns nine doubles per triangle, taking the count from the file size, not from the header. The
// input must hold at least 84 bytes, or the unsigned subtraction wraps. A box gives 684 bytes:
// (684 - 84) / 50 = 12.
std::vector<double> stl_triangles(const std::vector<std::uint8_t>& b) {
  std::vector<double> out;
  const std::size_t n = (b.size() - 84) / 50;
  for (std::size_t t = 0; t < n; ++t) {
    for (int c = 0; c < 9; ++c) {
      // Skips the 84-byte preamble, the earlier 50-byte records and this record's 12-byte normal.
      // For t = 1, c = 2 that is 84 + 50 + 12 + 8 = 154.
      const std::size_t o = 84 + t * 50 + 12 + static_cast<std::size_t>(c) * 4;
      // Builds the little-endian word byte by byte, so the result does not depend on the host's
      // byte order.
      const std::uint32_t u = std::uint32_t{b[o]} | std::uint32_t{b[o + 1]} << 8 | std::uint32_t{b[o + 2]} << 16 |
                              std::uint32_t{b[o + 3]} << 24;
      out.push_back(std::bit_cast<float>(u));
    }
  }
  return out;
}

TEST(ExportInstances, MirroredInstanceKeepsOutwardWinding) {
  kernel::Document doc;
  const auto def = add_def(doc, {std::nullopt});
  // The mirror runs first: x 0 to 1 becomes -1 to 0, then the shift makes it 4 to 5. A negative
  // determinant reverses the winding unless the exporter swaps corners.
  add_instance(doc, def, std::nullopt, Transform::diagonal(-1, 1, 1).then(Transform::translation({5, 0, 0})));
  auto bytes = export_document(doc, "stl", 0);
  ASSERT_TRUE(bytes) << bytes.error().message();
  const auto tris = stl_triangles(*bytes);
  EXPECT_EQ(tris.size() / 9, 12u);
  EXPECT_TRUE(soup_is_closed(tris));
  // The unit cube is 1 m wide and the STL is in millimetres, so its volume is 1000³ = 1e9.
  EXPECT_NEAR(soup_volume(tris), 1e9, 1.0);  // positive: normals still point outward
}

TEST(ExportInstances, WorldObjectsThenInstancesAndNames) {
  kernel::Document doc;
  doc.insert_object_record(make_box());
  doc.insert_object_record(make_box({3, 0, 0}, {4, 1, 1}));
  const auto one = add_def(doc, {std::string("Seat")});
  const auto two = add_def(doc, {std::nullopt, std::nullopt});
  add_instance(doc, one, std::string("Leg"), Transform::translation({0, 5, 0}));
  add_instance(doc, two, std::string("Leg"), Transform::translation({0, 9, 0}));
  add_instance(doc, one, std::nullopt, Transform::translation({0, 12, 0}));
  auto solids = collect_export_solids(doc, 0);
  ASSERT_TRUE(solids) << solids.error().message();
  std::vector<std::string> names;
  for (const auto& s : *solids) names.push_back(s.name);
  // A lone member takes its instance's name, several members add their own after it, and an
  // unnamed instance falls back to the member's name. Seat is the third object inserted, so the
  // unnamed pair are 4 and 5.
  EXPECT_EQ(names, (std::vector<std::string>{"Object 1", "Object 2", "Leg", "Leg \u00b7 Object 4",
                                             "Leg \u00b7 Object 5", "Seat"}));
  for (const auto& s : *solids) {
    // Positions hold nine numbers per triangle, colours one entry per triangle, and uvs one pair
    // per corner: 12 × 3 = 36.
    EXPECT_EQ(s.positions.size(), 12u * 9);
    EXPECT_EQ(s.colours.size(), 12u);
    EXPECT_EQ(s.uvs.size(), 36u);
    EXPECT_EQ(s.colours[0], (kernel::Rgba{204, 204, 204, 255}));
  }
  // Placed positions are world coordinates.
  EXPECT_GE((*solids)[2].positions[1], 5.0);
  auto stl = export_document(doc, "stl", 0);
  ASSERT_TRUE(stl);
  // Six solids of 12 triangles each: 84 + 50 × 72 = 3684 bytes.
  EXPECT_EQ(stl->size(), 84u + 50u * 12 * 6);
}

TEST(ExportInstances, TriangleMaterialsAndTextureCoordinates) {
  kernel::Document doc;
  kernel::Material wood{"wood", kernel::Texture{nullptr, kernel::ImageFormat::Png, {2.0, 4.0}}, {10, 20, 30, 255}};
  const auto mat = doc.insert_material_record(wood);
  auto box = make_box();
  box.material = mat;
  // The checks below rely on iteration order: the first face is the bottom, the second the top.
  std::vector<kernel::FaceId> faces;
  for (const auto& [f, face] : box.faces) faces.push_back(f);
  // This frame maps u to 0.5 + x and v to 0.25 + y, so corner (1, 1) gets (1.5, 1.25). The texture
  // size does not divide a framed face's coordinates.
  box.faces.at_mut(faces[1]).set_uv_frame(kernel::UvFrame{{1, 0, 0}, {0, 1, 0}, 0.5, 0.25});
  auto tris = tessellate::refacet::export_triangles_with_faces(box, 0);
  ASSERT_TRUE(tris);
  const auto m = resolve_triangle_materials(box, doc.stores().materials, tris->positions, tris->faces, {0, 1, 2});
  ASSERT_EQ(m.colours.size(), 12u);
  for (std::size_t t = 0; t < 12; ++t) {
    EXPECT_EQ(m.colours[t], (kernel::Rgba{10, 20, 30, 255}));
    EXPECT_EQ(m.materials[t], mat);
    for (int c = 0; c < 3; ++c) {
      const std::size_t o = t * 9 + static_cast<std::size_t>(c) * 3;
      const auto uv = m.uvs[t * 3 + static_cast<std::size_t>(c)];
      if (tris->faces[t] == faces[1]) {  // the framed top face
        EXPECT_FLOAT_EQ(uv[0], static_cast<float>(0.5 + tris->positions[o]));
        EXPECT_FLOAT_EQ(uv[1], static_cast<float>(0.25 + tris->positions[o + 1]));
      } else if (tris->faces[t] == faces[0]) {  // bottom, normal −z: u = x × (−z) = (0, 1, 0)
        // Without a frame the texture's width of 2 divides the coordinate, so y = 1 gives u = 0.5.
        // The side faces are checked for colour and material only.
        EXPECT_FLOAT_EQ(uv[0], static_cast<float>(tris->positions[o + 1] / 2.0));
      }
    }
  }
}

}  // namespace
}  // namespace zuv::mesh_export
