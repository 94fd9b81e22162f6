// Marking and stripping repeated keys, and the DOM builder that marks them.
#include "api/duplicate_keys.hpp"

#include <algorithm>

namespace zuv::api::duplicate_keys {

namespace {

/// Notes that `object` repeated `key`.
void note(Json& object, const std::string& key) {
  Json& keys = object.get_ref<Json::object_t&>()[std::string(mark)];
  if (keys.is_null()) keys = Json::array();
  auto& list = keys.get_ref<Json::array_t&>();
  if (std::find(list.begin(), list.end(), key) == list.end()) list.emplace_back(key);
}

}  // namespace

const Json* repeated(const Json& object) {
  if (!object.is_object()) return nullptr;
  const auto& members = object.get_ref<const Json::object_t&>();
  // The mark's first byte sorts after every byte of UTF-8 text, so it is the last member.
  if (members.empty() || members.rbegin()->first != mark) return nullptr;
  return &members.rbegin()->second;
}

bool marked(const Json& value) {
  if (value.is_object()) {
    if (repeated(value)) return true;
    return std::any_of(value.begin(), value.end(), [](const Json& m) { return marked(m); });
  }
  if (value.is_array()) return std::any_of(value.begin(), value.end(), [](const Json& e) { return marked(e); });
  return false;
}

void strip(Json& value) {
  if (value.is_object()) {
    auto& members = value.get_ref<Json::object_t&>();
    if (repeated(value)) members.erase(std::prev(members.end()));
    for (auto& [key, member] : members) strip(member);
  } else if (value.is_array()) {
    for (Json& e : value.get_ref<Json::array_t&>()) strip(e);
  }
}

Json stripped(const Json& value) {
  Json out = value;
  strip(out);
  return out;
}

bool DomBuilder::start_object(std::size_t) {
  open_.push_back(place(Json::object()));
  return true;
}

bool DomBuilder::key(Json::string_t& k) {
  Json& object = *open_.back();
  auto [it, fresh] = object.get_ref<Json::object_t&>().try_emplace(k);
  if (!fresh) note(object, k);
  slot_ = &it->second;
  return true;
}

bool DomBuilder::end_object() {
  open_.pop_back();
  return true;
}

bool DomBuilder::start_array(std::size_t) {
  open_.push_back(place(Json::array()));
  return true;
}

bool DomBuilder::end_array() {
  open_.pop_back();
  return true;
}

bool DomBuilder::put(Json&& v) {
  place(std::move(v));
  return true;
}

Json* DomBuilder::place(Json&& v) {
  if (open_.empty()) {
    root_ = std::move(v);
    return &root_;
  }
  Json& top = *open_.back();
  if (top.is_array()) {
    auto& elements = top.get_ref<Json::array_t&>();
    elements.push_back(std::move(v));
    return &elements.back();
  }
  // A repeated key's earlier value is replaced: the last one stays, as in any map.
  *slot_ = std::move(v);
  return slot_;
}

}  // namespace zuv::api::duplicate_keys
