// Fuzz entry point: protocol lines through a connection, as `zuv-cli run` reads them. Every line
// must get a clean reply or none, and the document must keep its invariants after each one.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include <nlohmann/json.hpp>

#include "api/connection.hpp"
#include "api/envelope.hpp"
#include "fuzz_host.hpp"
#include "kernel/document/document.hpp"
#include "lines.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace zuv;
  api::Connection connection("zuv-cli:fuzz");
  kernel::Document doc;
  fuzz::MemoryHost host;
  for (const auto line : fuzz::split_lines(data, size, 32)) {
    auto value = nlohmann::json::parse(line, nullptr, false);
    if (value.is_discarded()) continue;
    auto request = api::read_request(value);
    if (!request) continue;
    auto reply = connection.dispatch(doc, host, *request);
    if (reply) (void)reply->to_json().dump();
    if (auto valid = doc.validate(); !valid) {
      std::fprintf(stderr, "document invariant broken after %.*s: %s\n", static_cast<int>(line.size()), line.data(),
                   valid.error().c_str());
      std::abort();
    }
  }
  return 0;
}
