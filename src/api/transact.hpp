// Transactions: a list of commands applied atomically as one labelled undo entry, with references
// between steps ("$ref") and face tokens ("$face").
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <nlohmann/json.hpp>

#include "api/handlers.hpp"
#include "api/params.hpp"
#include "api/refusal.hpp"
#include "api/registry.hpp"

namespace zuv::kernel {
class Document;
}
namespace zuv::api::host {
class Host;
}

namespace zuv::api::transact {

using Json = nlohmann::json;

/// One step of a transaction.
struct TxCommand {
  std::string method;
  std::optional<std::string> as;
  std::optional<params::Raw> params;  ///< absent: run with an empty object; read by the step's handler

  static constexpr std::string_view record_name = "TxCommand";
  static constexpr bool ignore_unknown = true;
  static constexpr auto fields() {
    return std::tuple{params::field("method", &TxCommand::method), params::with_default("as", &TxCommand::as),
                      params::with_default("params", &TxCommand::params)};
  }
};

/// The params of zuv.doc.transact.
struct TxParams {
  std::optional<std::string> label;
  std::vector<TxCommand> commands;

  static constexpr std::string_view record_name = "TxParams";
  static constexpr bool ignore_unknown = true;
  static constexpr auto fields() {
    return std::tuple{params::with_default("label", &TxParams::label), params::field("commands", &TxParams::commands)};
  }
};

/// Why a transaction failed.
struct TxError {
  enum class Kind { InvalidParams, NotGranted, Refused, Internal };
  Kind kind = Kind::Internal;
  std::string message;      ///< InvalidParams, Internal
  std::uint64_t index = 0;  ///< NotGranted, Refused
  std::string method;       ///< Refused: the failing step's method
  Refusal refusal;          ///< Refused

  static TxError invalid_params(std::string m) { return {Kind::InvalidParams, std::move(m), 0, {}, {}}; }
  static TxError not_granted(std::uint64_t i) { return {Kind::NotGranted, {}, i, {}, {}}; }
  static TxError refused(std::string method, Refusal r, std::uint64_t i) {
    return {Kind::Refused, {}, i, std::move(method), std::move(r)};
  }
  static TxError internal(std::string m) { return {Kind::Internal, std::move(m), 0, {}, {}}; }
  /// The command ran out of memory: -32003 with `msg::out_of_memory`, the document as it was.
  static TxError out_of_memory();

  /// The one way a command failure becomes a transaction failure: step `index` of `method` failed with `e`.
  /// Params messages are prefixed "command {index}: " inside a transaction, kept as they are for a bare
  /// command (`in_transaction` false).
  static TxError from_command(CmdError e, std::string_view method, std::uint64_t index, bool in_transaction = true);
};

/// A request read once for the runner. The runner alone decides how a request runs: a lone solitary
/// command directly, anything else model-mutating as a transaction, a query bare; and which requests
/// attach the connection's session to the document.
struct Plan {
  enum class Route {
    Attach,    ///< zuv.doc.attach sent alone: attaches, replies {}
    Solitary,  ///< a transaction of exactly one solitary command: runs it directly
    Steps,     ///< a transaction, or a model-mutating command sent alone as a transaction of one step
    Bare,      ///< a command that is neither: its handler, without a transaction
  };
  Route route = Route::Bare;
  TxParams tx;                 ///< Solitary, Steps
  std::string method;          ///< Bare
  Json params;                 ///< Bare
  RepeatedKeys repeated;       ///< Bare: the keys the request text repeated inside `params`
  bool runs_detached = false;  ///< may run before the session is attached (it attaches or lists documents)
};

/// Reads request `method` with `params` (an empty object when absent), whose objects repeated the
/// keys `repeated` holds, into its plan; the invalid-params failure of unreadable transaction params
/// carries the reader's message.
[[nodiscard]] std::expected<Plan, TxError> plan(const Registry& registry, std::string_view method, Json params,
                                                const RepeatedKeys& repeated = RepeatedKeys::none());

/// What a request did: its reply's result, and whether it attached the session (an attach, or a
/// document made or opened).
struct Outcome {
  Json result;
  bool attached = false;
};

/// Runs `plan` on `doc`. A transaction runs the static pass, the steps with references and face tokens,
/// rollback on any failure, the commit checks and one compound undo entry labelled with `label` or the
/// first command's method. A lone solitary command runs directly, without undo entry (and without
/// rollback on a refusal: it changes nothing when it refuses). An allocation failure anywhere in the
/// command (`std::bad_alloc`, or `std::length_error` from a container asked for too much) is
/// `TxError::out_of_memory` with the document as it was before: a transaction rolls back, and the
/// solitary commands that edit the document step by step (undo, redo, import) run beside a copy.
[[nodiscard]] std::expected<Outcome, TxError> run(kernel::Document& doc, host::Host& host, const Registry& registry,
                                                  Profile profile, std::string_view connection, const Plan& plan,
                                                  const commands::HandlerTable& handlers = commands::handler_table());

/// Runs a plan of the Bare route, or of the Steps route with one step, through `writer`, the text
/// form of its method, writing the result's compact text to `out` (a transaction's once it has
/// committed); the same errors and text as `run`, and whether it attached the session.
[[nodiscard]] std::expected<bool, TxError> run_text(kernel::Document& doc, host::Host& host, const Registry& registry,
                                                    Profile profile, std::string_view connection, const Plan& plan,
                                                    const commands::TextHandler& writer, commands::TextOut& out,
                                                    const commands::HandlerTable& handlers = commands::handler_table());

/// The labels of a transaction's steps, looked up by hash: checking and resolving references costs
/// the same at the thousandth step as at the first.
using Labels = std::unordered_set<std::string_view>;
/// A step's label → its index among the results.
using LabelIndex = std::unordered_map<std::string_view, std::size_t>;

namespace check_refs {
/// Checks every "$ref" / "$face" object in `value` (shape, '#', an earlier label); the message of the
/// first fault, already prefixed "command {i}: ".
[[nodiscard]] std::expected<void, std::string> walk(const Json& value, const Labels& earlier_labels, std::size_t index);
}  // namespace check_refs

/// Replaces every {"$ref": "label#/pointer"} by the value the pointer finds in that step's result;
/// `ref_resolution_failed` when it finds nothing. "$face" objects are left for the face locator.
/// `repeated`, when given, is what repeats inside `value`: what a replaced reference repeated (its
/// own key) is forgotten with it.
[[nodiscard]] std::expected<Json, Refusal> substitute_refs(const Json& value, const LabelIndex& labels,
                                                           const std::vector<Json>& results,
                                                           RepeatedKeys* repeated = nullptr);

/// Looks `pointer` up in `value` as an RFC 6901 JSON Pointer; none when it finds nothing or is malformed.
[[nodiscard]] const Json* json_pointer_find(const Json& value, std::string_view pointer);

}  // namespace zuv::api::transact
