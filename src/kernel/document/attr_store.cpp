// The document's attribute store: reading a target's dictionaries, and the raw writes that the
// attribute edits, undo and redo, tag renames and the loader use (no checks, no undo entries).
#include <utility>

#include "kernel/document/document.hpp"

namespace zuv::kernel {

namespace {
const AttrStore& empty_store() {
  static const AttrStore empty;
  return empty;
}
}  // namespace

const AttrStore& Document::attrs() const { return attrs_ ? *attrs_ : empty_store(); }

const AttrNamespaces* Document::attrs_of(const AttrTarget& t) const {
  const AttrStore& s = attrs();
  auto it = s.find(t);
  return it == s.end() ? nullptr : &it->second;
}

AttrStore& Document::attrs_for_write() {
  // Shared with document copies until written: the first write after a copy takes its own store,
  // which still shares every chunk of targets but the ones it then writes.
  if (!attrs_)
    attrs_ = std::make_shared<AttrStore>();
  else if (attrs_.use_count() != 1)
    attrs_ = std::make_shared<AttrStore>(*attrs_);
  return const_cast<AttrStore&>(*attrs_);
}

void Document::restore_attrs(AttrStore store) {
  attrs_ = store.empty() ? nullptr : std::make_shared<AttrStore>(std::move(store));
}

std::optional<AttrValue> Document::apply_attr_set(const AttrTarget& t, const std::string& ns, const std::string& key,
                                                  AttrValue value) {
  auto& slot = attrs_for_write()[t][ns];
  auto it = slot.find(key);
  if (it == slot.end()) {
    slot.emplace(key, std::move(value));
    return std::nullopt;
  }
  return std::exchange(it->second, std::move(value));
}

std::vector<std::pair<std::string, AttrValue>> Document::apply_attr_remove(const AttrTarget& t, const std::string& ns,
                                                                           const std::optional<std::string>& key) {
  std::vector<std::pair<std::string, AttrValue>> out;
  // Look before writing, so that removing nothing does not unshare the store.
  const AttrNamespaces* dicts = attrs_of(t);
  if (!dicts) return out;
  auto nit = dicts->find(ns);
  if (nit == dicts->end()) return out;
  if (key && !nit->second.contains(*key)) return out;

  AttrStore& store = attrs_for_write();
  auto& namespaces = store.find_mut(t)->second;
  auto& entries = namespaces.find(ns)->second;
  if (key) {
    auto kit = entries.find(*key);
    out.emplace_back(kit->first, std::move(kit->second));
    entries.erase(kit);
  } else {
    for (auto& [k, v] : entries) out.emplace_back(k, std::move(v));
    entries.clear();
  }
  if (entries.empty()) namespaces.erase(ns);
  if (namespaces.empty()) store.erase(t);
  if (store.empty()) attrs_.reset();
  return out;
}

void Document::apply_attr_restore(const AttrTarget& t, const std::string& ns,
                                  const std::vector<std::pair<std::string, AttrValue>>& pairs) {
  if (pairs.empty()) return;
  auto& entries = attrs_for_write()[t][ns];
  for (const auto& [k, v] : pairs) entries.insert_or_assign(k, v);
}

void Document::copy_attrs(const EntityRef& from, const EntityRef& to) {
  const AttrNamespaces* src = attrs_of(AttrTarget::of(from));
  if (!src) return;
  AttrNamespaces copy = *src;
  attrs_for_write()[AttrTarget::of(to)] = std::move(copy);
}

void Document::move_attrs(const AttrTarget& from, const AttrTarget& to) {
  if (from == to || !attrs_of(from)) return;
  AttrStore& store = attrs_for_write();
  AttrNamespaces moved = std::move(store.find_mut(from)->second);
  store.erase(from);
  store[to] = std::move(moved);
}

}  // namespace zuv::kernel
