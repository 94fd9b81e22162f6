// Lone model-mutating commands through a Connection on a document of 1,000 boxes. Each runs as a
// transaction of one command, so each takes a rollback copy of the document; the cost per command must
// not grow with the history the session builds up. Reports the first and the last 500 of 5,000 commands.
#include <chrono>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "api/connection.hpp"
#include "api/host.hpp"
#include "api/ids.hpp"
#include "kernel/document/document.hpp"
#include "kernel/document/naming.hpp"

namespace connection_bench {

using namespace zuv;
using Json = nlohmann::json;

// Answers the host calls with success and an empty or default result, so no file, import or
// drawing work enters the measured times. Session puts such a host beside a document of boxes and
// a Connection, and both benchmarks push rename requests through its send. Each request is
// dispatched to the handler from rename_table, which edits the document and adds to its undo
// history. The first benchmark compares early and late commands of one session, and the second
// times single commands once that history is long.
struct NullHost : api::host::Host {
  api::host::Outcome<void> new_document(kernel::Document&) override { return {}; }
  api::host::Outcome<void> open_document(kernel::Document&, const std::string&) override { return {}; }
  api::host::Outcome<std::optional<api::host::Bytes>> save_document(const kernel::Document&,
                                                                    const std::optional<std::string>&) override {
    return std::nullopt;
  }
  api::host::Outcome<std::optional<api::host::Bytes>> export_document(const kernel::Document&, const std::string&,
                                                                      const std::optional<std::string>&,
                                                                      std::uint32_t) override {
    return std::nullopt;
  }
  api::host::Outcome<api::host::ImportReport> import_document(kernel::Document&, const std::string&,
                                                              const api::host::ImportOptions&) override {
    return api::host::ImportReport{};
  }
  api::host::Outcome<api::host::SnapshotResult> snapshot(const kernel::Document&,
                                                         const api::host::SnapshotRequest&) override {
    return api::host::SnapshotResult{};
  }
  api::host::Outcome<void> write_snapshot(const std::string&, const api::host::Bytes&) override { return {}; }
  api::host::Outcome<api::host::LineDrawingResult> line_drawing(const kernel::Document&,
                                                                const api::host::LineDrawingRequest&) override {
    return api::host::LineDrawingResult{};
  }
  api::host::Outcome<api::host::PrintPdfResult> print_pdf(const kernel::Document&,
                                                          const api::host::PrintPdfParams&) override {
    return api::host::PrintPdfResult{};
  }
};

// The bits of a corner's index pick its coordinates: bit 0 moves it along x, bit 1 along y, bit 2
// along z. Corner 5 (binary 101) is therefore (x + 1, 0, 1). The face rings below rely on this
// numbering and run counter-clockwise seen from outside, so a change to either needs the other
// checked.
kernel::Object unit_box(double x) {
  std::vector<kernel::Point3> pts;
  for (int i = 0; i < 8; ++i) pts.push_back({x + ((i & 1) ? 1.0 : 0.0), (i & 2) ? 1.0 : 0.0, (i & 4) ? 1.0 : 0.0});
  const std::vector<kernel::IndexRing> faces{{0, 2, 3, 1}, {4, 5, 7, 6}, {0, 1, 5, 4},
                                             {2, 6, 7, 3}, {0, 4, 6, 2}, {1, 3, 7, 5}};
  auto obj = kernel::Object::from_polygons_impl(pts, faces, {}, {}, {}, {}, 1e-9);
  // A refused build gives a default Object instead of an error.
  return obj ? std::move(*obj) : kernel::Object{};
}

/// A stand-in for the rename command: renames one object, recording one undo action.
api::commands::HandlerTable rename_table() {
  api::commands::HandlerTable t;
  t.add("zuv.entity.rename", [](api::commands::Ctx& ctx, const Json& p) -> api::CmdResult {
    // The request carries the id as text, and an id that resolves to nothing is answered with an
    // error reply rather than an exception.
    const auto e = ctx.ids().resolve(p.at("id").get<std::string>());
    if (!e) return std::unexpected(api::unknown_entity(p.at("id").get<std::string>()));
    // std::get throws if the id names something other than an object, so this handler suits only
    // sessions that send object ids, as Session does.
    auto ch = set_node_name(ctx.doc, std::get<kernel::ObjectId>(*e), p.at("name").get<std::string>());
    if (!ch) return std::unexpected(api::CmdError::from_document_error(ch.error()));
    return Json::object();
  });
  return t;
}

// Members are destroyed in reverse order of declaration, so the connection goes before the handler
// table, the host and the document it was used with.
struct Session {
  kernel::Document doc;
  NullHost host;
  api::commands::HandlerTable table = rename_table();
  api::Connection conn{"bench"};
  std::vector<std::string> ids;

  Session() {
    // Boxes are one unit wide and start two units apart, so neighbours never touch: box 3 spans x
    // from 6 to 7.
    for (int i = 0; i < 1000; ++i) {
      const auto id = doc.insert_object_record(unit_box(i * 2.0));
      // The text id is built here from the record's sid in the form the rename handler resolves,
      // for example obj_ff for sid 255.
      ids.push_back("obj_" + fmt_hex(*doc.sid_of(kernel::EntityRef{id})));
    }
    // The handlers are in place before the first request goes out, and the greeting and attach
    // come before any rename.
    conn.use_handlers(table);
    send("zuv.meta.hello", Json{{"protocol", 1}});
    send("zuv.doc.attach", Json::object());
  }
  static std::string fmt_hex(std::uint64_t v) {
    char buf[32];
    // No prefix and no padding. A 64-bit value needs at most 16 hex digits and a terminator, so 32
    // bytes are enough.
    std::snprintf(buf, sizeof buf, "%llx", static_cast<unsigned long long>(v));
    return buf;
  }
  // Requests share the id 1 because each reply is taken straight from dispatch and never matched
  // by id. A missing reply counts as failure, just like an error reply.
  bool send(const std::string& method, Json params) {
    api::Request r{"2.0", api::RequestId::number(1), method, std::move(params)};
    auto reply = conn.dispatch(doc, host, r);
    return reply && !reply->is_error();
  }
};

void BM_LoneMutatingCommands(benchmark::State& state) {
  constexpr int kCommands = 5000;
  constexpr int kWindow = 500;
  for (auto _ : state) {
    // Building 1,000 boxes and attaching would swamp the commands, so the clock stops while a
    // fresh session is made for each iteration.
    state.PauseTiming();
    Session s;
    state.ResumeTiming();
    double first = 0, last = 0;
    for (int i = 0; i < kCommands; ++i) {
      const auto t0 = std::chrono::steady_clock::now();
      // The names cycle through the objects but never repeat, so each rename is a real change:
      // command 1003 turns object 3 from n3 into n1003.
      const bool ok = s.send("zuv.entity.rename",
                             Json{{"id", s.ids[static_cast<std::size_t>(i % 1000)]}, {"name", fmt::format("n{}", i)}});
      const double us = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count();
      if (!ok) state.SkipWithError("command failed");
      // The windows are commands 0 to 499 and 4500 to 4999. They hold sums in microseconds, not
      // means.
      if (i < kWindow) first += us;
      if (i >= kCommands - kWindow) last += us;
    }
    // Assigned anew in each iteration, so the report shows the last of them. Both windows have the
    // same length, so a ratio near 1 means the cost did not grow with the history.
    state.counters["first500_us"] = first;
    state.counters["last500_us"] = last;
    state.counters["last_over_first"] = last / first;
    state.counters["undo_entries"] = static_cast<double>(s.doc.stores().undo_stack.size());
  }
}
BENCHMARK(BM_LoneMutatingCommands)->Unit(benchmark::kMillisecond)->Iterations(3);

/// One lone command on a session that has already run 5,000.
void BM_OneCommandAfterLongHistory(benchmark::State& state) {
  // The session and its 5,000 renames are made before the loop and stay out of the measured time.
  Session s;
  for (int i = 0; i < 5000; ++i)
    s.send("zuv.entity.rename",
           Json{{"id", s.ids[static_cast<std::size_t>(i % 1000)]}, {"name", fmt::format("n{}", i)}});
  // The count starts again, but the prefix m keeps the new names apart from the old ones: the
  // first timed command renames object 1 from n4001 to m1.
  int i = 0;
  for (auto _ : state) {
    ++i;
    benchmark::DoNotOptimize(s.send(
        "zuv.entity.rename", Json{{"id", s.ids[static_cast<std::size_t>(i % 1000)]}, {"name", fmt::format("m{}", i)}}));
  }
}
BENCHMARK(BM_OneCommandAfterLongHistory)->Unit(benchmark::kMicrosecond);

}  // namespace connection_bench
