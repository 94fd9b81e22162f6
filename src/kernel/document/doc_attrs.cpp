// Attribute dictionaries of the document: liveness of targets, the raw dictionary operations that
// undo and redo use, and the two recording edits.
#include "kernel/document/document.hpp"

namespace zuv::kernel {

namespace {
// Backs `attrs()` when the document holds no store, so readers get a valid reference and need no
// null check.
const AttrStore& empty_store() {
  static const AttrStore empty;
  return empty;
}
}  // namespace

// The dot matters: "zuv" and "zuv.view" are reserved, while "zuvx" is not.
bool is_reserved_attr_namespace(std::string_view ns) { return ns == "zuv" || ns.starts_with("zuv."); }

const AttrStore& Document::attrs() const { return attrs_ ? *attrs_ : empty_store(); }

// Null when the target has no dictionaries. The pointer leads into the current store, so look it
// up again after `attrs_for_write`, which may put another store in its place.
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
  // Casting const away is sound because the stores made here and in `restore_attrs` are created as
  // non-const objects, and by now this document is the sole holder.
  return const_cast<AttrStore&>(*attrs_);
}

// An empty store is kept as a null pointer, the same form `apply_attr_remove` leaves behind after
// the last entry goes.
void Document::restore_attrs(AttrStore store) {
  attrs_ = store.empty() ? nullptr : std::make_shared<AttrStore>(std::move(store));
}

// The document itself is a target that needs no check. Components and guides keep their record
// after deletion, so finding one is not enough and its flag is read too; a sketch must also not be
// consumed.
std::expected<void, DocumentError> Document::attr_target_live(const AttrTarget& t) const {
  if (t.is_document()) return {};
  return std::visit(
      [&](const auto& k) -> std::expected<void, DocumentError> {
        using K = std::decay_t<decltype(k)>;
        auto fail = [](DocErrorKind e) { return std::expected<void, DocumentError>(std::unexpect, e); };
        if constexpr (std::is_same_v<K, ObjectId>) {
          if (!node_live(k)) return fail(DocErrorKind::UnknownObject);
        } else if constexpr (std::is_same_v<K, SketchId>) {
          if (!sketches.contains(k) || consumed_sketches.contains(k)) return fail(DocErrorKind::UnknownSketch);
        } else if constexpr (std::is_same_v<K, GroupId>) {
          if (!node_live(k)) return fail(DocErrorKind::UnknownGroup);
        } else if constexpr (std::is_same_v<K, ComponentId>) {
          const auto* r = components.get(k);
          if (!r || r->deleted) return fail(DocErrorKind::UnknownComponent);
        } else if constexpr (std::is_same_v<K, InstanceId>) {
          if (!node_live(k)) return fail(DocErrorKind::UnknownInstance);
        } else if constexpr (std::is_same_v<K, GuideId>) {
          const auto* r = guides.get(k);
          if (!r || r->deleted) return fail(DocErrorKind::UnknownGuide);
        } else if constexpr (std::is_same_v<K, MaterialId>) {
          if (!materials.contains(k)) return fail(DocErrorKind::UnknownMaterial);
        } else {
          if (!tags.contains(k)) return fail(DocErrorKind::UnknownTag);
        }
        return {};
      },
      *t.entity);
}

// Hands back the value it replaced, or nothing when the key is new, which lets the caller's record
// tell an overwrite from a creation. Target and namespace entries are made on demand, and liveness
// is not checked here.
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

  // `dicts` and `nit` may still point into a store shared with a copy of the document, so the
  // entries are found again in the writable one.
  AttrStore& store = attrs_for_write();
  auto& namespaces = store.find_mut(t)->second;
  auto& entries = namespaces.find(ns)->second;
  if (key) {
    auto kit = entries.find(*key);
    // The value is moved out before the erase destroys it; the key is copied, since map keys are
    // const.
    out.emplace_back(kit->first, std::move(kit->second));
    entries.erase(kit);
  } else {
    for (auto& [k, v] : entries) out.emplace_back(k, std::move(v));
    entries.clear();
  }
  // Pruned from the inside out, so no empty dictionary or target stays behind. Removing the only
  // key of the only namespace of the only target runs all three steps and ends with a null
  // `attrs_`.
  if (entries.empty()) namespaces.erase(ns);
  if (namespaces.empty()) store.erase(t);
  if (store.empty()) attrs_.reset();
  return out;
}

void Document::apply_attr_restore(const AttrTarget& t, const std::string& ns,
                                  const std::vector<std::pair<std::string, AttrValue>>& pairs) {
  // Without this return the indexing below would leave an empty dictionary for the namespace,
  // which `delete_attr` would then find and treat as existing.
  if (pairs.empty()) return;
  auto& entries = attrs_for_write()[t][ns];
  for (const auto& [k, v] : pairs) entries.insert_or_assign(k, v);
}

// Replaces whatever dictionaries `to` had rather than merging into them; a source without
// attributes leaves `to` as it was.
void Document::copy_attrs(const EntityRef& from, const EntityRef& to) {
  const AttrNamespaces* src = attrs_of(AttrTarget::of(from));
  if (!src) return;
  // Copied before asking for write access, because that call can replace the store and the
  // insertion can move the entry `src` points to.
  AttrNamespaces copy = *src;
  attrs_for_write()[AttrTarget::of(to)] = std::move(copy);
}

void Document::move_attrs(const AttrTarget& from, const AttrTarget& to) {
  // Moving a target onto itself has to stop here, and a source without attributes leaves those of
  // `to` alone.
  if (from == to || !attrs_of(from)) return;
  AttrStore& store = attrs_for_write();
  AttrNamespaces moved = std::move(store.find_mut(from)->second);
  store.erase(from);
  store[to] = std::move(moved);
}

// Every check comes before the first write, so a refused call changes and records nothing.
std::expected<DocChange, DocumentError> Document::set_attr(const AttrTarget& t, const std::string& ns,
                                                           const std::string& key, AttrValue value) {
  if (ns.empty() || key.empty()) return std::unexpected(DocErrorKind::InvalidAttrName);
  if (auto live = attr_target_live(t); !live) return std::unexpected(live.error());
  if (auto ok = value.validate_at(0); !ok) {
    return std::unexpected(ok.error() == AttrValueError::TooDeep ? DocErrorKind::AttrValueTooDeep
                                                                 : DocErrorKind::NonFiniteAttrValue);
  }
  // Passed by copy because the record below takes the original value.
  auto previous = apply_attr_set(t, ns, key, value);
  record(DocAction{action::SetAttribute{ns, key, t, std::move(value), std::move(previous)}});
  return DocChange{};
}

std::expected<DocChange, DocumentError> Document::delete_attr(const AttrTarget& t, const std::string& ns,
                                                              const std::optional<std::string>& key) {
  // An absent key means the whole namespace, but a key that is present and empty is refused.
  if (ns.empty() || (key && key->empty())) return std::unexpected(DocErrorKind::InvalidAttrName);
  if (auto live = attr_target_live(t); !live) return std::unexpected(live.error());
  const AttrNamespaces* dicts = attrs_of(t);
  // The default iterator is a placeholder: the test below stops at `!dicts` before comparing it.
  const auto nit = dicts ? dicts->find(ns) : AttrNamespaces::const_iterator{};
  if (!dicts || nit == dicts->end() || (key && !nit->second.contains(*key)))
    return std::unexpected(DocErrorKind::UnknownAttr);
  auto removed = apply_attr_remove(t, ns, key);
  // The last field is true when the whole namespace was asked for. Deleting one key by name stores
  // false, even if it was the last one there.
  record(DocAction{action::DeletedAttributes{ns, std::move(removed), t, !key.has_value()}});
  return DocChange{};
}

}  // namespace zuv::kernel
