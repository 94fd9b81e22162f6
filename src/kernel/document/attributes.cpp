// Attribute edits: which targets can carry attributes now, the system's reserved namespaces, and
// the two recording edits (set and delete).
#include "kernel/document/attributes.hpp"
#include "kernel/history/actions.hpp"

namespace zuv::kernel {

// Matches the bare name or a dotted child of it: "zuv" and "zuv.library" are reserved, "zuvex" is
// not. set_attr and delete_attr do not consult this, so a caller that wants these namespaces kept
// from an edit has to ask first.
bool is_reserved_attr_namespace(std::string_view ns) { return ns == "zuv" || ns.starts_with("zuv."); }

std::expected<void, DocumentError> attr_target_live(const Document& doc, const AttrTarget& t) {
  if (t.is_document()) return {};
  const DocumentStores& st = doc.stores();
  // The final branch takes whatever kind the earlier ones do not name and looks it up in the tag
  // store, so a new kind of target needs its own branch before it.
  return std::visit(
      [&](const auto& k) -> std::expected<void, DocumentError> {
        using K = std::decay_t<decltype(k)>;
        auto fail = [](DocErrorKind e) { return std::expected<void, DocumentError>(std::unexpect, e); };
        if constexpr (std::is_same_v<K, ObjectId>) {
          if (!doc.node_live(k)) return fail(DocErrorKind::UnknownObject);
        } else if constexpr (std::is_same_v<K, SketchId>) {
          // A consumed sketch stays in the store, so presence alone does not make it live.
          if (!st.sketches.contains(k) || st.consumed_sketches.contains(k)) return fail(DocErrorKind::UnknownSketch);
        } else if constexpr (std::is_same_v<K, GroupId>) {
          if (!doc.node_live(k)) return fail(DocErrorKind::UnknownGroup);
        } else if constexpr (std::is_same_v<K, ComponentId>) {
          const auto* r = st.components.get(k);
          if (!r || r->deleted) return fail(DocErrorKind::UnknownComponent);
        } else if constexpr (std::is_same_v<K, InstanceId>) {
          if (!doc.node_live(k)) return fail(DocErrorKind::UnknownInstance);
        } else if constexpr (std::is_same_v<K, GuideId>) {
          const auto* r = st.guides.get(k);
          if (!r || r->deleted) return fail(DocErrorKind::UnknownGuide);
        } else if constexpr (std::is_same_v<K, MaterialId>) {
          if (!st.materials.contains(k)) return fail(DocErrorKind::UnknownMaterial);
        } else {
          if (!st.tags.contains(k)) return fail(DocErrorKind::UnknownTag);
        }
        return {};
      },
      *t.entity);
}

std::expected<DocChange, DocumentError> set_attr(Document& doc, const AttrTarget& t, const std::string& ns,
                                                 const std::string& key, AttrValue value) {
  if (ns.empty() || key.empty()) return std::unexpected(DocErrorKind::InvalidAttrName);
  if (auto live = attr_target_live(doc, t); !live) return std::unexpected(live.error());
  // Validation starts at depth 0, the top of the value, and comes before the write, so a refused
  // value leaves neither a change nor an undo record.
  if (auto ok = value.validate_at(0); !ok) {
    return std::unexpected(ok.error() == AttrValueError::TooDeep ? DocErrorKind::AttrValueTooDeep
                                                                 : DocErrorKind::NonFiniteAttrValue);
  }
  // The store receives a copy because the record below still needs the value. previous is empty
  // when the key was new, which tells a new key from an overwritten one in the record.
  auto previous = doc.apply_attr_set(t, ns, key, value);
  doc.record(DocAction{action::SetAttribute{ns, key, t, std::move(value), std::move(previous)}});
  return DocChange{};
}

std::expected<DocChange, DocumentError> delete_attr(Document& doc, const AttrTarget& t, const std::string& ns,
                                                    const std::optional<std::string>& key) {
  if (ns.empty() || (key && key->empty())) return std::unexpected(DocErrorKind::InvalidAttrName);
  if (auto live = attr_target_live(doc, t); !live) return std::unexpected(live.error());
  const AttrNamespaces* dicts = doc.attrs_of(t);
  // Without dictionaries the iterator is only a placeholder; the test below checks dicts first and
  // so never compares it.
  const auto nit = dicts ? dicts->find(ns) : AttrNamespaces::const_iterator{};
  if (!dicts || nit == dicts->end() || (key && !nit->second.contains(*key)))
    return std::unexpected(DocErrorKind::UnknownAttr);
  auto removed = doc.apply_attr_remove(t, ns, key);
  // The last field is true when no key was given, that is, when the whole namespace went.
  doc.record(DocAction{action::DeletedAttributes{ns, std::move(removed), t, !key.has_value()}});
  return DocChange{};
}

}  // namespace zuv::kernel
