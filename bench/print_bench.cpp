// Scaled PDF prints of 108 cylinders (a 6 m × 9 m front) at 1:10 on A4 portrait: 4 × 4 tiles.
// Shaded: time, and the peak resident memory of a child process that prints once, next to the
// process's peak before printing and the raw samples of all tiles (what holding every tile
// uncompressed until the file is built would add). Line art: time of the same print.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#define ZUV_SOLIDS_WITHOUT_GTEST
#include "../tests/tessellate/solids.hpp"
#include "kernel/document/document.hpp"
#include "zuv_cli/host/print_pdf.hpp"

namespace print_bench {

using namespace zuv;

const kernel::Document& cylinder_wall() {
  static const kernel::Document doc = [] {
    kernel::Document d;
    const auto def = d.insert_component_record(kernel::ComponentDef{});
    tessellate::testing::CylinderSpec shape;
    shape.segments = 128;
    shape.radius = 0.2;
    shape.height = 0.8;
    kernel::ObjectRecord rec;
    rec.object = std::make_shared<const kernel::Object>(tessellate::testing::make_cylinder(shape));
    rec.placement = kernel::DefPlacement{def, std::nullopt};
    const auto part = d.insert_object_record(std::move(rec));
    kernel::DocumentEdit::of(d).components.at_mut(def).members.push_back(part);
    for (int i = 0; i < 12; ++i)
      for (int j = 0; j < 9; ++j) {
        kernel::InstanceRecord inst;
        inst.def = def;
        inst.pose = kernel::Transform::translation({i * 0.5, (i + j) % 3 * 0.3, j * 1.0});
        d.insert_instance_record(inst);
      }
    return d;
  }();
  return doc;
}

api::host::PrintPdfParams print_params(bool line_art) {
  api::host::PrintPdfParams p;
  p.view = api::host::StandardView::Front;
  p.scale_label = "1:10";
  p.paper_w = 210;
  p.paper_h = 297;
  p.margin_mm = 12.7;
  p.scale = 0.1;
  p.overlap_mm = 10;
  p.scaled = true;
  p.line_art = line_art;
  p.title_block = p.scale_bar = p.marks = true;
  p.orientation = api::host::Orientation::Portrait;
  return p;
}

double rss_mb(long kilobytes) { return static_cast<double>(kilobytes) / 1024.0; }

/// The peak resident size of a child that prints once (MB); negative when the print fails.
double child_peak_mb(const kernel::Document& doc, const api::host::PrintPdfParams& params) {
  const pid_t pid = fork();
  if (pid == 0) {
    auto pdf = zuv_cli::print::print_pdf(doc, params, "bench");
    _exit(pdf && pdf->pages == 16 ? 0 : 1);
  }
  int status = 0;
  rusage usage{};
  if (pid < 0 || wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
  return rss_mb(usage.ru_maxrss);
}

void BM_ShadedPrint4x4Tiles(benchmark::State& state) {
  const kernel::Document& doc = cylinder_wall();
  const auto params = print_params(false);
  // Measured before the timed prints, so the child starts from the document alone.
  rusage before{};
  getrusage(RUSAGE_SELF, &before);
  const double peak = child_peak_mb(doc, params);
  std::size_t pdf_bytes = 0, pages = 0;
  for (auto _ : state) {
    auto pdf = zuv_cli::print::print_pdf(doc, params, "bench");
    if (!pdf) {
      state.SkipWithError(api::host::refusal_of(pdf.error()).explanation.c_str());
      return;
    }
    pdf_bytes = pdf->pdf.size();
    pages = pdf->pages;
    benchmark::DoNotOptimize(pdf->pdf.data());
  }
  state.counters["pages"] = static_cast<double>(pages);
  state.counters["pdf_MB"] = static_cast<double>(pdf_bytes) / (1024.0 * 1024.0);
  state.counters["before_rss_MB"] = rss_mb(before.ru_maxrss);
  state.counters["print_peak_rss_MB"] = peak;
  // Columns of 2180 px (184.6 mm with the overlap) and a last one of 2062, rows of 3090 px and a
  // last one of 2972, three bytes a pixel.
  state.counters["raw_tiles_MB"] = (3.0 * 2180 + 2062) * (3.0 * 3090 + 2972) * 3 / (1024.0 * 1024.0);
}
BENCHMARK(BM_ShadedPrint4x4Tiles)->Unit(benchmark::kMillisecond)->Iterations(2);

void BM_LineArtPrint4x4Tiles(benchmark::State& state) {
  const kernel::Document& doc = cylinder_wall();
  const auto params = print_params(true);
  std::size_t pdf_bytes = 0;
  for (auto _ : state) {
    auto pdf = zuv_cli::print::print_pdf(doc, params, "bench");
    if (!pdf || pdf->pages != 16) {
      state.SkipWithError("the line-art print failed or did not tile 4 × 4");
      return;
    }
    pdf_bytes = pdf->pdf.size();
    benchmark::DoNotOptimize(pdf->pdf.data());
  }
  state.counters["pdf_MB"] = static_cast<double>(pdf_bytes) / (1024.0 * 1024.0);
}
BENCHMARK(BM_LineArtPrint4x4Tiles)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace print_bench
