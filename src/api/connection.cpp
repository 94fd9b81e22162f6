// The connection: request gates, hello, capabilities and routing.
#include "api/connection.hpp"

#include "api/transact.hpp"
#include "kernel/document/document.hpp"
#include "kernel/base/version.hpp"

namespace zuv::api {

namespace {

Response refused_reply(const std::optional<RequestId>& id, const Refusal& r, std::uint64_t index,
                       std::string_view method) {
  return Response::err_with(id, code::refused, std::string(msg::refused), r.into_data(index, method));
}

bool creates_document(std::string_view method) { return method == "zuv.doc.new" || method == "zuv.doc.open"; }

}  // namespace

Connection::Connection(std::string client)
    : client_(std::move(client)), registry_(Registry::protocol_1()), handlers_(&commands::handler_table()) {}

std::optional<Response> Connection::dispatch(kernel::Document& doc, host::Host& host, const Request& req) {
  if (!req.id) return std::nullopt;
  const auto& id = req.id;
  if (req.jsonrpc != "2.0") return Response::err(id, code::invalid_params, std::string(msg::bad_jsonrpc));
  const CommandDecl* decl = registry_.get(req.method);
  if (!decl) return Response::err(id, code::unknown_method, std::string(msg::unknown_method));
  if (!hello_done_) {
    if (req.method == "zuv.meta.hello") return hello(id, req.params);
    return Response::err(id, code::hello_first, std::string(msg::hello_first));
  }
  if (!Profile::grants(profile_, req.method))
    return Response::err(id, code::not_granted, std::string(msg::not_granted));

  const Json params = req.params ? *req.params : Json::object();
  const auto no_document = [&] { return Response::err(id, code::no_document, std::string(msg::no_document)); };

  if (req.method == "zuv.doc.transact") {
    auto tx = transact::read_params(params);
    if (!tx) return attached_ ? error_reply(id, tx.error()) : no_document();
    const auto solitary = transact::lone_solitary_method(registry_, *tx);
    if (solitary && *solitary == "zuv.doc.attach") {
      attached_ = true;
      return Response::ok(id, Json{{"label", "zuv.doc.attach"}, {"results", Json::array({Json::object()})}});
    }
    if (solitary && creates_document(*solitary)) {
      Response r = tx_response(doc, host, id, *tx);
      if (!r.is_error()) attached_ = true;
      return r;
    }
    if (!attached_) return no_document();
    return tx_response(doc, host, id, *tx);
  }
  if (req.method == "zuv.meta.capabilities") return capabilities(id);
  if (req.method == "zuv.meta.hello") return hello(id, req.params);
  if (req.method == "zuv.doc.attach") {
    attached_ = true;
    return Response::ok(id, Json::object());
  }

  if (!attached_ && !creates_document(req.method) && req.method != "zuv.meta.documents") return no_document();
  if (decl->command_class == CommandClass::model_mutating)
    return tx_response(doc, host, id, transact::lone(req.method, params));
  Response r = run_bare(id, doc, host, req.method, params);
  if (!r.is_error() && creates_document(req.method)) attached_ = true;
  return r;
}

Response Connection::hello(const std::optional<RequestId>& id, const std::optional<Json>& params) {
  bool ok = false;
  if (params && params->is_object()) {
    auto p = params->find("protocol");
    ok = p != params->end() && p->is_number_integer() &&
         (p->is_number_unsigned() ? p->get<std::uint64_t>() == 1 : p->get<std::int64_t>() == 1);
  }
  if (!ok)
    return Response::err_with(id, code::invalid_params, std::string(msg::unsupported_protocol),
                              Json{{"speaks", Json::array({1})}});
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

Response Connection::run_bare(const std::optional<RequestId>& id, kernel::Document& doc, host::Host& host,
                              const std::string& method, const Json& params) {
  const commands::Handler* h = handlers_->find(method);
  if (!h) return refused_reply(id, commands::unimplemented(method), 0, method);
  commands::FaceTokens tokens;
  commands::Ctx ctx(doc, host, std::nullopt, tokens);
  auto result = (*h)(ctx, params);
  if (result) return Response::ok(id, std::move(*result));
  return error_reply(id, transact::TxError::from_command(std::move(result.error()), method, 0, false));
}

Response Connection::tx_response(kernel::Document& doc, host::Host& host, const std::optional<RequestId>& id,
                                 const transact::TxParams& tx) {
  auto out = transact::run(doc, host, registry_, profile_, client_, tx, *handlers_);
  if (out) return Response::ok(id, std::move(*out));
  return error_reply(id, out.error());
}

Response error_reply(const std::optional<RequestId>& id, const transact::TxError& e) {
  switch (e.kind) {
    case transact::TxError::Kind::InvalidParams: return Response::err(id, code::invalid_params, e.message);
    case transact::TxError::Kind::NotGranted:
      return Response::err_with(id, code::not_granted, std::string(msg::not_granted), Json{{"index", e.index}});
    case transact::TxError::Kind::Internal: return Response::err(id, code::internal, e.message);
    case transact::TxError::Kind::Refused: break;
  }
  return refused_reply(id, e.refusal, e.index, e.method);
}

}  // namespace zuv::api
