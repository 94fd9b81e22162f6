// The transaction runner.
#include "api/transact.hpp"

#include <algorithm>
#include <type_traits>

#include <fmt/format.h>

#include "api/entry_limit.hpp"
#include "api/envelope.hpp"
#include "api/json_text.hpp"
#include "api/output_guard.hpp"
#include "kernel/base/out_of_memory.hpp"
#include "kernel/document/document.hpp"
#include "kernel/document/components.hpp"
#include "kernel/document/sessions.hpp"
#include "kernel/document/sketch_ops.hpp"

namespace zuv::api::transact {

namespace {

using kernel::DocErrorKind;
using kernel::DocumentError;

/// Frames are the same when they are the same session: the same group entered at the same undo depth,
/// or the same component session value.
bool same_frame(const kernel::SessionFrame& a, const kernel::SessionFrame& b) {
  if (a.index() != b.index()) return false;
  if (const auto* ga = std::get_if<kernel::GroupFrame>(&a)) {
    const auto& gb = std::get<kernel::GroupFrame>(b);
    return ga->group == gb.group && ga->undo_depth == gb.undo_depth;
  }
  return std::get<kernel::ComponentFrame>(a).session == std::get<kernel::ComponentFrame>(b).session;
}

bool same_frames(const kernel::CowList<kernel::SessionFrame>& a, const kernel::CowList<kernel::SessionFrame>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (!same_frame(a[i], b[i])) return false;
  return true;
}

Json tx_result(std::string label, std::vector<Json> results) {
  Json out = Json::object();
  out["label"] = std::move(label);
  out["results"] = Json(std::move(results));
  return out;
}

/// What the runner keeps at a transaction's start to roll back and to check the commit.
struct Bracket {
  kernel::Document rollback;
  std::size_t undo_len;
  std::uint64_t redo_pushes;
  kernel::CowList<kernel::SessionFrame> sessions;  ///< shares its frames with the document
  std::optional<kernel::SketchId> gesture;

  explicit Bracket(const kernel::Document& doc)
      : rollback(doc.clone()),
        undo_len(doc.undo_depth()),
        redo_pushes(doc.redo_pushes()),
        sessions(kernel::open_sessions(doc)),
        gesture(kernel::open_sketch_gesture(doc)) {}

  /// Puts the document back as it was at the start; once only (a failure on the way out of a
  /// failed step may ask again).
  void restore(kernel::Document& doc) noexcept {
    if (restored) return;
    restored = true;
    doc = std::move(rollback);
  }
  bool restored = false;

  std::optional<DocumentError> commit_fault(const kernel::Document& doc) const {
    if (doc.redo_pushes() != redo_pushes || doc.undo_depth() < undo_len)
      return DocumentError(DocErrorKind::TransactionHistoryDisturbed);
    if (!same_frames(kernel::open_sessions(doc), sessions))
      return DocumentError(DocErrorKind::TransactionSessionUnbalanced);
    if (kernel::open_sketch_gesture(doc) != gesture) return DocumentError(DocErrorKind::TransactionGestureUnbalanced);
    return std::nullopt;
  }
};

/// The first solid the undo records above `depth` built or reshaped that a save would refuse,
/// with the stack position of the record that last reshaped it.
std::optional<std::pair<std::size_t, CmdError>> refuse_unsaveable_made(const kernel::Document& doc, std::size_t depth) {
  const std::vector<kernel::ActionPtr> records = doc.stores().undo_stack.entries_above(depth);
  const std::vector<ReshapedAt> made = reshaped_by(records);
  std::vector<ReshapedObject> objects;
  objects.reserve(made.size());
  for (const ReshapedAt& m : made) objects.push_back(m.reshaped);
  auto refused = refuse_unsaveable(doc, objects);
  if (!refused) return std::nullopt;
  return std::pair{depth + made[refused->first].record, std::move(refused->second)};
}

static_assert(std::is_nothrow_move_assignable_v<kernel::Document>,
              "putting a document back after an allocation failure must not allocate");

/// Runs `body`; when it fails to allocate, calls `put_back` to leave the document as it was before
/// the command and answers `TxError::out_of_memory`.
template <class Body, class PutBack>
auto put_back_if_out_of_memory(Body&& body, PutBack&& put_back) -> decltype(body()) {
  return kernel::unless_out_of_memory(body, [&]() -> decltype(body()) {
    put_back();
    return std::unexpected(TxError::out_of_memory());
  });
}

}  // namespace

TxError TxError::out_of_memory() { return internal(std::string(msg::out_of_memory)); }

const Json* json_pointer_find(const Json& value, std::string_view pointer) {
  if (pointer.empty()) return &value;
  if (pointer.front() != '/') return nullptr;
  const Json* cur = &value;
  std::size_t pos = 1;
  while (true) {
    const std::size_t end = pointer.find('/', pos);
    const std::string_view raw =
        pointer.substr(pos, end == std::string_view::npos ? std::string_view::npos : end - pos);
    std::string token;
    token.reserve(raw.size());
    for (std::size_t i = 0; i < raw.size(); ++i) {
      if (raw[i] == '~') {
        if (i + 1 < raw.size() && raw[i + 1] == '0')
          token.push_back('~');
        else if (i + 1 < raw.size() && raw[i + 1] == '1')
          token.push_back('/');
        else
          return nullptr;
        ++i;
      } else {
        token.push_back(raw[i]);
      }
    }
    if (cur->is_object()) {
      auto it = cur->find(token);
      if (it == cur->end()) return nullptr;
      cur = &*it;
    } else if (cur->is_array()) {
      // Decimal index without leading zeros ("0" itself is fine); "-" names nothing.
      if (token.empty() || token.size() > 19 || (token.size() > 1 && token[0] == '0')) return nullptr;
      std::size_t idx = 0;
      for (const char c : token) {
        if (c < '0' || c > '9') return nullptr;
        idx = idx * 10 + static_cast<std::size_t>(c - '0');
      }
      if (idx >= cur->size()) return nullptr;
      cur = &(*cur)[idx];
    } else {
      return nullptr;
    }
    if (end == std::string_view::npos) return cur;
    pos = end + 1;
  }
}

namespace check_refs {

std::expected<void, std::string> walk(const Json& value, const Labels& earlier, std::size_t i) {
  if (value.is_array()) {
    for (const Json& e : value) {
      auto r = walk(e, earlier, i);
      if (!r) return r;
    }
    return {};
  }
  if (!value.is_object()) return {};
  for (const auto& [key, member] : value.items()) {
    if (key != "$ref" && key != "$face") {
      auto r = walk(member, earlier, i);
      if (!r) return r;
      continue;
    }
    if (value.size() != 1)
      return std::unexpected(fmt::format("command {}: a {} object must contain exactly that one key", i, key));
    if (!member.is_string()) return std::unexpected(fmt::format("command {}: {} must be a string", i, key));
    const std::string& text = member.get_ref<const std::string&>();
    const auto hash = text.find('#');
    if (hash == std::string::npos)
      return std::unexpected(fmt::format("command {}: {} '{}' lacks the '#' separator", i, key, text));
    if (hash + 1 == text.size())
      return std::unexpected(fmt::format("command {}: {} '{}' names nothing after '#'", i, key, text));
    const std::string_view label = std::string_view(text).substr(0, hash);
    if (!earlier.contains(label))
      return std::unexpected(fmt::format("command {}: {} '{}' names no earlier command label", i, key, text));
  }
  return {};
}

}  // namespace check_refs

std::expected<Json, Refusal> substitute_refs(const Json& value, const LabelIndex& labels,
                                             const std::vector<Json>& results, RepeatedKeys* repeated) {
  if (value.is_array()) {
    Json out = Json::array();
    for (std::size_t i = 0; i < value.size(); ++i) {
      auto s = substitute_refs(value[i], labels, results, repeated ? repeated->element(i) : nullptr);
      if (!s) return s;
      out.push_back(std::move(*s));
    }
    return out;
  }
  if (!value.is_object()) return value;
  if (value.size() == 1 && value.begin().key() == "$ref" && value.begin()->is_string()) {
    const std::string& text = value.begin()->get_ref<const std::string&>();
    const auto hash = text.find('#');
    const std::string_view label = std::string_view(text).substr(0, hash);
    const std::string pointer = hash == std::string::npos ? std::string() : text.substr(hash + 1);
    const Json* found = nullptr;
    if (auto it = labels.find(label); it != labels.end() && it->second < results.size() && hash != std::string::npos)
      found = json_pointer_find(results[it->second], pointer);
    if (!found)
      return std::unexpected(
          Refusal::api("ref_resolution_failed",
                       fmt::format("'{}' does not resolve: the command labeled '{}' produced no value at {}.", text,
                                   label, pointer))
              .with_detail(Json{{"reference", text}}));
    if (repeated) repeated->forget();
    return *found;
  }
  Json out = Json::object();
  for (const auto& [key, member] : value.items()) {
    auto s = substitute_refs(member, labels, results, repeated ? repeated->member(key) : nullptr);
    if (!s) return s;
    out[key] = std::move(*s);
  }
  return out;
}

TxError TxError::from_command(CmdError e, std::string_view method, std::uint64_t index, bool in_transaction) {
  switch (e.kind) {
    case CmdError::Kind::InvalidParams:
      return invalid_params(in_transaction ? fmt::format("command {}: {}", index, e.message) : std::move(e.message));
    case CmdError::Kind::Internal: return internal(std::move(e.message));
    case CmdError::Kind::Refused: break;
  }
  return refused(std::string(method), std::move(e.refusal), index);
}

namespace {

bool creates_document(std::string_view method) { return method == "zuv.doc.new" || method == "zuv.doc.open"; }

/// The solitary commands that change the document record by record, not by replacing it whole.
bool edits_step_by_step(std::string_view method) {
  return method == "zuv.history.undo" || method == "zuv.history.redo" || method == "zuv.doc.import";
}

/// Runs `body`, command `method` outside a transaction, answering an allocation failure in it.
/// Undo, redo and import edit the document a record at a time: beside them a copy (which shares
/// all it can with the document) puts it back should they run out of memory half way. The other
/// commands that run outside a transaction read the document or replace it whole.
template <class Body>
auto outside_transaction(kernel::Document& doc, std::string_view method, Body&& body) -> decltype(body()) {
  std::optional<kernel::Document> before;
  return put_back_if_out_of_memory(
      [&] {
        if (edits_step_by_step(method)) before.emplace(doc.clone());
        return body();
      },
      [&] {
        if (before) doc = std::move(*before);
      });
}

/// The method of a transaction that consists of exactly one solitary command, or none.
std::optional<std::string_view> lone_solitary_method(const Registry& registry, const TxParams& tx) {
  if (tx.commands.size() != 1) return std::nullopt;
  const std::string& method = tx.commands.front().method;
  const CommandDecl* decl = registry.get(method);
  if (!decl || decl->command_class != CommandClass::solitary) return std::nullopt;
  return method;
}

/// A lone solitary command runs directly: it manages the document (and its history) itself.
std::expected<Outcome, TxError> run_solitary(kernel::Document& doc, host::Host& host, Profile profile,
                                             const TxParams& tx, const commands::HandlerTable& handlers) {
  const TxCommand& cmd = tx.commands.front();
  // Attaching touches no document: the session is attached whatever the envelope's label or params.
  if (cmd.method == "zuv.doc.attach") {
    std::vector<Json> results;
    results.push_back(Json::object());
    return Outcome{tx_result(cmd.method, std::move(results)), true};
  }
  if (!Profile::grants(profile, cmd.method)) return std::unexpected(TxError::not_granted(0));
  if (cmd.params) {
    auto ok = check_refs::walk(cmd.params->value, {}, 0);
    if (!ok) return std::unexpected(TxError::invalid_params(std::move(ok.error())));
  }
  const commands::Handler* h = handlers.find(cmd.method);
  if (!h) return std::unexpected(TxError::refused(cmd.method, commands::unimplemented(cmd.method), 0));
  return outside_transaction(doc, cmd.method, [&]() -> std::expected<Outcome, TxError> {
    commands::FaceTokens tokens;
    commands::Ctx ctx(doc, host, cmd.as, tokens, cmd.params ? cmd.params->repeated : RepeatedKeys::none());
    auto result = (*h)(ctx, cmd.params ? cmd.params->value : Json::object());
    if (!result) return std::unexpected(TxError::from_command(std::move(result.error()), cmd.method, 0));
    std::vector<Json> results;
    results.push_back(std::move(*result));
    return Outcome{tx_result(tx.label ? *tx.label : cmd.method, std::move(results)), creates_document(cmd.method)};
  });
}

/// One command through its handler, without a transaction.
std::expected<Outcome, TxError> run_bare(kernel::Document& doc, host::Host& host, const Plan& plan,
                                         const commands::HandlerTable& handlers) {
  const commands::Handler* h = handlers.find(plan.method);
  if (!h) return std::unexpected(TxError::refused(plan.method, commands::unimplemented(plan.method), 0));
  return outside_transaction(doc, plan.method, [&]() -> std::expected<Outcome, TxError> {
    commands::FaceTokens tokens;
    commands::Ctx ctx(doc, host, std::nullopt, tokens, plan.repeated);
    auto result = (*h)(ctx, plan.params);
    if (!result) return std::unexpected(TxError::from_command(std::move(result.error()), plan.method, 0, false));
    return Outcome{std::move(*result), creates_document(plan.method)};
  });
}

/// The text form of a transaction's only step, and where the transaction's result is written.
struct StepText {
  const commands::TextHandler& writer;
  commands::TextOut& out;
};

/// The steps of a transaction that passed the static pass, its commit checks and its undo entry,
/// under `bracket`.
std::expected<Json, TxError> run_bracketed(kernel::Document& doc, host::Host& host, std::string_view connection,
                                           const TxParams& tx, const commands::HandlerTable& handlers,
                                           const StepText* text, Bracket& bracket) {
  LabelIndex labels;
  std::vector<Json> results;
  results.reserve(tx.commands.size());
  commands::FaceTokens tokens;
  std::vector<std::size_t> depth_after;  ///< the undo stack's length after each step
  depth_after.reserve(tx.commands.size());

  for (std::size_t i = 0; i < tx.commands.size(); ++i) {
    const TxCommand& cmd = tx.commands[i];
    RepeatedKeys repeated = cmd.params ? cmd.params->repeated : RepeatedKeys();
    auto p = substitute_refs(cmd.params ? cmd.params->value : Json::object(), labels, results, &repeated);
    if (!p) {
      bracket.restore(doc);
      return std::unexpected(TxError::refused(cmd.method, std::move(p.error()), i));
    }
    const commands::Handler* h = handlers.find(cmd.method);
    if (!h) {
      bracket.restore(doc);
      return std::unexpected(TxError::refused(cmd.method, commands::unimplemented(cmd.method), i));
    }
    std::expected<Json, CmdError> result;
    {
      commands::Ctx ctx(doc, host, cmd.as, tokens, repeated);
      if (text != nullptr) {
        auto written = text->writer(ctx, *p, text->out);
        ZUV_INVARIANT(text->out.text.empty(), "a step's text form defers its text until the commit");
        if (written)
          result = Json();
        else
          result = std::unexpected(std::move(written.error()));
      } else {
        result = (*h)(ctx, *p);
      }
    }
    if (!result) {
      bracket.restore(doc);
      return std::unexpected(TxError::from_command(std::move(result.error()), cmd.method, i));
    }
    // No step may leave more entries than a .zuv file saves. Copies, explosions and imports,
    // which can ask for millions, count before building; every other edit adds a few objects at
    // most (a solid, the pieces of a boolean or a through-cut) and is judged on what it made.
    if (auto refused = refuse_entries_grown_past_limit(doc, bracket.rollback)) {
      bracket.restore(doc);
      return std::unexpected(TxError::from_command(std::move(*refused), cmd.method, i));
    }
    if (cmd.as) labels[*cmd.as] = results.size();
    results.push_back(std::move(*result));
    depth_after.push_back(doc.undo_depth());
  }

  if (auto fault = bracket.commit_fault(doc)) {
    bracket.restore(doc);
    return std::unexpected(
        TxError::internal(fmt::format("commit failed after balanced execution: {}", fault->message())));
  }
  // The component limits are checked once here, over what the whole transaction made, so that no
  // sequence of edits leaves a document that could not be saved and opened again.
  if (auto limits = kernel::check_component_limits(doc); !limits) {
    bracket.restore(doc);
    const std::size_t last = tx.commands.size() - 1;
    return std::unexpected(
        TxError::refused(tx.commands[last].method, Refusal::from_document_error(limits.error()), last));
  }
  // Every solid the transaction built or reshaped must pass what a save asks of it, so that no
  // success leaves a document that cannot be saved; the step that last reshaped the one that
  // fails answers for it.
  if (auto refused = refuse_unsaveable_made(doc, bracket.undo_len)) {
    const std::size_t step = std::min<std::size_t>(
        static_cast<std::size_t>(std::upper_bound(depth_after.begin(), depth_after.end(), refused->first) -
                                 depth_after.begin()),
        tx.commands.size() - 1);
    bracket.restore(doc);
    return std::unexpected(TxError::from_command(std::move(refused->second), tx.commands[step].method, step));
  }

  const std::string label = tx.label ? *tx.label : tx.commands.front().method;
  // The reply's value is built before the undo entry. The text form writes its reply after it:
  // should that run out of memory, the rollback copy still puts the whole transaction back.
  Json reply = text != nullptr ? Json() : tx_result(label, std::move(results));
  doc.fold_undo_above(bracket.undo_len, kernel::CompoundMeta{label, std::string(connection)});
  if (text != nullptr) {
    // The text of `tx_result` with the step's text as its one result (keys in their sorted order).
    std::string& out = text->out.text;
    out += "{\"label\":";
    JsonText(out).string(label);
    out += ",\"results\":[";
    text->out.settle();
    text->out.finish();
    out += "]}";
  }
  return reply;
}

/// Runs a transaction. With `text` (a transaction of one step), the step runs through its text
/// form and the result is written to `text->out` once the transaction commits; the value
/// returned is then null.
std::expected<Json, TxError> run_steps(kernel::Document& doc, host::Host& host, const Registry& registry,
                                       Profile profile, std::string_view connection, const TxParams& tx,
                                       const commands::HandlerTable& handlers, const StepText* text = nullptr) {
  ZUV_INVARIANT(text == nullptr || tx.commands.size() == 1, "only a transaction of one step is written as text");
  if (tx.commands.empty()) return std::unexpected(TxError::invalid_params("a transaction needs at least one command"));

  // Static pass: nothing runs unless every step passes.
  Labels seen;
  std::int64_t depth = 0;
  for (std::size_t i = 0; i < tx.commands.size(); ++i) {
    const TxCommand& cmd = tx.commands[i];
    const CommandDecl* decl = registry.get(cmd.method);
    if (!decl)
      return std::unexpected(TxError::invalid_params(fmt::format("command {}: unknown method {}", i, cmd.method)));
    if (!Profile::grants(profile, cmd.method)) return std::unexpected(TxError::not_granted(i));
    if (decl->command_class == CommandClass::solitary)
      return std::unexpected(TxError::invalid_params(
          fmt::format("command {}: {} is solitary — it must be the sole command of its own envelope", i, cmd.method)));
    if (cmd.method == "zuv.context.enter") ++depth;
    if (cmd.method == "zuv.context.exit" && --depth < 0)
      return std::unexpected(TxError::invalid_params(
          fmt::format("command {}: zuv.context.exit closes a frame this transaction never opened", i)));
    if (cmd.params) {
      auto ok = check_refs::walk(cmd.params->value, seen, i);
      if (!ok) return std::unexpected(TxError::invalid_params(std::move(ok.error())));
    }
    if (cmd.as && !seen.insert(*cmd.as).second)
      return std::unexpected(TxError::invalid_params(fmt::format("command {}: duplicate label '{}'", i, *cmd.as)));
  }
  if (depth != 0)
    return std::unexpected(
        TxError::invalid_params(fmt::format("unbalanced context: {} enter(s) never exited in this envelope", depth)));

  // Everything from the rollback copy on runs under it: a step, the commit checks, the undo
  // entry or the reply that runs out of memory puts the document back as it was.
  std::optional<Bracket> bracket;
  return put_back_if_out_of_memory(
      [&] {
        bracket.emplace(doc);
        return run_bracketed(doc, host, connection, tx, handlers, text, *bracket);
      },
      [&] {
        if (bracket) bracket->restore(doc);
      });
}

}  // namespace

std::expected<Plan, TxError> plan(const Registry& registry, std::string_view method, Json params,
                                  const RepeatedKeys& repeated) {
  Plan p;
  if (method == "zuv.doc.transact") {
    auto read = params::read<TxParams>(params, repeated);
    if (!read)
      return std::unexpected(TxError::invalid_params(fmt::format("malformed transact params: {}", read.error())));
    p.tx = std::move(*read);
    const auto solitary = lone_solitary_method(registry, p.tx);
    p.route = solitary ? Plan::Route::Solitary : Plan::Route::Steps;
    p.runs_detached = solitary && (*solitary == "zuv.doc.attach" || creates_document(*solitary));
    return p;
  }
  if (method == "zuv.doc.attach") {
    p.route = Plan::Route::Attach;
    p.runs_detached = true;
    return p;
  }
  const CommandDecl* decl = registry.get(method);
  if (decl && decl->command_class == CommandClass::model_mutating) {
    p.route = Plan::Route::Steps;
    p.tx.commands.push_back(TxCommand{std::string(method), std::nullopt, params::Raw{std::move(params), repeated}});
    return p;
  }
  p.route = Plan::Route::Bare;
  p.method = std::string(method);
  p.params = std::move(params);
  p.repeated = repeated;
  p.runs_detached = creates_document(method) || method == "zuv.meta.documents";
  return p;
}

std::expected<Outcome, TxError> run(kernel::Document& doc, host::Host& host, const Registry& registry, Profile profile,
                                    std::string_view connection, const Plan& plan,
                                    const commands::HandlerTable& handlers) {
  switch (plan.route) {
    case Plan::Route::Attach: return Outcome{Json::object(), true};
    case Plan::Route::Solitary: return run_solitary(doc, host, profile, plan.tx, handlers);
    case Plan::Route::Bare: return run_bare(doc, host, plan, handlers);
    case Plan::Route::Steps: break;
  }
  auto out = run_steps(doc, host, registry, profile, connection, plan.tx, handlers);
  if (!out) return std::unexpected(std::move(out.error()));
  return Outcome{std::move(*out), false};
}

std::expected<bool, TxError> run_text(kernel::Document& doc, host::Host& host, const Registry& registry,
                                      Profile profile, std::string_view connection, const Plan& plan,
                                      const commands::TextHandler& writer, commands::TextOut& out,
                                      const commands::HandlerTable& handlers) {
  if (plan.route == Plan::Route::Steps) {
    const StepText text{writer, out};
    if (auto written = run_steps(doc, host, registry, profile, connection, plan.tx, handlers, &text); !written)
      return std::unexpected(std::move(written.error()));
    return false;
  }
  ZUV_INVARIANT(plan.route == Plan::Route::Bare, "only a command sent alone is written as text");
  return outside_transaction(doc, plan.method, [&]() -> std::expected<bool, TxError> {
    commands::FaceTokens tokens;
    commands::Ctx ctx(doc, host, std::nullopt, tokens, plan.repeated);
    if (auto written = writer(ctx, plan.params, out); !written)
      return std::unexpected(TxError::from_command(std::move(written.error()), plan.method, 0, false));
    return creates_document(plan.method);
  });
}

}  // namespace zuv::api::transact
