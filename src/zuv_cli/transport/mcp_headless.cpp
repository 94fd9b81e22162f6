// The headless backend of the MCP server: its own connection, document and host.

#include <fmt/format.h>

#include "api/connection.hpp"
#include "kernel/base/error.hpp"
#include "kernel/document/document.hpp"
#include "zuv_cli/host/host.hpp"
#include "zuv_cli/transport/mcp.hpp"

namespace zuv::zuv_cli::mcp {
namespace {

class HeadlessBackend final : public Backend {
 public:
  HeadlessBackend() : connection_("zuv-cli:mcp"), document_(std::make_unique<kernel::Document>()) {}

  std::expected<std::optional<api::Response>, live::LiveError> dispatch(api::Request request) override {
    return connection_.dispatch(*document_, host_, request);
  }
  bool live() const override { return false; }

 private:
  api::Connection connection_;
  std::unique_ptr<kernel::Document> document_;
  host::CliHost host_;
};

}  // namespace

std::unique_ptr<Backend> make_headless_backend() {
  auto backend = std::make_unique<HeadlessBackend>();
  const std::pair<const char*, nlohmann::json> startup[] = {
      {"zuv.meta.hello", nlohmann::json{{"protocol", 1}}},
      {"zuv.doc.new", nlohmann::json::object()},
  };
  for (const auto& [method, params] : startup) {
    api::Request request{"2.0", api::RequestId::text(fmt::format("startup-{}", method)), method, params};
    auto reply = backend->dispatch(std::move(request));
    // A fresh connection and document always accept the start-up requests; anything else is a
    // broken invariant that stops the program with the reason.
    if (!reply || !*reply) kernel::invariant_failed(fmt::format("{} is a request, not a notification", method));
    if ((*reply)->error)
      kernel::invariant_failed(
          fmt::format("zuv-cli mcp startup failed at {}: Some({})", method, (*reply)->error->debug()));
  }
  return backend;
}

}  // namespace zuv::zuv_cli::mcp
