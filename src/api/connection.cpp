// The connection: request gates, hello and capabilities; every other request goes to the runner.
#include "api/connection.hpp"

#include "api/transact.hpp"
#include "kernel/base/out_of_memory.hpp"
#include "kernel/document/document.hpp"
#include "kernel/base/version.hpp"

namespace zuv::api {

namespace {

// Takes a request through a fixed series of gates, then answers it directly or hands its plan to
// the transaction runner. dispatch and dispatch_text both enter through respond, which drops
// requests without an id and turns memory exhaustion into a reply; respond_to holds the gates and
// the run. Two flags last between requests: a good hello sets hello_done_, a run that attaches
// sets attached_, and nothing here clears them. Errors from planning and running become replies in
// error_reply.
Response refused_reply(const std::optional<RequestId>& id, const Refusal& r, std::uint64_t index,
                       std::string_view method) {
  return Response::err_with(id, code::refused, std::string(msg::refused), r.into_data(index, method));
}

}  // namespace

Connection::Connection(std::string client)
    : client_(std::move(client)), registry_(Registry::protocol_1()), handlers_(&commands::handler_table()) {}

std::optional<Response> Connection::dispatch(kernel::Document& doc, host::Host& host, const Request& req) {
  // With as_text false, text_form is not consulted and the result is always in reply.result, so
  // taking only the Response below loses nothing.
  auto reply = respond(doc, host, req, false);
  if (!reply) return std::nullopt;
  return std::move(reply->reply);
}

std::optional<TextReply> Connection::dispatch_text(kernel::Document& doc, host::Host& host, const Request& req,
                                                   const commands::TextOut::Drain* drain, std::size_t piece) {
  return respond(doc, host, req, true, drain, piece);
}

// Null means there is no text form to use, and respond_to then runs the plan in its ordinary value
// form. It is not an error.
const commands::TextHandler* Connection::text_form(const transact::Plan& plan) const {
  switch (plan.route) {
    case transact::Plan::Route::Bare: return handlers_->find_text(plan.method);
    case transact::Plan::Route::Steps: {
      // Only an edit's text form defers its text until the transaction commits.
      if (plan.tx.commands.size() != 1) return nullptr;
      const std::string& method = plan.tx.commands.front().method;
      const CommandDecl* decl = registry_.get(method);
      // A step that is not declared or does not change the model gives null too, even if a text
      // handler exists for its method.
      return decl && decl->command_class == CommandClass::model_mutating ? handlers_->find_text(method) : nullptr;
    }
    case transact::Plan::Route::Attach:
    case transact::Plan::Route::Solitary: break;
  }
  return nullptr;
}

std::optional<TextReply> Connection::respond(kernel::Document& doc, host::Host& host, const Request& req, bool as_text,
                                             const commands::TextOut::Drain* drain, std::size_t piece) {
  // Tested before everything else, so a hello without an id has no effect either: hello_done_
  // stays as it was.
  if (!req.id) return std::nullopt;
  // The runner answers an allocation failure inside a command itself, with the document put
  // back; one here (reading the params, building a greeting or the capabilities) has changed
  // nothing.
  return kernel::unless_out_of_memory([&] { return respond_to(doc, host, req, as_text, drain, piece); },
                                      [&] { return error_reply(req.id, transact::TxError::out_of_memory()); });
}

std::optional<TextReply> Connection::respond_to(kernel::Document& doc, host::Host& host, const Request& req,
                                                bool as_text, const commands::TextOut::Drain* drain,
                                                std::size_t piece) {
  const auto& id = req.id;
  // The order of the gates decides which error a client sees when several apply. An unknown method
  // sent before the hello, for example, gets unknown_method, not hello_first.
  if (req.jsonrpc != "2.0") return Response::err(id, code::invalid_params, std::string(msg::bad_jsonrpc));
  const CommandDecl* decl = registry_.get(req.method);
  if (!decl) return Response::err(id, code::unknown_method, std::string(msg::unknown_method));
  // This comes before the profile gate, so the first hello does not depend on what the profile
  // grants. A repeated hello does pass that gate and is answered further down.
  if (!hello_done_) {
    if (req.method == "zuv.meta.hello") return hello(id, req.params);
    return Response::err(id, code::hello_first, std::string(msg::hello_first));
  }
  if (!Profile::grants(profile_, req.method))
    return Response::err(id, code::not_granted, std::string(msg::not_granted));

  if (req.method == "zuv.meta.capabilities") return capabilities(id);
  if (req.method == "zuv.meta.hello") return hello(id, req.params);

  // Missing params are planned as an empty object, so a command without required fields can be
  // sent with none.
  auto plan = transact::plan(registry_, req.method, req.params ? *req.params : Json::object(), req.repeated);
  // Tested before the plan's own error: with no document attached, a request whose plan failed is
  // answered with no_document, not with the planning error. Only a plan marked runs_detached gets
  // past, which is how a first document can be attached.
  if (!attached_ && !(plan && plan->runs_detached))
    return Response::err(id, code::no_document, std::string(msg::no_document));
  if (!plan) return error_reply(id, plan.error());
  // The reply is made before the command runs: once an edit has committed, answering it takes
  // no memory of its own.
  Response reply;
  reply.id = id;
  // The writer is null when the caller wants a value or the plan has no text form; both cases
  // continue at the ordinary run below.
  if (const commands::TextHandler* writer = as_text ? text_form(*plan) : nullptr) {
    commands::TextOut text = drain != nullptr ? commands::TextOut(*drain, piece) : commands::TextOut();
    auto written = transact::run_text(doc, host, registry_, profile_, client_, *plan, *writer, text, *handlers_);
    if (!written) {
      // Only running out of memory can stop a reply that has begun to go out (its edit is put back).
      ZUV_INVARIANT(!text.spilled() || written.error().message == msg::out_of_memory,
                    "a text reply fails before any of it goes out");
      return error_reply(id, written.error());
    }
    // Set only after the run has succeeded. It is never set back to false, so a later command that
    // attaches nothing leaves the connection attached.
    if (*written) attached_ = true;
    // reply.result stays empty here, since the result travels as text. With a drain, text.text
    // holds only what has not gone out yet.
    return TextReply(std::move(reply), std::move(text.text));
  }
  auto out = transact::run(doc, host, registry_, profile_, client_, *plan, *handlers_);
  if (!out) return error_reply(id, out.error());
  if (out->attached) attached_ = true;
  reply.result = std::move(out->result);
  return reply;
}

// Accepts only an object whose protocol is the integer 1. Missing params, the string "1" and the
// float 1.0 are all refused, because is_number_integer is false for strings and floats.
Response Connection::hello(const std::optional<RequestId>& id, const std::optional<Json>& params) {
  bool ok = false;
  if (params && params->is_object()) {
    auto p = params->find("protocol");
    // The JSON library keeps signed and unsigned integers apart, so each is read in its own type.
    // A large unsigned value is then not converted to a signed one before the comparison.
    ok = p != params->end() && p->is_number_integer() &&
         (p->is_number_unsigned() ? p->get<std::uint64_t>() == 1 : p->get<std::int64_t>() == 1);
  }
  if (!ok)
    return Response::err_with(id, code::invalid_params, std::string(msg::unsupported_protocol),
                              Json{{"speaks", Json::array({1})}});
  // Set only once the protocol has been accepted, so a refused first hello leaves the gate closed
  // and the client can try again. A refused repeat does not undo an earlier good one.
  hello_done_ = true;
  Json result = Json::object();
  result["protocol"] = 1;
  result["app"] = Json{{"name", "zuv"}, {"version", kVersion}};
  result["profile"] = std::string(profile_.text());
  result["encoding"] = "json";
  result["documents"] = Json::array();
  return Response::ok(id, std::move(result));
}

Response Connection::capabilities(const std::optional<RequestId>& id) const {
  return Response::ok(id, registry_.capabilities(profile_));
}

// Maps each kind of failure to its wire code. Only NotGranted and Refused report the index of the
// step that failed; the other two carry just their message.
Response error_reply(const std::optional<RequestId>& id, const transact::TxError& e) {
  switch (e.kind) {
    case transact::TxError::Kind::InvalidParams: return Response::err(id, code::invalid_params, e.message);
    case transact::TxError::Kind::NotGranted:
      return Response::err_with(id, code::not_granted, std::string(msg::not_granted), Json{{"index", e.index}});
    case transact::TxError::Kind::Internal: return Response::err(id, code::internal, e.message);
    // Refused leaves the switch for the return at the end, which adds the index and method to the
    // refusal's data.
    case transact::TxError::Kind::Refused: break;
  }
  return refused_reply(id, e.refusal, e.index, e.method);
}

}  // namespace zuv::api
