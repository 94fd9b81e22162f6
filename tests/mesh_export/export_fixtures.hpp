// Export solids for the writer tests: boxes collected from a document, and hand-made triangles.
#pragma once

#include <gtest/gtest.h>

#include "kernel/document/document.hpp"
#include "mesh_export/export.hpp"
#include "tessellate/solids.hpp"

namespace zuv::mesh_export::testing {

/// The export solid of an axis-aligned box (12 triangles) with every triangle in `colour`.
inline ExportSolid box_solid(std::string name, kernel::Point3 lo = {0, 0, 0}, kernel::Point3 hi = {1, 1, 1},
                             kernel::Rgba colour = {204, 204, 204, 255}) {
  kernel::Document doc;
  doc.insert_object_record(tessellate::testing::make_box(lo, hi));
  auto solids = collect_export_solids(doc, 0);
  if (!solids || solids->size() != 1) {
    ADD_FAILURE() << "box fixture did not collect";
    return {};
  }
  ExportSolid s = std::move(solids->front());
  s.name = std::move(name);
  for (auto& c : s.colours) c = colour;
  return s;
}

/// An export solid of the given triangles (nine coordinates each), one colour per triangle.
inline ExportSolid triangle_solid(std::string name, std::vector<double> positions, std::vector<kernel::Rgba> colours) {
  ExportSolid s;
  s.name = std::move(name);
  s.positions = std::move(positions);
  s.colours = std::move(colours);
  s.materials.assign(s.colours.size(), std::nullopt);
  s.uvs.assign(s.colours.size() * 3, {0.0f, 0.0f});
  return s;
}

}  // namespace zuv::mesh_export::testing
