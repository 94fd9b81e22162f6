// Proven undo and redo on a large solid: a push/pull that grows walls on one quad of a 10,000-face
// torus, taken back and replayed through the object's history (re-anchoring, replay on a copy,
// proof check and alignment, validation).
#include <benchmark/benchmark.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "support/solids.hpp"
#include "kernel/history/history.hpp"

namespace history_bench {

using namespace zuv::kernel;
using zuv::fixtures::torus;

// Times one direction; the other runs untimed so that every iteration starts from the same state.
void step(benchmark::State& state, bool time_undo) {
  Object o = torus(200, 50);
  History h;
  if (!h.apply(o, kernel_op::PushPull{FaceId{1, 1}, 0.01})) {
    state.SkipWithError("push/pull refused");
    return;
  }
  for (auto _ : state) {
    if (!time_undo) state.PauseTiming();
    const bool undone = h.undo(o).has_value();
    if (!time_undo) state.ResumeTiming();
    if (time_undo) state.PauseTiming();
    const bool redone = h.redo(o).has_value();
    if (time_undo) state.ResumeTiming();
    if (!undone || !redone) {
      state.SkipWithError("undo or redo refused");
      break;
    }
  }
  state.counters["faces"] = static_cast<double>(o.faces.size());
}

void BM_UndoPushPullTorus10k(benchmark::State& state) { step(state, true); }
void BM_RedoPushPullTorus10k(benchmark::State& state) { step(state, false); }
BENCHMARK(BM_UndoPushPullTorus10k)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RedoPushPullTorus10k)->Unit(benchmark::kMillisecond);

// The proof check alone: a copy of the solid verified against its own proof.
void BM_VerifyProofTorus10k(benchmark::State& state) {
  const Object o = torus(200, 50);
  const StateProof proof = StateProof::of(o);
  for (auto _ : state) {
    state.PauseTiming();
    Object copy = o;
    state.ResumeTiming();
    if (!proof.verify_and_align(copy)) state.SkipWithError("proof refused");
  }
}
BENCHMARK(BM_VerifyProofTorus10k)->Unit(benchmark::kMillisecond);

}  // namespace history_bench
