// The command context every handler receives, and the handler table keyed by method name.
//
// Each command family provides `void register_<family>(HandlerTable&)` that adds its handlers;
// `register_all` in commands/table.cpp is the one place that calls them all; the core declares the
// table here and never includes a family.
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

#include "api/refusal.hpp"
#include "api/repeated_keys.hpp"
#include "kernel/base/ids.hpp"

namespace zuv::kernel {
class Document;
}
namespace zuv::api::host {
class Host;
}
namespace zuv::api {
class IdResolver;
}

namespace zuv::api::commands {

using Json = nlohmann::json;

/// Face tokens of one transaction: step label → token key → (object, face).
using FaceTokens = std::map<std::string, std::map<std::string, std::pair<kernel::ObjectId, kernel::FaceId>>>;

/// The context of one handler call: the document and host (borrowed for the call), the current step's
/// label, the transaction's face tokens, the keys the request text repeated inside the params, and
/// the id resolver of this command.
class Ctx {
 public:
  Ctx(kernel::Document& doc, host::Host& host, std::optional<std::string> step_label, FaceTokens& face_tokens,
      const RepeatedKeys& repeated_keys = RepeatedKeys::none());
  ~Ctx();
  Ctx(const Ctx&) = delete;
  Ctx& operator=(const Ctx&) = delete;

  kernel::Document& doc;
  host::Host& host;
  std::optional<std::string> step_label;
  FaceTokens& face_tokens;
  /// What the params repeated, for the params reader only (`params::read_params`); borrowed.
  const RepeatedKeys& repeated_keys;

  /// Records (object, face) under the step label and `key`, replacing an earlier pair; does nothing
  /// without a step label.
  void mint_face_token(const std::string& key, kernel::ObjectId object, kernel::FaceId face);

  /// The id resolver of this command, built on first use and kept for the rest of the call.
  const IdResolver& ids();

 private:
  std::unique_ptr<IdResolver> ids_;
};

/// A command handler: (context, params) → result object or CmdError. Handlers hold no state between calls.
using Handler = std::function<CmdResult(Ctx&, const Json&)>;
/// Where a text handler writes its result: compact text appended to `text`. A caller that prints
/// the reply may give a drain: once the handler has called `settle()` (nothing it does after can
/// fail), each `spill()` hands `text` to the drain as soon as it holds a piece's worth, and clears
/// it; the drain prints it, so that a reply of megabytes is never held whole. Without a drain the
/// whole result stays in `text`.
class TextOut {
 public:
  using Drain = std::function<void(std::string_view)>;

  TextOut() = default;
  /// Pieces of at least `piece` bytes go to `drain` (which must outlive this).
  TextOut(const Drain& drain, std::size_t piece) : drain_(&drain), piece_(piece) {}

  std::string text;

  /// Whether a drain takes the text in pieces.
  bool drains() const { return drain_ != nullptr; }
  /// Bytes of a piece (0 without a drain).
  std::size_t piece() const { return drain_ != nullptr ? piece_ : 0; }
  /// The handler's result can no longer fail: its text may go out from here.
  void settle() { settled_ = true; }
  /// Hands `text` to the drain when there is one, the result has settled and `text` holds a
  /// piece's worth.
  void spill() {
    if (drain_ == nullptr || !settled_ || text.size() < piece_) return;
    spilled_ = true;
    (*drain_)(text);
    text.clear();
  }
  /// Whether any of the text went to the drain.
  bool spilled() const { return spilled_; }
  /// For a command that edits the model: its result is written by `write` once the edit is
  /// committed (the runner calls `finish`), and the handler writes no text of its own. Dropped,
  /// unwritten, when the edit is rolled back.
  void defer(std::function<void(TextOut&)> write) { deferred_ = std::move(write); }
  /// Calls the deferred writer, if any, once.
  void finish() {
    if (!deferred_) return;
    const auto write = std::move(deferred_);
    deferred_ = nullptr;
    write(*this);
  }

 private:
  std::function<void(TextOut&)> deferred_;
  const Drain* drain_ = nullptr;
  std::size_t piece_ = 0;
  bool settled_ = false;
  bool spilled_ = false;
};

/// The same command writing its result straight as compact text (through `JsonText`), byte for
/// byte the text of the handler's result, for a reply of megabytes that is printed and not read:
/// (context, params, where the text goes) → nothing or CmdError, whose text written so far is
/// then dropped (none of it has gone to a drain: a handler settles only once it cannot fail).
/// The text form of a model-mutating command makes its edit and defers its text (`defer`).
using TextHandler = std::function<std::expected<void, CmdError>(Ctx&, const Json&, TextOut&)>;

/// Method name → handler.
class HandlerTable {
 public:
  /// Adds a handler; a method registered twice is a programming error and stops the program.
  void add(std::string method, Handler handler);
  /// Adds or replaces a handler (tests register stand-ins this way); a text handler of the method
  /// is dropped, so the stand-in answers in every form.
  void set(std::string method, Handler handler);
  /// Adds the text form of a method that has a handler.
  void add_text(std::string method, TextHandler handler);
  /// The handler of exactly `method`, or nullptr.
  const Handler* find(std::string_view method) const;
  /// The text form of exactly `method`, or nullptr.
  const TextHandler* find_text(std::string_view method) const;
  std::size_t size() const { return table_.size(); }

 private:
  std::map<std::string, Handler, std::less<>> table_;
  std::map<std::string, TextHandler, std::less<>> text_table_;
};

/// Adds every built-in command family's handlers to `table`.
void register_all(HandlerTable& table);

/// The built-in handler table (all families), built once on first use.
const HandlerTable& handler_table();

/// The handler of `method` in the built-in table, or nullptr.
const Handler* handler(std::string_view method);

/// The refusal of a declared method without a handler: `unimplemented`,
/// "{} is declared but not implemented yet in this build.".
Refusal unimplemented(std::string_view method);

}  // namespace zuv::api::commands
