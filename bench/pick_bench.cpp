// One `zuv.query.raycast` envelope through a connection named like the run subcommand's, into
// documents of 100 and 10,000 unit boxes on a grid; the ray comes straight down onto one box near
// the middle. Objects are passed over by their kept boxes, so the cost per ray grows with the
// number of objects by a box test each, not by their vertices and faces.
#include <cmath>
#include <string>

#include <benchmark/benchmark.h>

#include "api/connection.hpp"
#include "kernel/document/document.hpp"
#include "kernel/geom/profile.hpp"
#include "kernel/ops/extrude.hpp"
#include "zuv_cli/host/host.hpp"

namespace pick_bench {

using namespace zuv;
using Json = nlohmann::json;

/// A unit box with its base corner at (x, y, 0).
kernel::Object unit_box_at(double x, double y) {
  auto profile = kernel::Profile::make(kernel::Plane{{0, 0, 1}, 0},
                                       {{x, y, 0}, {x + 1, y, 0}, {x + 1, y + 1, 0}, {x, y + 1, 0}}, {});
  return *kernel::from_extrusion(*profile, 1.0);
}

struct RaySession {
  api::Connection connection{"zuv-cli:run"};
  kernel::Document document;
  zuv_cli::host::CliHost host;

  Json send(const Json& frame) {
    auto request = api::read_request(frame);
    if (!request) return Json();
    auto reply = connection.dispatch(document, host, *request);
    return reply ? reply->to_json() : Json();
  }
};

Json envelope(int id, const char* method, Json params) {
  return Json{{"jsonrpc", "2.0"}, {"id", id}, {"method", method}, {"params", std::move(params)}};
}

void BM_RaycastOneBoxAmong(benchmark::State& state) {
  const int side = static_cast<int>(std::lround(std::sqrt(static_cast<double>(state.range(0)))));
  RaySession s;
  for (int i = 0; i < side; ++i)
    for (int j = 0; j < side; ++j) s.document.insert_object_record(unit_box_at(2.0 * i, 2.0 * j));
  s.send(envelope(1, "zuv.meta.hello", Json{{"protocol", 1}}));
  s.send(envelope(2, "zuv.doc.attach", Json::object()));
  const double mid = 2.0 * (side / 2) + 0.5;
  const Json ray = envelope(3, "zuv.query.raycast", Json{{"origin", {mid, mid, 10.0}}, {"dir", {0.0, 0.0, -1.0}}});
  for (auto _ : state) {
    const Json reply = s.send(ray);
    if (!reply.contains("result")) {
      state.SkipWithError(reply.dump().c_str());
      return;
    }
    benchmark::DoNotOptimize(reply);
  }
  state.counters["objects"] = side * side;
}
BENCHMARK(BM_RaycastOneBoxAmong)->Arg(100)->Arg(10000)->Unit(benchmark::kMicrosecond);

}  // namespace pick_bench
