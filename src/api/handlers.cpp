// The command context and the handler table.
#include "api/handlers.hpp"

#include <fmt/format.h>

#include "api/ids.hpp"
#include "kernel/document/document.hpp"
#include "kernel/base/error.hpp"

namespace zuv::api::commands {

Ctx::Ctx(kernel::Document& d, host::Host& h, std::optional<std::string> label, FaceTokens& tokens,
         const RepeatedKeys& repeated)
    : doc(d), host(h), step_label(std::move(label)), face_tokens(tokens), repeated_keys(repeated) {}

// Defaulted here and not in the header because destroying `ids_` needs the complete `IdResolver`,
// which the header only forward-declares.
Ctx::~Ctx() = default;

void Ctx::mint_face_token(const std::string& key, kernel::ObjectId object, kernel::FaceId face) {
  if (!step_label) return;
  // The inner map for a step label comes into being with its first token. The maps belong to the
  // caller, so tokens recorded here outlast this context.
  face_tokens[*step_label][key] = {object, face};
}

const IdResolver& Ctx::ids() {
  // A command that never asks for ids never builds a resolver. The returned reference dies with
  // this context.
  if (!ids_) ids_ = std::make_unique<IdResolver>(doc);
  return *ids_;
}

void HandlerTable::add(std::string method, Handler handler) {
  // `emplace` leaves an existing entry in place and reports false, which is how a second
  // registration shows up.
  const bool inserted = table_.emplace(std::move(method), std::move(handler)).second;
  ZUV_INVARIANT(inserted, "a method was registered with two handlers");
}

void HandlerTable::set(std::string method, Handler handler) {
  // The text form goes first, while `method` still holds its name; the next line moves it away.
  if (auto text = text_table_.find(method); text != text_table_.end()) text_table_.erase(text);
  table_[std::move(method)] = std::move(handler);
}

void HandlerTable::add_text(std::string method, TextHandler handler) {
  // `add` therefore has to run before `add_text` for the same method.
  ZUV_INVARIANT(table_.contains(method), "a text handler was registered for a method without a handler");
  const bool inserted = text_table_.emplace(std::move(method), std::move(handler)).second;
  ZUV_INVARIANT(inserted, "a method was registered with two text handlers");
}

const Handler* HandlerTable::find(std::string_view method) const {
  // `std::less<>` lets the map compare against a string_view without building a string.
  auto it = table_.find(method);
  return it == table_.end() ? nullptr : &it->second;
}

const TextHandler* HandlerTable::find_text(std::string_view method) const {
  auto it = text_table_.find(method);
  return it == text_table_.end() ? nullptr : &it->second;
}

Refusal unimplemented(std::string_view method) {
  return Refusal::api("unimplemented", fmt::format("{} is declared but not implemented yet in this build.", method));
}

}  // namespace zuv::api::commands
