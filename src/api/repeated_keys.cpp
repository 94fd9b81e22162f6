// The tree of repeated keys, and the DOM builder that fills it beside the value it builds.
#include "api/repeated_keys.hpp"

#include <algorithm>

namespace zuv::api {

namespace {

bool token_less(const std::pair<std::string, RepeatedKeys>& entry, std::string_view token) {
  return entry.first < token;
}

}  // namespace

const RepeatedKeys& RepeatedKeys::none() {
  static const RepeatedKeys empty;
  return empty;
}

const RepeatedKeys* RepeatedKeys::find(std::string_view token) const {
  auto it = std::lower_bound(inside_.begin(), inside_.end(), token, token_less);
  return it != inside_.end() && it->first == token ? &it->second : nullptr;
}

RepeatedKeys& RepeatedKeys::at(std::string_view token) {
  auto it = std::lower_bound(inside_.begin(), inside_.end(), token, token_less);
  if (it == inside_.end() || it->first != token) it = inside_.emplace(it, std::string(token), RepeatedKeys());
  return it->second;
}

const RepeatedKeys* RepeatedKeys::element(std::size_t index) const {
  return inside_.empty() ? nullptr : find(std::to_string(index));
}

RepeatedKeys* RepeatedKeys::member(std::string_view key) { return const_cast<RepeatedKeys*>(find(key)); }

RepeatedKeys* RepeatedKeys::element(std::size_t index) {
  return inside_.empty() ? nullptr : const_cast<RepeatedKeys*>(find(std::to_string(index)));
}

RepeatedKeys RepeatedKeys::of_member(std::string_view key) const {
  const RepeatedKeys* inside = member(key);
  return inside ? *inside : RepeatedKeys();
}

RepeatedKeys RepeatedKeys::of_element(std::size_t index) const {
  const RepeatedKeys* inside = element(index);
  return inside ? *inside : RepeatedKeys();
}

void RepeatedKeys::note(const std::vector<std::string_view>& path, std::string_view key) {
  RepeatedKeys* node = this;
  for (std::string_view token : path) node = &node->at(token);
  if (std::find(node->keys_.begin(), node->keys_.end(), key) == node->keys_.end()) node->keys_.emplace_back(key);
  // The member's earlier value is replaced, and with it whatever repeated inside it.
  auto& inside = node->inside_;
  auto it = std::lower_bound(inside.begin(), inside.end(), key, token_less);
  if (it != inside.end() && it->first == key) inside.erase(it);
}

bool JsonBuilder::start_object(std::size_t) {
  open_.push_back(Open{place(Json::object())});
  return true;
}

bool JsonBuilder::key(Json::string_t& k) {
  Open& object = open_.back();
  auto [it, fresh] = object.value->get_ref<Json::object_t&>().try_emplace(k);
  object.key = &it->first;
  slot_ = &it->second;
  if (!fresh) {
    // The way from the root to this object: each open object's current key, each open array's
    // last element. Built only for a repetition, which nearly no text has.
    std::vector<std::string> indices;
    std::vector<std::string_view> path;
    indices.reserve(open_.size());
    path.reserve(open_.size());
    for (std::size_t i = 0; i + 1 < open_.size(); ++i) {
      if (open_[i].value->is_object()) {
        path.emplace_back(*open_[i].key);
      } else {
        indices.push_back(std::to_string(open_[i].value->size() - 1));
        path.emplace_back(indices.back());
      }
    }
    out_.repeated.note(path, k);
  }
  return true;
}

bool JsonBuilder::end_object() {
  open_.pop_back();
  return true;
}

bool JsonBuilder::start_array(std::size_t) {
  open_.push_back(Open{place(Json::array())});
  return true;
}

bool JsonBuilder::end_array() {
  open_.pop_back();
  return true;
}

bool JsonBuilder::put(Json&& v) {
  place(std::move(v));
  return true;
}

Json* JsonBuilder::place(Json&& v) {
  if (open_.empty()) {
    out_.value = std::move(v);
    return &out_.value;
  }
  Json& top = *open_.back().value;
  if (top.is_array()) {
    auto& elements = top.get_ref<Json::array_t&>();
    elements.push_back(std::move(v));
    return &elements.back();
  }
  // A repeated key's earlier value is replaced: the last one stays, as in any map.
  *slot_ = std::move(v);
  return slot_;
}

}  // namespace zuv::api
