// A connection: one protocol conversation with one client. It checks each request's gates (jsonrpc,
// method known, hello first, profile, document attached), answers the hello and the capabilities, and
// hands every other request to the transaction runner, which decides how it runs and whether it
// attaches the session. The document and host are lent for each request.
#pragma once

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "api/envelope.hpp"
#include "api/handlers.hpp"
#include "api/registry.hpp"
#include "api/transact.hpp"

namespace zuv::kernel {
class Document;
}
namespace zuv::api::host {
class Host;
}

namespace zuv::api {

/// A reply whose result may come already written: when `result_text` is set, it is the compact
/// text of the result and `reply.result` is left empty.
struct TextReply {
  TextReply(Response r, std::optional<std::string> text = std::nullopt)  // NOLINT: a reply converts
      : reply(std::move(r)), result_text(std::move(text)) {}

  Response reply;
  std::optional<std::string> result_text;
};

class Connection {
 public:
  /// A connection named `client` ("zuv-cli:run", ...), with the protocol-1 registry, profile Core,
  /// no hello yet and no document attached.
  explicit Connection(std::string client);

  /// Serves one request; none for a request without id (not executed either).
  [[nodiscard]] std::optional<Response> dispatch(kernel::Document& doc, host::Host& host, const Request& request);
  /// Serves one request as `dispatch` does, for a caller that prints the reply: a command sent
  /// alone that has a text form writes its result as text, the same bytes without the value.
  /// With a drain, the text of a result of more than `piece` bytes goes to it in pieces as it is
  /// written, and the reply holds only the rest of it; a reply that fails sends it nothing.
  [[nodiscard]] std::optional<TextReply> dispatch_text(kernel::Document& doc, host::Host& host, const Request& request,
                                                       const commands::TextOut::Drain* drain = nullptr,
                                                       std::size_t piece = 0);

  /// The hello: {"protocol": 1} → the greeting; anything else → -32602 with {"speaks":[1]}.
  [[nodiscard]] Response hello(const std::optional<RequestId>& id, const std::optional<Json>& params);
  /// The granted commands' declarations in ascending name order.
  [[nodiscard]] Response capabilities(const std::optional<RequestId>& id) const;

  const std::string& client() const { return client_; }
  const Registry& registry() const { return registry_; }
  Profile profile() const { return profile_; }
  bool hello_done() const { return hello_done_; }
  bool attached() const { return attached_; }

  /// Serves commands from `table` instead of the built-in handler table (which must outlive the
  /// connection); tests use it to run stand-in handlers.
  void use_handlers(const commands::HandlerTable& table) { handlers_ = &table; }
  /// Nothing in this program leaves Core; a peer embedding the core may grant App.
  void set_profile(Profile p) { profile_ = p; }

 private:
  /// The text form of what `plan` runs: a command sent alone, or a transaction's only step.
  [[nodiscard]] const commands::TextHandler* text_form(const transact::Plan& plan) const;
  std::optional<TextReply> respond(kernel::Document& doc, host::Host& host, const Request& request, bool as_text,
                                   const commands::TextOut::Drain* drain = nullptr, std::size_t piece = 0);
  /// `respond` for a request with an id, without its answer to running out of memory.
  std::optional<TextReply> respond_to(kernel::Document& doc, host::Host& host, const Request& request, bool as_text,
                                      const commands::TextOut::Drain* drain, std::size_t piece);

  std::string client_;
  Registry registry_;
  Profile profile_ = Profile::Core;
  bool hello_done_ = false;
  bool attached_ = false;
  const commands::HandlerTable* handlers_;
};

/// The one conversion of a failed command or transaction into its wire reply: -32602, -32001 with the
/// failing index, -32003, or -32000 with the refusal data.
[[nodiscard]] Response error_reply(const std::optional<RequestId>& id, const transact::TxError& error);

}  // namespace zuv::api
