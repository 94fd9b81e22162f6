// Cost of the rollback copy of a document and of a long run of transaction-wrapped edits.
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>

#include "kernel/document/document.hpp"
#include "kernel/document/sketch_ops.hpp"
#include "kernel/history/actions.hpp"
#include "kernel/ops/extrude.hpp"
#include "kernel/geom/profile.hpp"
#include "support/solids.hpp"
#include "kernel/document/attributes.hpp"
#include "kernel/document/naming.hpp"

namespace document_bench {

using namespace zuv::kernel;

const Plane kXY{Vec3{0, 0, 1}, 0.0};

// `records` boxes and `history` undo entries (renames, one per box in turn).
Document make_document(std::size_t records, std::size_t history) {
  Document doc;
  const Object box = zuv::fixtures::make_box();
  std::vector<ObjectId> ids;
  for (std::size_t i = 0; i < records; ++i) ids.push_back(doc.insert_object_record(box));
  for (std::size_t i = 0; i < history; ++i) (void)set_node_name(doc, ids[i % ids.size()], "box " + std::to_string(i));
  return doc;
}

// The rollback copy a transaction takes: per record a few pointer copies, nothing per history entry.
void BM_CopyDocument(benchmark::State& state) {
  const auto records = static_cast<std::size_t>(state.range(0));
  const auto history = static_cast<std::size_t>(state.range(1));
  const Document doc = make_document(records, history);
  for (auto _ : state) {
    Document copy = doc;
    benchmark::DoNotOptimize(copy);
  }
  // Seconds per (record / 1e9), i.e. nanoseconds per record.
  state.counters["ns_per_record"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * static_cast<double>(records) / 1e9,
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_CopyDocument)
    ->Args({10000, 0})
    ->Args({10000, 10000})
    ->Args({10000, 100000})
    ->Unit(benchmark::kMicrosecond);

// 5,000 edits, each wrapped like a transaction: copy, edit (rename, attribute, sketch move),
// fold the records into one compound entry, drop the copy. Reports the mean cost of the first
// and the last 500 edits; the history grows by one entry per edit.
void BM_TransactionLoop(benchmark::State& state) {
  constexpr int kEdits = 5000;
  constexpr int kWindow = 500;
  double first = 0, last = 0;
  for (auto _ : state) {
    state.PauseTiming();
    Document doc = make_document(1000, 0);
    const ObjectId target = doc.stores().objects.key_list().front();
    Sketch sk = Sketch::on_plane(kXY);
    (void)sk.add_segment({0, 0, 0}, {1, 0, 0});
    const SketchId sketch = doc.insert_sketch_record(std::move(sk));
    state.ResumeTiming();
    std::vector<double> times;
    times.reserve(kEdits);
    for (int i = 0; i < kEdits; ++i) {
      const auto t0 = std::chrono::steady_clock::now();
      Document rollback = doc;
      const std::size_t depth = doc.stores().undo_stack.size();
      (void)set_node_name(doc, target, "edit " + std::to_string(i));
      (void)set_attr(doc, AttrTarget::of(target), "bench", "i", std::int64_t{i});
      (void)transform_sketch(doc, sketch, Transform::translation({0.001, 0, 0}));
      doc.record(DocAction{
          action::Compound{DocumentEdit::of(doc).undo_stack.take_above(depth), CompoundMeta{"edit", std::nullopt}}});
      benchmark::DoNotOptimize(rollback);
      const auto t1 = std::chrono::steady_clock::now();
      times.push_back(std::chrono::duration<double, std::nano>(t1 - t0).count());
    }
    first = last = 0;
    for (int i = 0; i < kWindow; ++i) {
      first += times[static_cast<std::size_t>(i)];
      last += times[static_cast<std::size_t>(kEdits - kWindow + i)];
    }
    first /= kWindow;
    last /= kWindow;
  }
  state.counters["first500_ns_per_edit"] = first;
  state.counters["last500_ns_per_edit"] = last;
  state.counters["last_over_first"] = last / first;
}
BENCHMARK(BM_TransactionLoop)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace document_bench
