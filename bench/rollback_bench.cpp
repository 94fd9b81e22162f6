// What one command costs as the document and the session grow: N boxes (a rectangle and an extrude
// each) built through a connection the way `zuv-cli run` sends them, either every command alone, or
// one transaction per box, or all in one transaction, at 10,000 and 30,000 boxes. Each command or
// transaction pays for one rollback point, so the cost per box over the last 1,000 boxes must stay
// within 1.5× of the first 1,000, the transaction-per-box run within 1.5× of the one-transaction
// run, and the lone-command run within 2× of it. Beside them, edits of a palette and renames beside
// many scenes, whose time per command must not grow with the palette or the scenes. Counters are
// this thread's CPU time.
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <jemalloc/jemalloc.h>

#include "api/connection.hpp"
#include "kernel/document/document.hpp"
#include "kernel/document/scenes.hpp"
#include "protocol_session.hpp"
#include "zuv_cli/host/host.hpp"

namespace rollback_bench {

using namespace zuv;
using Json = nlohmann::json;

struct BoxSession : bench::ProtocolSession {
  bool open() {
    return send("zuv.meta.hello", {{"protocol", 1}}).contains("result") &&
           send("zuv.doc.new", Json::object()).contains("result");
  }

  static Json rect(int i) {
    const double x = 2.0 * (i % 300), y = 2.0 * (i / 300);
    return {{"plane", {{"ground", true}}}, {"corner_a", {x, y, 0}}, {"corner_b", {x + 1, y + 1, 0}}};
  }

  /// One box as two lone commands.
  bool box_alone(int i) {
    const Json drawn = send("zuv.sketch.draw_rect", rect(i));
    if (!drawn.contains("result")) return false;
    const Json region = drawn["result"]["results"][0]["region_id"];
    return send("zuv.solid.extrude", {{"region", region}, {"distance", 1}}).contains("result");
  }

  static void box_steps(int i, Json& commands) {
    const std::string r = fmt::format("r{}", i);
    commands.push_back({{"method", "zuv.sketch.draw_rect"}, {"as", r}, {"params", rect(i)}});
    commands.push_back(
        {{"method", "zuv.solid.extrude"}, {"params", {{"region", {{"$ref", r + "#/region_id"}}}, {"distance", 1}}}});
  }
};

/// This thread's CPU seconds: the ratios stay meaningful on a machine shared with other work.
double thread_seconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

/// Hands the pages an earlier run freed back to the system, so that every run starts on the heap of
/// a fresh process: a run after a larger one would otherwise find the memory of its first boxes
/// already mapped, and its first 1,000 boxes would look cheaper than they are.
void return_freed_pages() {
  mallctl("thread.tcache.flush", nullptr, nullptr, nullptr, 0);
  mallctl(fmt::format("arena.{}.purge", MALLCTL_ARENAS_ALL).c_str(), nullptr, nullptr, nullptr, 0);
}

/// The CPU seconds of a run of n boxes, and of its first and last 1,000 boxes.
class BoxClock {
 public:
  explicit BoxClock(int n) : n_(n), start_(thread_seconds()) {}

  void add(int box, double seconds) {
    if (box < 1000) first_ += seconds;
    if (box >= n_ - 1000) last_ += seconds;
  }

  void report(benchmark::State& state) const {
    state.counters["total_cpu_s"] = thread_seconds() - start_;
    state.counters["first1k_ms_per_box"] = first_;
    state.counters["last1k_ms_per_box"] = last_;
    state.counters["last_over_first"] = last_ / first_;
  }

 private:
  int n_;
  double start_;
  double first_ = 0, last_ = 0;
};

/// Every command alone; per-box cost over the first and the last 1,000 boxes.
void BM_BoxesEveryCommandAlone(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  for (auto _ : state) {
    return_freed_pages();
    BoxSession s;
    if (!s.open()) {
      state.SkipWithError("opening the session failed");
      return;
    }
    BoxClock clock(n);
    for (int i = 0; i < n; ++i) {
      const double tb = thread_seconds();
      if (!s.box_alone(i)) {
        state.SkipWithError("a box was refused");
        return;
      }
      clock.add(i, thread_seconds() - tb);
    }
    clock.report(state);
  }
}
BENCHMARK(BM_BoxesEveryCommandAlone)->Arg(10000)->Arg(30000)->Iterations(1)->Unit(benchmark::kSecond);

/// One transaction per box.
void BM_BoxesTransactionPerBox(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  for (auto _ : state) {
    return_freed_pages();
    BoxSession s;
    if (!s.open()) {
      state.SkipWithError("opening the session failed");
      return;
    }
    BoxClock clock(n);
    for (int i = 0; i < n; ++i) {
      Json commands = Json::array();
      BoxSession::box_steps(i, commands);
      const double tb = thread_seconds();
      if (!s.send("zuv.doc.transact", {{"commands", std::move(commands)}}).contains("result")) {
        state.SkipWithError("a box was refused");
        return;
      }
      clock.add(i, thread_seconds() - tb);
    }
    clock.report(state);
  }
}
BENCHMARK(BM_BoxesTransactionPerBox)->Arg(10000)->Arg(30000)->Iterations(1)->Unit(benchmark::kSecond);

/// All boxes in one transaction (the envelope is built outside the timing).
void BM_BoxesOneTransaction(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  for (auto _ : state) {
    state.PauseTiming();
    return_freed_pages();
    auto s = std::make_unique<BoxSession>();
    Json commands = Json::array();
    for (int i = 0; i < n; ++i) BoxSession::box_steps(i, commands);
    if (!s->open()) {
      state.SkipWithError("opening the session failed");
      return;
    }
    state.ResumeTiming();
    const double t0 = thread_seconds();
    if (!s->send("zuv.doc.transact", {{"commands", std::move(commands)}}).contains("result")) {
      state.SkipWithError("the transaction was refused");
      return;
    }
    state.counters["total_cpu_s"] = thread_seconds() - t0;
    state.PauseTiming();
    s.reset();  // freeing the document is not the transaction's cost
    state.ResumeTiming();
  }
}
BENCHMARK(BM_BoxesOneTransaction)->Arg(10000)->Arg(30000)->Iterations(1)->Unit(benchmark::kSecond);

/// A palette of N materials, each carrying one attribute, made in one transaction; then lone
/// commands that each write one attribute or one material. Each command's rollback point must
/// cost what it writes, so the time per command stays flat from 1,000 to 10,000 materials.
void BM_PaletteEditsAlone(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  constexpr int kEdits = 2000;
  for (auto _ : state) {
    state.PauseTiming();
    BoxSession s;
    if (!s.open()) {
      state.SkipWithError("opening the session failed");
      return;
    }
    Json setup = Json::array();
    for (int i = 0; i < n; ++i) {
      const std::string m = fmt::format("m{}", i);
      setup.push_back({{"method", "zuv.material.create"},
                       {"as", m},
                       {"params", {{"name", m}, {"color", {static_cast<unsigned>(i % 256), 0u, 0u}}}}});
      setup.push_back(
          {{"method", "zuv.attr.set"},
           {"params", {{"target", {{"$ref", m + "#/material"}}}, {"ns", "bench"}, {"key", "k"}, {"value", i}}}});
    }
    const Json made = s.send("zuv.doc.transact", {{"commands", std::move(setup)}});
    if (!made.contains("result")) {
      state.SkipWithError("the palette was refused");
      return;
    }
    std::vector<std::string> ids;
    for (const Json& r : made["result"]["results"])
      if (r.contains("material")) ids.push_back(r["material"].get<std::string>());
    state.ResumeTiming();
    const double t0 = thread_seconds();
    for (int e = 0; e < kEdits; ++e) {
      const std::string& id = ids[static_cast<std::size_t>(e * 7919) % ids.size()];
      const Json reply =
          e % 2 == 0
              ? s.send("zuv.attr.set", {{"target", id}, {"ns", "bench"}, {"key", "k"}, {"value", -e}})
              : s.send("zuv.material.set_opacity", {{"material", id}, {"alpha", static_cast<unsigned>(e % 256)}});
      if (!reply.contains("result")) {
        state.SkipWithError("an edit was refused");
        return;
      }
    }
    state.counters["us_per_edit"] = 1e6 * (thread_seconds() - t0) / kEdits;
  }
}
BENCHMARK(BM_PaletteEditsAlone)->Arg(1000)->Arg(10000)->Iterations(1)->Unit(benchmark::kMillisecond);

/// A box, 32 hidden tags and N scenes, each scene holding the hidden tags it captured; then lone
/// renames of the box, each a transaction with its rollback point. The point shares the scenes
/// instead of copying them, so the time per rename stays flat from no scenes to 10,000.
void BM_RenamesBesideScenes(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  constexpr int kTags = 32;
  constexpr int kRenames = 2000;
  for (auto _ : state) {
    state.PauseTiming();
    BoxSession s;
    if (!s.open() || !s.box_alone(0)) {
      state.SkipWithError("opening the session failed");
      return;
    }
    for (int t = 0; t < kTags; ++t)
      if (!s.send("zuv.tag.create", {{"path", {fmt::format("t{}", t)}}, {"hidden", true}}).contains("result")) {
        state.SkipWithError("a tag was refused");
        return;
      }
    // The scenes are added in the kernel: through the protocol each would pay for the list so far.
    kernel::SceneCapture what;
    for (int i = 0; i < n; ++i)
      if (!kernel::add_scene(s.document, fmt::format("s{}", i), std::nullopt, what, std::nullopt, std::nullopt)) {
        state.SkipWithError("a scene was refused");
        return;
      }
    const Json object = s.send("zuv.query.scene", Json::object())["result"]["tree"][0]["id"];
    state.ResumeTiming();
    const double t0 = thread_seconds();
    for (int e = 0; e < kRenames; ++e)
      if (!s.send("zuv.entity.rename", {{"id", object}, {"name", fmt::format("box {}", e)}}).contains("result")) {
        state.SkipWithError("a rename was refused");
        return;
      }
    state.counters["us_per_rename"] = 1e6 * (thread_seconds() - t0) / kRenames;
  }
}
BENCHMARK(BM_RenamesBesideScenes)->Arg(0)->Arg(1000)->Arg(10000)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace rollback_bench
