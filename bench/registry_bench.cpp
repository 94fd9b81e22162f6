// Cost of the command registry: built once per connection and per MCP server, looked up per
// request.
#include <benchmark/benchmark.h>

#include "api/registry.hpp"

namespace registry_bench {

using zuv::api::Profile;
using zuv::api::Registry;

void BM_BuildProtocol1(benchmark::State& state) {
  for (auto _ : state) {
    // The registry is made and destroyed inside the loop, so each iteration pays for both.
    Registry r = Registry::protocol_1();
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_BuildProtocol1);

void BM_LookupAndGrant(benchmark::State& state) {
  const Registry r = Registry::protocol_1();
  const char* names[] = {"zuv.entity.move", "zuv.view.camera", "zuv.attr.delete", "zuv.no.such"};
  std::size_t i = 0;
  for (auto _ : state) {
    // The mask wraps the index over the four names, so i = 5 reads entry 1. A name list whose
    // length is not a power of two would need another way to wrap.
    const auto* d = r.get(names[i++ & 3]);
    // A null lookup ends the test at the first operand, so d->name is read only for a found
    // command.
    benchmark::DoNotOptimize(d != nullptr && Profile::grants(Profile::Core, d->name));
  }
}
BENCHMARK(BM_LookupAndGrant);

void BM_CapabilitiesDump(benchmark::State& state) {
  const Registry r = Registry::protocol_1();
  for (auto _ : state) {
    std::string wire = r.capabilities(Profile::App).dump();
    benchmark::DoNotOptimize(wire);
  }
}
BENCHMARK(BM_CapabilitiesDump);

}  // namespace registry_bench
