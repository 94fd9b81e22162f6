// The command context and the built-in handler table.
#include "api/handlers.hpp"

#include <fmt/format.h>

#include "api/commands/attrs.hpp"
#include "api/commands/boolean.hpp"
#include "api/commands/component.hpp"
#include "api/commands/doc.hpp"
#include "api/commands/entity.hpp"
#include "api/commands/follow_me.hpp"
#include "api/commands/guide.hpp"
#include "api/commands/history.hpp"
#include "api/commands/material.hpp"
#include "api/commands/print.hpp"
#include "api/commands/query.hpp"
#include "api/commands/scenes.hpp"
#include "api/commands/sketch.hpp"
#include "api/commands/solid.hpp"
#include "api/commands/structure.hpp"
#include "api/commands/tag.hpp"
#include "api/commands/view.hpp"
#include "api/ids.hpp"
#include "kernel/document/document.hpp"
#include "kernel/base/error.hpp"

namespace zuv::api::commands {

Ctx::Ctx(kernel::Document& d, host::Host& h, std::optional<std::string> label, FaceTokens& tokens)
    : doc(d), host(h), step_label(std::move(label)), face_tokens(tokens) {}

Ctx::~Ctx() = default;

void Ctx::mint_face_token(const std::string& key, kernel::ObjectId object, kernel::FaceId face) {
  if (!step_label) return;
  face_tokens[*step_label][key] = {object, face};
}

const IdResolver& Ctx::ids() {
  if (!ids_) ids_ = std::make_unique<IdResolver>(doc);
  return *ids_;
}

void Ctx::refresh_ids() { ids_.reset(); }

void HandlerTable::add(std::string method, Handler handler) {
  const bool inserted = table_.emplace(std::move(method), std::move(handler)).second;
  ZUV_INVARIANT(inserted, "a method was registered with two handlers");
}

void HandlerTable::set(std::string method, Handler handler) { table_[std::move(method)] = std::move(handler); }

const Handler* HandlerTable::find(std::string_view method) const {
  auto it = table_.find(method);
  return it == table_.end() ? nullptr : &it->second;
}

void register_all(HandlerTable& table) {
  // Each command family adds its handlers here, once its file exists.
  register_attrs(table);
  register_doc(table);
  register_history(table);
  register_view(table);
  register_print(table);
  register_sketch(table);
  register_solid(table);
  register_boolean(table);
  register_follow_me(table);
  register_query(table);
  register_entity(table);
  register_structure(table);
  register_material(table);
  register_tag(table);
  register_guide(table);
  register_component(table);
  register_scenes(table);
}

const HandlerTable& handler_table() {
  static const HandlerTable table = [] {
    HandlerTable t;
    register_all(t);
    return t;
  }();
  return table;
}

const Handler* handler(std::string_view method) { return handler_table().find(method); }

Refusal unimplemented(std::string_view method) {
  return Refusal::api("unimplemented", fmt::format("{} is declared but not implemented yet in this build.", method));
}

}  // namespace zuv::api::commands
