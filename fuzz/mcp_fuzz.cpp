// Fuzz entry point: MCP lines through the server, over a backend that holds its document in
// memory. Every line must get a clean reply or none, encoded as one line.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "api/connection.hpp"
#include "fuzz_host.hpp"
#include "kernel/document/document.hpp"
#include "lines.hpp"
#include "zuv_cli/transport/mcp.hpp"

namespace {

using namespace zuv;

// Drives an MCP server in process with fuzzed lines and checks the document after each one. The
// backend owns the connection, document and host, and its constructor sends the hello and
// new-document requests, so fuzzed lines meet a session that has already started. The server takes
// over the backend, while the entry point keeps a reference to the document for its checks.
class MemoryBackend final : public zuv_cli::mcp::Backend {
 public:
  MemoryBackend() : connection_("zuv-cli:mcp") {
    for (const char* method : {"zuv.meta.hello", "zuv.doc.new"}) {
      const auto params =
          std::string_view(method) == "zuv.meta.hello" ? nlohmann::json{{"protocol", 1}} : nlohmann::json::object();
      auto reply =
          connection_.dispatch(doc_, host_, api::Request{"2.0", api::RequestId::text("startup"), method, params});
      // A failed startup is a fault in the harness or the commands, not in the input, so it stops
      // at once.
      if (!reply || reply->error) std::abort();
    }
  }
  std::expected<std::optional<api::Response>, zuv_cli::live::LiveError> dispatch(api::Request request) override {
    return connection_.dispatch(doc_, host_, request);
  }
  bool live() const override { return false; }
  const kernel::Document& document() const { return doc_; }

 private:
  api::Connection connection_;
  kernel::Document doc_;
  fuzz::MemoryHost host_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto backend = std::make_unique<MemoryBackend>();
  // Taken before the move below. Moving the unique_ptr leaves the object at its address, so the
  // reference holds as long as the server keeps the backend.
  const auto& doc = backend->document();
  zuv_cli::mcp::McpServer server(std::move(backend), api::Profile::Core);
  for (const auto line : fuzz::split_lines(data, size, 32)) {
    auto reply = server.handle_line(line);
    if (reply && zuv_cli::mcp::encode_frame(*reply).find('\n') != std::string::npos) {
      std::fprintf(stderr, "a reply frame holds a line feed\n");
      std::abort();
    }
    if (auto valid = doc.validate(); !valid) {
      std::fprintf(stderr, "document invariant broken: %s\n", valid.error().c_str());
      std::abort();
    }
  }
  return 0;
}
