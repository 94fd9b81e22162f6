// Shared helpers of the protocol tests: a host that does nothing, and sending envelopes through a Connection.
#pragma once

#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "api/connection.hpp"
#include "api/handlers.hpp"
#include "api/host.hpp"
#include "kernel/document/document.hpp"

namespace zuv::api::testing {

/// A host whose own operations succeed without touching anything (new_document empties the document).
struct StubHost : host::Host {
  host::Outcome<void> new_document(kernel::Document& doc) override {
    doc = kernel::Document();
    return {};
  }
  host::Outcome<void> open_document(kernel::Document&, const std::string& path) override {
    return std::unexpected(Refusal::api("load_failed", path + ": no such file"));
  }
  host::Outcome<std::optional<host::Bytes>> save_document(const kernel::Document&,
                                                          const std::optional<std::string>&) override {
    return std::nullopt;
  }
  host::Outcome<std::optional<host::Bytes>> export_document(const kernel::Document&, const std::string&,
                                                            const std::optional<std::string>&, std::uint32_t) override {
    return std::nullopt;
  }
  host::Outcome<host::ImportReport> import_document(kernel::Document&, const std::string&,
                                                    const host::ImportOptions&) override {
    return host::ImportReport{};
  }
  host::Outcome<host::SnapshotResult> snapshot(const kernel::Document&, const host::SnapshotRequest&) override {
    return host::SnapshotResult{};
  }
  host::Outcome<void> write_snapshot(const std::string&, const host::Bytes&) override { return {}; }
  host::Outcome<host::LineDrawingResult> line_drawing(const kernel::Document&,
                                                      const host::LineDrawingRequest&) override {
    return host::LineDrawingResult{};
  }
  host::Outcome<host::PrintPdfResult> print_pdf(const kernel::Document&, const host::PrintPdfParams&) override {
    return host::PrintPdfResult{};
  }
};

/// Sends one envelope (JSON text) and answers the printed reply, or "" when there is none; the
/// document must keep its invariants after every command.
inline std::string send(Connection& conn, kernel::Document& doc, host::Host& host, const std::string& envelope) {
  auto req = read_request(Json::parse(envelope));
  if (!req) {
    ADD_FAILURE() << "malformed envelope: " << req.error();
    return {};
  }
  auto reply = conn.dispatch(doc, host, *req);
  if (auto valid = doc.validate(); !valid) ADD_FAILURE() << "after " << envelope << ": " << valid.error();
  return reply ? reply->to_json().dump() : std::string();
}

/// A request envelope with numeric id `id`.
inline std::string env(int id, const std::string& method, const std::string& params = "") {
  std::string s = R"({"jsonrpc":"2.0","id":)" + std::to_string(id) + R"(,"method":")" + method + "\"";
  if (!params.empty()) s += R"(,"params":)" + params;
  return s + "}";
}

/// A connection with every command handler, past hello and attached to `doc`.
struct ConnectedFixture : ::testing::Test {
  commands::HandlerTable table;
  Connection conn{"zuv-cli:test"};
  kernel::Document doc;
  StubHost host;
  int next_id = 10;
  ConnectedFixture() {
    commands::register_all(table);
    conn.use_handlers(table);
    send(conn, doc, host, env(0, "zuv.meta.hello", R"({"protocol":1})"));
    send(conn, doc, host, env(0, "zuv.doc.attach"));
  }
  /// The whole reply to `method` with `params`, under the next id.
  nlohmann::json call(const std::string& method, const nlohmann::json& params) {
    return nlohmann::json::parse(send(conn, doc, host, env(next_id++, method, params.dump())));
  }
  /// The result of a call expected to succeed; a lone command's first result, a transaction's
  /// whole result.
  nlohmann::json ok(const std::string& method, const nlohmann::json& params = nlohmann::json::object()) {
    const nlohmann::json r = call(method, params);
    EXPECT_TRUE(r.contains("result")) << method << " " << params.dump() << " → " << r.dump();
    const nlohmann::json res = r.value("result", nlohmann::json());
    if (method != "zuv.doc.transact" && res.is_object() && res.contains("results")) return res["results"][0];
    return res;
  }
  /// The error of a call expected to fail.
  nlohmann::json error(const std::string& method, const nlohmann::json& params) {
    const nlohmann::json r = call(method, params);
    EXPECT_TRUE(r.contains("error")) << method << " " << params.dump() << " → " << r.dump();
    return r.value("error", nlohmann::json());
  }
  /// The refusal code of a call expected to be refused.
  std::string refusal(const std::string& method, const nlohmann::json& params) {
    return error(method, params)["data"].value("refusal", std::string("(none)"));
  }
  /// A unit box extruded from a rectangle at x; answers its object id.
  std::string box(double x) {
    const nlohmann::json r = ok("zuv.sketch.draw_rect",
                                {{"plane", {{"ground", true}}}, {"corner_a", {x, 0, 0}}, {"corner_b", {x + 1, 1, 0}}});
    return ok("zuv.solid.extrude", {{"region", r["region_id"]}, {"distance", 1}})["object_id"];
  }
};

}  // namespace zuv::api::testing
