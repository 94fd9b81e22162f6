// A protocol session for benchmarks: one connection, document and headless host, and envelopes
// sent under increasing ids, as `zuv-cli run` sends them.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "api/connection.hpp"
#include "api/envelope.hpp"
#include "kernel/document/document.hpp"
#include "zuv_cli/host/host.hpp"

namespace zuv::bench {

struct ProtocolSession {
  api::Connection connection{"zuv-cli:run"};
  kernel::Document document;
  zuv_cli::host::CliHost host;
  int next_id = 1;

  /// The reply to `method` with `params`, or null when there is none.
  nlohmann::json send(const std::string& method, nlohmann::json params) {
    nlohmann::json frame{{"jsonrpc", "2.0"}, {"id", next_id++}, {"method", method}, {"params", std::move(params)}};
    auto request = api::read_request(frame);
    if (!request) return nlohmann::json();
    auto reply = connection.dispatch(document, host, *request);
    return reply ? reply->to_json() : nlohmann::json();
  }
};

}  // namespace zuv::bench
