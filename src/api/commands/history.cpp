// History commands: the depth of the undo and redo stacks, undo (optionally guarded by the
// label expected on top) and redo.
#include "api/commands/history.hpp"

#include <span>
#include <tuple>
#include <variant>

#include "api/entry_limit.hpp"
#include "api/output_guard.hpp"
#include "api/params.hpp"
#include "kernel/document/document.hpp"
#include "kernel/history/actions.hpp"

namespace zuv::api::commands {
namespace history {
namespace {

struct Empty {
  static constexpr std::string_view record_name = "Empty";
  static constexpr auto fields() { return std::tuple{}; }
};

struct UndoParams {
  std::optional<std::string> expected_label;
  static constexpr std::string_view record_name = "UndoParams";
  static constexpr auto fields() { return std::tuple{params::field("expected_label", &UndoParams::expected_label)}; }
};

/// The transaction data of the newest undo entry, when it is a compound entry that has it.
const kernel::CompoundMeta* top_meta(const kernel::Document& doc) {
  const kernel::DocAction* top = doc.undo_top();
  if (top == nullptr) return nullptr;
  const auto* compound = std::get_if<kernel::action::Compound>(&top->v);
  if (compound == nullptr || !compound->meta) return nullptr;
  return &*compound->meta;
}

/// Undo or redo, refused like every edit when it would leave more entries than a .zuv file saves
/// (undoing a delete once an import, whose undo keeps its textures in the palette, filled the
/// room), or a solid that a save would refuse (a kernel operation replayed, a component session
/// closed again). The refused step leaves the document and both stacks as they were; the copy
/// taken to put them back shares every record, so the step still costs what it changes.
CmdResult step_within_limit(Ctx& ctx,
                            std::expected<kernel::DocChange, kernel::DocumentError> (kernel::Document::*step)()) {
  kernel::Document before = ctx.doc.clone();
  if (auto done = (ctx.doc.*step)(); !done) return doc_refusal(done.error());
  if (auto refused = refuse_entries_grown_past_limit(ctx.doc, before)) {
    ctx.doc = std::move(before);
    return std::unexpected(std::move(*refused));
  }
  // The record stepped now tops the other stack.
  const bool undone = step == &kernel::Document::undo;
  const kernel::ActionPtr stepped =
      undone ? ctx.doc.stores().redo_stack.top_ptr() : ctx.doc.stores().undo_stack.top_ptr();
  if (stepped) {
    std::vector<ReshapedObject> objects;
    for (const ReshapedAt& m : reshaped_by(std::span(&stepped, 1), Stepped::by_undo_or_redo))
      objects.push_back(m.reshaped);
    if (auto refused = refuse_unsaveable(ctx.doc, objects)) {
      ctx.doc = std::move(before);
      return std::unexpected(std::move(refused->second));
    }
  }
  return Json::object();
}

}  // namespace

std::expected<void, CmdError> empty_params(const Ctx& ctx, const Json& params) {
  auto p = params::read_params<Empty>(params, ctx.repeated_keys);
  if (!p) return std::unexpected(p.error());
  return {};
}

std::optional<std::string> top_label(const kernel::Document& doc) {
  const kernel::CompoundMeta* meta = top_meta(doc);
  if (meta == nullptr) return std::nullopt;
  return meta->label;
}

CmdResult status(Ctx& ctx, const Json& params) {
  if (auto ok = empty_params(ctx, params); !ok) return std::unexpected(ok.error());
  const kernel::Document& doc = ctx.doc;
  Json top = nullptr;
  if (doc.can_undo()) {
    const kernel::CompoundMeta* meta = top_meta(doc);
    Json origin = "user";
    if (meta != nullptr && meta->connection) origin = Json{{"connection", *meta->connection}};
    top = Json{{"label", meta != nullptr ? Json(meta->label) : Json(nullptr)}, {"origin", std::move(origin)}};
  }
  return Json{{"redo_depth", doc.redo_depth()}, {"top", std::move(top)}, {"undo_depth", doc.undo_depth()}};
}

CmdResult undo(Ctx& ctx, const Json& params) {
  auto p = params::read_params<UndoParams>(params, ctx.repeated_keys);
  if (!p) return std::unexpected(p.error());
  if (p->expected_label) {
    const std::optional<std::string> found = top_label(ctx.doc);
    if (!found || *found != *p->expected_label)
      return refuse(
          Refusal::api("expected_label_mismatch",
                       "The top undo entry is not the one expected — the document's history moved since "
                       "this label was checked. Re-read zuv.history.status before undoing.")
              .with_detail(Json{{"expected", *p->expected_label}, {"found", found ? Json(*found) : Json(nullptr)}}));
  }
  return step_within_limit(ctx, &kernel::Document::undo);
}

CmdResult redo(Ctx& ctx, const Json& params) {
  if (auto ok = empty_params(ctx, params); !ok) return std::unexpected(ok.error());
  return step_within_limit(ctx, &kernel::Document::redo);
}

}  // namespace history

void register_history(HandlerTable& table) {
  table.add("zuv.history.status", history::status);
  table.add("zuv.history.undo", history::undo);
  table.add("zuv.history.redo", history::redo);
}

}  // namespace zuv::api::commands
