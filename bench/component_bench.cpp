// Cost of placing one component instance, with the budget check before it and the commit-time
// limits check after it, in an empty document and in one whose instances render 100,000 parts.
// The kept per-definition counts make both cost the same.
#include <benchmark/benchmark.h>

#include "kernel/document/document.hpp"
#include "kernel/document/components.hpp"
#include "support/solids.hpp"

namespace component_bench {

using namespace zuv::kernel;

// A one-box definition placed `instances` times (each placement renders one part).
std::pair<Document, ComponentId> make_document(std::size_t instances) {
  Document doc;
  const ComponentId def = doc.insert_component_record(ComponentDef{});
  const ObjectId o = doc.insert_object_record(zuv::fixtures::make_box(), DefPlacement{def, std::nullopt});
  DocumentEdit::of(doc).components.at_mut(def).members = {o};
  for (std::size_t i = 0; i < instances; ++i) {
    InstanceRecord r;
    r.def = def;
    r.pose = Transform::translation({double(i), 0, 0});
    doc.insert_instance_record(std::move(r));
  }
  return {std::move(doc), def};
}

void BM_PlaceInstance(benchmark::State& state) {
  auto [doc, def] = make_document(static_cast<std::size_t>(state.range(0)));
  if (!check_component_limits(doc)) state.SkipWithError("the fixture is over the limits");
  for (auto _ : state) {
    auto placed = place_instance(doc, def, Transform::translation({0, 1, 0}));
    auto limits = check_component_limits(doc);
    if (!placed || !limits) state.SkipWithError("placement refused");
    benchmark::DoNotOptimize(placed);
  }
  state.counters["parts_before"] = static_cast<double>(state.range(0));
}
// A fixed count keeps the growing document inside the budget.
BENCHMARK(BM_PlaceInstance)->Arg(0)->Arg(100'000)->Iterations(20'000)->Unit(benchmark::kMicrosecond);

// The first check after an edit the counts cannot follow: the whole document is recounted once.
void BM_RecountDocument(benchmark::State& state) {
  auto [doc, def] = make_document(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    Document copy = doc;
    DocumentEdit::of(copy).instances.at_mut(copy.instance_ids().front()).deleted =
        false;  // a store write the counts do not see
    (void)copy.insert_component_record(ComponentDef{});
    benchmark::DoNotOptimize(expanded_total(copy));
  }
}
BENCHMARK(BM_RecountDocument)->Arg(100'000)->Unit(benchmark::kMillisecond);

}  // namespace component_bench
