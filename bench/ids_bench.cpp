// Resolving public ids in one command: the resolver is built once per command over the document's own
// stable-id index, so each lookup costs the same however many ids a command reads.
#include <cstdio>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "api/ids.hpp"
#include "kernel/document/document.hpp"

namespace ids_bench {

using namespace zuv;

struct Model {
  kernel::Document doc;
  std::vector<std::string> ids;
  explicit Model(int objects) {
    for (int i = 0; i < objects; ++i) {
      const auto id = doc.insert_object_record(kernel::Object{});
      ids.push_back(api::public_id(kernel::EntityKind::Object, *doc.sid_of(kernel::EntityRef{id})));
    }
  }
};

/// range(0): objects in the document; range(1): ids read by one command (resolver built once).
void BM_ResolveIdsInOneCommand(benchmark::State& state) {
  const Model m(static_cast<int>(state.range(0)));
  const auto n = static_cast<std::size_t>(state.range(1));
  const std::size_t stride = m.ids.size() / n;
  for (auto _ : state) {
    const api::IdResolver resolver(m.doc);
    std::size_t found = 0;
    for (std::size_t i = 0; i < n; ++i) found += resolver.resolve(m.ids[(i * stride) % m.ids.size()]).has_value();
    benchmark::DoNotOptimize(found);
  }
  state.SetItemsProcessed(state.iterations() * state.range(1));
}
BENCHMARK(BM_ResolveIdsInOneCommand)
    ->Args({10000, 1000})
    ->Args({10000, 100})
    ->Args({10000, 10})
    ->Args({1000, 1000})
    ->Unit(benchmark::kMicrosecond);

}  // namespace ids_bench
