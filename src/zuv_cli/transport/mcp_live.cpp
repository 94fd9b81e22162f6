// The live backend of the MCP server: every tool call goes to the document open in a running
// application, through one greeted and attached session.
#include <fmt/format.h>

#include "zuv_cli/transport/live_session.hpp"
#include "zuv_cli/transport/mcp.hpp"
#include "zuv_cli/host/output.hpp"
#include "zuv_cli/transport/run.hpp"

namespace zuv::zuv_cli::mcp {
namespace {

// Carries each tool request over one session with a running application. start_live_backend
// connects and greets, attaches, reads the granted profile from the hello reply, and only then
// hands the session to LiveBackend, which owns it from there on.
class LiveBackend final : public Backend {
 public:
  explicit LiveBackend(std::unique_ptr<live::LiveSession> session) : session_(std::move(session)) {}

  std::expected<std::optional<api::Response>, live::LiveError> dispatch(api::Request request) override {
    return session_->dispatch(std::move(request));
  }
  bool live() const override { return true; }

 private:
  std::unique_ptr<live::LiveSession> session_;
};

}  // namespace

api::Profile live_profile(const api::Response& hello_reply) {
  // A reply without a result, or whose "profile" is missing or not a string, falls through to App.
  if (hello_reply.result && hello_reply.result->is_object()) {
    auto p = hello_reply.result->find("profile");
    if (p != hello_reply.result->end() && p->is_string() && *p == "core") return api::Profile::Core;
  }
  return api::Profile::App;
}

std::expected<std::pair<std::unique_ptr<Backend>, api::Profile>, std::string> start_live_backend(
    const live::LiveOptions& options) {
  auto session = live::connect_live(options, live::build_hello_request("zuv-cli:mcp"));
  if (!session) return std::unexpected(session.error().text());
  // A failure here drops the session, which closes its socket.
  if (auto attached = run::attach_live(**session); !attached) return std::unexpected(attached.error());
  // Must come before the session is moved into the backend on the next line, since the hello reply
  // lives in the session.
  const api::Profile profile = live_profile((*session)->hello_reply());
  return std::pair<std::unique_ptr<Backend>, api::Profile>(std::make_unique<LiveBackend>(std::move(*session)), profile);
}

}  // namespace zuv::zuv_cli::mcp
