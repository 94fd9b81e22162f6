// Snapshot of 1,000 instances of one 1,024-segment cylinder at 1024 × 1024: the whole snapshot
// (items, rasterizer, PNG), the rasterizer alone on one thread and on all, and triangles per second.
// Then whole commands on about a million triangles of distinct objects, each faceted on its own:
// a 1024 × 1024 snapshot of 500 cylinders of 512 segments and line drawings (SVG and segments) of
// 120 cylinders of 64 segments in 64 rows, in triangles of the model per second of the command.
#include <cmath>

#include <benchmark/benchmark.h>

#define ZUV_SOLIDS_WITHOUT_GTEST
#include "../tests/tessellate/solids.hpp"
#include "kernel/document/document.hpp"
#include "softrender/render.hpp"
#include "softrender/visible.hpp"
#include "zuv_cli/host/line_drawing.hpp"
#include "zuv_cli/host/snapshot.hpp"

namespace render_bench {

using namespace zuv;

// Builds one component definition holding a single cylinder, then places it 1,000 times, so the
// instances refer to the same geometry instead of each carrying its own.
kernel::Document thousand_instances() {
  kernel::Document doc;
  const auto def = doc.insert_component_record(kernel::ComponentDef{});
  tessellate::testing::CylinderSpec shape;
  shape.segments = 1024;
  shape.radius = 0.2;
  shape.height = 0.6;
  kernel::ObjectRecord rec;
  rec.object = std::make_shared<const kernel::Object>(tessellate::testing::make_cylinder(shape));
  rec.placement = kernel::DefPlacement{def, std::nullopt};
  const auto part = doc.insert_object_record(std::move(rec));
  // The link is written from both sides: the record's placement names the definition, and here the
  // definition's member list gains the part. The id exists only after the insert, hence the order.
  kernel::DocumentEdit::of(doc).components.at_mut(def).members.push_back(part);
  for (int i = 0; i < 1000; ++i) {
    kernel::InstanceRecord inst;
    inst.def = def;
    // Forty columns by 25 rows at 0.5 steps: i = 999 lands in column 39, row 24, at (19.5, 12).
    // With a radius of 0.2 the neighbours stay 0.1 apart.
    inst.pose = kernel::Transform::translation({(i % 40) * 0.5, (i / 40) * 0.5, 0.0});
    doc.insert_instance_record(inst);
  }
  return doc;
}

void BM_Snapshot1000Cylinders1024(benchmark::State& state) {
  // Built once before the loop, so the timing covers the snapshot and not the making of the
  // document.
  const kernel::Document doc = thousand_instances();
  api::host::SnapshotRequest request;
  request.width = request.height = 1024;
  std::size_t png_bytes = 0;
  for (auto _ : state) {
    auto shot = zuv_cli::host::render_snapshot(doc, request);
    if (!shot) {
      state.SkipWithError(api::host::refusal_of(shot.error()).explanation.c_str());
      return;
    }
    png_bytes = shot->png.size();
    benchmark::DoNotOptimize(shot->png.data());
  }
  state.counters["png_bytes"] = static_cast<double>(png_bytes);
}

// Times the rasterizer alone: the items, their meshes and the camera are prepared before the loop.
// A thread count of 0 stands for all threads.
void render_only(benchmark::State& state, unsigned threads) {
  const kernel::Document doc = thousand_instances();
  const softrender::HiddenLeaves hidden = softrender::HiddenLeaves::of_document(doc);
  const auto items = softrender::document_items_hiding(doc, hidden);
  std::vector<softrender::RenderItem> render_items;
  std::size_t triangles = 0;
  for (const auto& item : items) {
    // The render items hold raw pointers to meshes that the entries of `items` hold, so `items`
    // has to stay alive and unchanged until the last render.
    render_items.push_back({item.mesh.get(), item.transform, item.sid});
    // Counted once per item, so a mesh shared by many instances adds its triangles for each of
    // them, as the rasterizer has to draw it each time.
    triangles += item.mesh->triangle_count();
  }
  const auto camera =
      softrender::Camera::standard_view(softrender::StandardView::Iso, softrender::document_bbox_hiding(doc, hidden));
  for (auto _ : state) {
    auto image = softrender::render(render_items, camera, 1024, 1024, threads);
    benchmark::DoNotOptimize(image->rgba.data());
  }
  state.counters["triangles"] = static_cast<double>(triangles);
  // The count is for one iteration; the flag multiplies it by the iterations and divides by the
  // elapsed time. One million triangles over 10 iterations in 2 s reads as 5 million per second.
  state.counters["tri_per_s"] =
      benchmark::Counter(static_cast<double>(triangles), benchmark::Counter::kIsIterationInvariantRate);
}

void BM_Render1000Cylinders1024_OneThread(benchmark::State& state) { render_only(state, 1); }
void BM_Render1000Cylinders1024_AllThreads(benchmark::State& state) { render_only(state, 0); }

/// `count` distinct cylinders on a square grid 3 m apart, and their triangles.
std::pair<kernel::Document, std::size_t> distinct_cylinders(int count, int segments, int rows) {
  kernel::Document doc;
  std::size_t triangles = 0;
  // Rounded up so that the square grid has room for the whole count: 500 cylinders give a side of
  // 23, and 120 give 11.
  const int side = static_cast<int>(std::ceil(std::sqrt(static_cast<double>(count))));
  for (int i = 0; i < count; ++i) {
    tessellate::testing::CylinderSpec shape;
    shape.segments = segments;
    shape.rows = rows;
    shape.radius = 1.0;
    shape.height = 2.0;
    // Columns fill first: with a side of 23, i = 499 goes to column 16, row 21. Cylinders of
    // radius 1 at a pitch of 3 keep a gap of 1.
    shape.centre = {3.0 * (i % side), 3.0 * (i / side), 0.0};
    kernel::Object object = tessellate::testing::make_cylinder(shape);
    // This mesh serves only for the count and is dropped at once. It must come before the insert,
    // which moves the object away.
    triangles += tessellate::tessellate(object, tessellate::MaterialLookup{})->triangle_count();
    doc.insert_object_record(std::move(object));
  }
  return {std::move(doc), triangles};
}

// The triangles are those of the model, whatever the command ends up drawing, so the rate compares
// commands by model size.
void per_second(benchmark::State& state, std::size_t triangles) {
  state.counters["triangles"] = static_cast<double>(triangles);
  state.counters["tri_per_s"] =
      benchmark::Counter(static_cast<double>(triangles), benchmark::Counter::kIsIterationInvariantRate);
}

void BM_Snapshot500Cylinders512(benchmark::State& state) {
  const auto [doc, triangles] = distinct_cylinders(500, 512, 1);
  api::host::SnapshotRequest request;
  request.width = request.height = 1024;
  // Asks for the ids along with the picture, which the snapshot of the 1,000 instances leaves at
  // its default.
  request.include_ids = true;
  for (auto _ : state) {
    auto shot = zuv_cli::host::render_snapshot(doc, request);
    if (!shot) {
      state.SkipWithError(api::host::refusal_of(shot.error()).explanation.c_str());
      return;
    }
    benchmark::DoNotOptimize(shot->png.data());
  }
  per_second(state, triangles);
}

void BM_LineDrawing120Cylinders64x64(benchmark::State& state) {
  const auto [doc, triangles] = distinct_cylinders(120, 64, 64);
  api::host::LineDrawingRequest request;
  request.view = api::host::StandardView::Iso;
  // The benchmark argument picks the output: 0 leaves the SVG text out, 1 requests it.
  request.svg = state.range(0) != 0;
  std::size_t segments = 0;
  for (auto _ : state) {
    auto drawing = zuv_cli::host::draw_lines(doc, request);
    if (!drawing) {
      state.SkipWithError(api::host::refusal_of(drawing.error()).explanation.c_str());
      return;
    }
    // Overwritten each time round, so the counter reports the last drawing; the document and
    // request do not change between iterations.
    segments = drawing->segment_count;
    benchmark::DoNotOptimize(drawing->segments.data());
  }
  state.counters["segments"] = static_cast<double>(segments);
  per_second(state, triangles);
}

// Wall time is used because the work may be spread over several threads, and the CPU time reported
// by default is that of the main thread alone. The rates above are divided by the same clock.
BENCHMARK(BM_Snapshot1000Cylinders1024)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Render1000Cylinders1024_OneThread)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Render1000Cylinders1024_AllThreads)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Snapshot500Cylinders512)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LineDrawing120Cylinders64x64)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace render_bench
