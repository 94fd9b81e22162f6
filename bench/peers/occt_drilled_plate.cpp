// A peer for the drilled-plate benchmark: the same plate, the same 64-sided prisms, one
// subtraction per hole with OpenCASCADE's boolean cut, then its mesher and STL writer. Built only
// where the library is installed; nothing of it reaches the product.
#include <benchmark/benchmark.h>

#include <BRepAlgoAPI_Cut.hxx>
#include <BRepBuilderAPI_MakeFace.hxx>
#include <BRepBuilderAPI_MakePolygon.hxx>
#include <BRepMesh_IncrementalMesh.hxx>
#include <BRepPrimAPI_MakeBox.hxx>
#include <BRepPrimAPI_MakeCylinder.hxx>
#include <BRepPrimAPI_MakePrism.hxx>
#include <StlAPI_Writer.hxx>
#include <TopoDS_Shape.hxx>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <numbers>

namespace {

TopoDS_Shape faceted_cylinder(double cx, double cy, double radius) {
  BRepBuilderAPI_MakePolygon ring;
  for (int i = 0; i < 64; ++i) {
    const double a = 2.0 * std::numbers::pi * i / 64;
    ring.Add(gp_Pnt(cx + radius * std::cos(a), cy + radius * std::sin(a), -1.0));
  }
  ring.Close();
  const TopoDS_Face base = BRepBuilderAPI_MakeFace(ring.Wire(), true).Face();
  return BRepPrimAPI_MakePrism(base, gp_Vec(0, 0, 12)).Shape();
}

// A true cylinder, which OpenCASCADE represents exactly (the figures usually quoted for it).
TopoDS_Shape round_cylinder(double cx, double cy, double radius) {
  return BRepPrimAPI_MakeCylinder(gp_Ax2(gp_Pnt(cx, cy, -1.0), gp_Dir(0, 0, 1)), radius, 12.0).Shape();
}

// state.range(1): 0 for the 64-sided prisms the project cuts, 1 for true cylinders.
void BM_OcctDrilledPlate(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const bool round = state.range(1) != 0;
  const int side = static_cast<int>(std::lround(std::sqrt(n)));
  const double radius = n >= 400 ? 4.0 : 5.0;
  const double pitch = 200.0 / side;
  const auto stl = std::filesystem::temp_directory_path() / "occt_drilled_plate.stl";
  for (auto _ : state) {
    TopoDS_Shape plate = BRepPrimAPI_MakeBox(200, 200, 10).Shape();
    for (int i = 0; i < side; ++i)
      for (int j = 0; j < side; ++j) {
        const double x = pitch * (i + 0.5), y = pitch * (j + 0.5);
        BRepAlgoAPI_Cut cut(plate, round ? round_cylinder(x, y, radius) : faceted_cylinder(x, y, radius));
        if (!cut.IsDone()) std::abort();
        plate = cut.Shape();
      }
    BRepMesh_IncrementalMesh mesh(plate, 0.1);
    StlAPI_Writer writer;
    writer.ASCIIMode() = false;
    if (!writer.Write(plate, stl.c_str())) std::abort();
  }
  state.counters["stl_bytes"] = static_cast<double>(std::filesystem::file_size(stl));
  std::filesystem::remove(stl);
}
// The prisms at 400 holes are left out: at 100 they already take minutes (about 320 s of CPU
// on an 8-core machine of this kind against 7 s at 25), and 400 would take hours.
BENCHMARK(BM_OcctDrilledPlate)
    ->Args({25, 0})
    ->Args({100, 0})
    ->Args({25, 1})
    ->Args({100, 1})
    ->Args({400, 1})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

}  // namespace
