// Drawing through the protocol: 1,000 rectangles into one sketch, each a request on a Connection.
// Reports the time per command over the first and the last 50 rectangles, so growth with the
// sketch's size shows as a ratio.
#include <chrono>
#include <string>

#include <benchmark/benchmark.h>

#include "api/commands/history.hpp"
#include "api/commands/query.hpp"
#include "api/commands/sketch.hpp"
#include "api/commands/solid.hpp"
#include "api/connection.hpp"
#include "api/envelope.hpp"
#include "api/host.hpp"
#include "kernel/document/document.hpp"

namespace draw_bench {

using zuv::api::Json;
namespace host = zuv::api::host;

// Stands in for the application behind the connection: a new document is a fresh empty one, and
// the other calls succeed with empty or default results. The benchmark wraps each rectangle in a
// request envelope, and send parses it, dispatches it against the document and turns the reply
// back into JSON. The first reply supplies the sketch that later requests draw into, so the
// commands must run in order.
struct NullHost : host::Host {
  host::Outcome<void> new_document(zuv::kernel::Document& doc) override {
    doc = zuv::kernel::Document();
    return {};
  }
  host::Outcome<void> open_document(zuv::kernel::Document&, const std::string&) override { return {}; }
  host::Outcome<std::optional<host::Bytes>> save_document(const zuv::kernel::Document&,
                                                          const std::optional<std::string>&) override {
    return std::nullopt;
  }
  host::Outcome<std::optional<host::Bytes>> export_document(const zuv::kernel::Document&, const std::string&,
                                                            const std::optional<std::string>&, std::uint32_t) override {
    return std::nullopt;
  }
  host::Outcome<host::ImportReport> import_document(zuv::kernel::Document&, const std::string&,
                                                    const host::ImportOptions&) override {
    return host::ImportReport{};
  }
  host::Outcome<host::SnapshotResult> snapshot(const zuv::kernel::Document&, const host::SnapshotRequest&) override {
    return host::SnapshotResult{};
  }
  host::Outcome<void> write_snapshot(const std::string&, const host::Bytes&) override { return {}; }
  host::Outcome<host::LineDrawingResult> line_drawing(const zuv::kernel::Document&,
                                                      const host::LineDrawingRequest&) override {
    return host::LineDrawingResult{};
  }
  host::Outcome<host::PrintPdfResult> print_pdf(const zuv::kernel::Document&, const host::PrintPdfParams&) override {
    return host::PrintPdfResult{};
  }
};

// Builds a JSON-RPC 2.0 envelope, the form that send parses again.
Json request(int id, const std::string& method, Json params) {
  return Json{{"jsonrpc", "2.0"}, {"id", id}, {"method", method}, {"params", std::move(params)}};
}

// Takes raw JSON rather than a ready request, so parsing the envelope and serialising the reply
// are part of the measured cost. An envelope that does not parse ends the program. When there is
// no reply the result is a null value, which has no result key and so counts as a failure in the
// caller.
Json send(zuv::api::Connection& conn, zuv::kernel::Document& doc, NullHost& h, const Json& envelope) {
  auto req = zuv::api::read_request(envelope);
  if (!req) std::abort();
  auto reply = conn.dispatch(doc, h, *req);
  return reply ? reply->to_json() : Json();
}

void BM_ThousandRectanglesIntoOneSketch(benchmark::State& state) {
  constexpr int kCount = 1000;
  constexpr int kWindow = 50;
  // Registered once and shared by the iterations. It is declared outside the loop, so it outlives
  // each connection that uses it.
  zuv::api::commands::HandlerTable table;
  zuv::api::commands::register_history(table);
  zuv::api::commands::register_sketch(table);
  zuv::api::commands::register_solid(table);
  zuv::api::commands::register_query(table);
  // Summed over the iterations and divided by their number at the end.
  double first_total = 0.0, last_total = 0.0;
  for (auto _ : state) {
    state.PauseTiming();
    zuv::kernel::Document doc;
    NullHost h;
    zuv::api::Connection conn("zuv-cli:bench");
    conn.use_handlers(table);
    send(conn, doc, h, request(0, "zuv.meta.hello", Json{{"protocol", 1}}));
    send(conn, doc, h, request(0, "zuv.doc.attach", Json::object()));
    state.ResumeTiming();
    std::string sketch;
    for (int i = 0; i < kCount; ++i) {
      // Disjoint unit squares in a row of 1,000, each a new region of the same sketch.
      const double x = 2.0 * i;
      // Only the first rectangle names the ground plane. Later ones name the sketch from the first
      // reply, which keeps them in one sketch.
      Json plane = sketch.empty() ? Json{{"ground", true}} : Json{{"sketch", sketch}};
      Json params{{"plane", plane}, {"corner_a", {x, 0.0, 0.0}}, {"corner_b", {x + 1.0, 1.0, 0.0}}};
      // The parameters are built before the clock starts, but wrapping them in an envelope falls
      // inside the measured span.
      const auto t0 = std::chrono::steady_clock::now();
      const Json reply = send(conn, doc, h, request(i + 1, "zuv.sketch.draw_rect", std::move(params)));
      const double dt = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
      // The run stops at the first refusal with the reply as its message, since later timings
      // would describe a smaller sketch.
      if (!reply.contains("result")) {
        state.SkipWithError(reply.dump().c_str());
        return;
      }
      // Read after the time was taken, and only once. It relies on the reply listing the drawn
      // sketch in its first result.
      if (sketch.empty()) sketch = reply["result"]["results"][0]["sketch"];
      // Rectangles 0 to 49 and 950 to 999.
      if (i < kWindow) first_total += dt;
      if (i >= kCount - kWindow) last_total += dt;
    }
  }
  const double runs = static_cast<double>(state.iterations());
  // Seconds become microseconds per command: 0.03 s over 3 runs of 50 commands is 200.
  state.counters["first50_us_per_cmd"] = first_total / runs / kWindow * 1e6;
  state.counters["last50_us_per_cmd"] = last_total / runs / kWindow * 1e6;
  // Both totals cover the same number of commands, so they can be divided directly. A value near 1
  // means the time per command does not depend on the sketch's size.
  state.counters["growth"] = last_total / first_total;
}
BENCHMARK(BM_ThousandRectanglesIntoOneSketch)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace draw_bench
