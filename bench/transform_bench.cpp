// Single `zuv.entity.move` envelopes on a document of 100 boxes, the way `zuv-cli run` sends them:
// script frames read by the script reader, dispatched one by one through a connection named like
// the run subcommand's and the headless host, each reply rendered as its line. The cost of one move
// is measured after 500 and after 5,000 earlier moves; it must not grow with the history (at most
// 1.2× between the two).
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "api/connection.hpp"
#include "kernel/document/document.hpp"
#include "zuv_cli/host/host.hpp"
#include "zuv_cli/transport/script.hpp"

namespace transform_bench {

using namespace zuv;
using Json = nlohmann::json;

constexpr int kBoxes = 100;

struct Session {
  api::Connection connection{"zuv-cli:run"};
  kernel::Document document;
  zuv_cli::host::CliHost host;
  std::vector<std::string> objects;
  std::size_t moves = 0;
  std::size_t reply_bytes = 0;

  /// Dispatches one frame as `run` does and answers its reply.
  Json send(const Json& frame) {
    auto request = api::read_request(frame);
    if (!request) return Json();
    auto reply = connection.dispatch(document, host, *request);
    if (!reply) return Json();
    Json out = reply->to_json();
    reply_bytes += out.dump().size();  // the line `run` prints
    return out;
  }

  /// The next move envelope: the boxes in turn, each lifted a millimetre.
  Json move_frame() {
    const std::string& id = objects[moves % objects.size()];
    ++moves;
    return Json::parse(fmt::format(
        R"({{"jsonrpc":"2.0","id":{},"method":"zuv.entity.move","params":{{"ids":["{}"],"translation":[0,0,0.001]}}}})",
        1000 + moves, id));
  }

  bool setup(std::size_t earlier_moves) {
    std::string script = R"({"jsonrpc":"2.0","id":1,"method":"zuv.meta.hello","params":{"protocol":1}})"
                         "\n"
                         R"({"jsonrpc":"2.0","id":2,"method":"zuv.doc.new","params":{}})"
                         "\n";
    for (int i = 0; i < kBoxes; ++i) {
      const int x = 2 * (i % 10), y = 2 * (i / 10);
      script += fmt::format(
          R"({{"jsonrpc":"2.0","id":{},"method":"zuv.doc.transact","params":{{"commands":[)"
          R"({{"method":"zuv.sketch.draw_rect","params":{{"plane":{{"ground":true}},"corner_a":[{},{},0],"corner_b":[{},{},0]}},"as":"r"}},)"
          R"({{"method":"zuv.solid.extrude","params":{{"region":{{"$ref":"r#/region_id"}},"distance":1}}}}]}}}})"
          "\n",
          i + 3, x, y, x + 1, y + 1);
    }
    auto frames = zuv_cli::run::parse_script(script);
    if (!frames) return false;
    for (const auto& f : *frames) {
      const Json reply = send(f.value);
      if (!reply.contains("result")) return false;
      const Json& results = reply["result"];
      if (results.contains("results")) objects.push_back(results["results"][1]["object_id"]);
    }
    for (std::size_t i = 0; i < earlier_moves; ++i)
      if (!send(move_frame()).contains("result")) return false;
    return objects.size() == static_cast<std::size_t>(kBoxes);
  }
};

void BM_MoveAfterEarlierMoves(benchmark::State& state) {
  Session s;
  if (!s.setup(static_cast<std::size_t>(state.range(0)))) {
    state.SkipWithError("setting up the boxes or the earlier moves failed");
    return;
  }
  for (auto _ : state) {
    state.PauseTiming();
    const Json frame = s.move_frame();
    state.ResumeTiming();
    if (!s.send(frame).contains("result")) {
      state.SkipWithError("a move was refused");
      break;
    }
  }
  state.counters["undo_depth"] = static_cast<double>(s.document.stores().undo_stack.size());
}
// 200 timed moves after 500, then after 5,000 earlier ones.
BENCHMARK(BM_MoveAfterEarlierMoves)->Arg(500)->Arg(5000)->Iterations(200)->Unit(benchmark::kMicrosecond);

}  // namespace transform_bench
