// Tags: the registry of paths with their hidden flags, the tag lists of nodes, and the edits that
// assign, delete and rename paths together with everything under them.
#include "kernel/document/tags.hpp"

#include <algorithm>
#include <set>

#include "kernel/base/append_once.hpp"
#include "kernel/document/document.hpp"
#include "kernel/document/text.hpp"
#include "kernel/history/actions.hpp"

namespace zuv::kernel {

namespace {

// A list counts when it holds the prefix itself or a path below it; rename and delete use this to
// leave the lists they do not affect out of their records.
bool carries_under(const std::vector<TagPath>& list, const TagPath& prefix) {
  return std::any_of(list.begin(), list.end(), [&](const TagPath& t) { return tag_at_or_under(t, prefix); });
}

// Swaps the leading segments and keeps the rest: [A,B,C] moved from [A,B] to [X] gives [X,C]. The
// path must be at or under the old prefix, since a shorter one would put the start of the copied
// range past its end.
TagPath retarget(const TagPath& path, const TagPath& old_prefix, const TagPath& new_prefix) {
  TagPath out = new_prefix;
  out.insert(out.end(), path.begin() + static_cast<std::ptrdiff_t>(old_prefix.size()), path.end());
  return out;
}

// Every current, not deleted node (members of definitions included): objects, then groups, then
// instances, each in slot order.
template <class F>
void for_each_current_node(const Document& d, F&& f) {
  // The callback is handed tag lists while the stores are being walked, so callers collect their
  // changes first and write them only after the walk has ended.
  for (auto [id, r] : d.stores().objects)
    if (!r.deleted) f(NodeId{id}, r.tags);
  for (auto [id, r] : d.stores().groups)
    if (!r.deleted) f(NodeId{id}, r.tags);
  for (auto [id, r] : d.stores().instances)
    if (!r.deleted) f(NodeId{id}, r.tags);
}

}  // namespace

// ---- Registry and node lists --------------------------------------------------------------------------

const CowMap<TagPath, bool>& tag_registry(const Document& doc) { return doc.stores().tags; }

std::optional<bool> tag_hidden(const Document& doc, const TagPath& path) {
  const auto it = doc.stores().tags.find(path);
  if (it == doc.stores().tags.end()) return std::nullopt;
  return it->second;
}

void set_tag_hidden(Document& doc, const TagPath& path, bool hidden) {
  if (path.empty()) return;
  doc.register_tag(path, hidden);
}

// An error from `node_meta` becomes an empty list, so a caller cannot tell a node that is not live
// from one without tags.
std::vector<TagPath> node_tags(const Document& doc, const NodeId& n) {
  auto meta = doc.node_meta(n);
  return meta ? std::move(meta->tags) : std::vector<TagPath>{};
}

bool tag_registered_under(const Document& doc, const TagPath& path) {
  // Paths sharing a prefix are contiguous in the registry, starting at the prefix itself.
  const CowMap<TagPath, bool>& tags = doc.stores().tags;
  // The first key not before `path` decides the answer: if that one lies outside the subtree, no
  // later one lies inside. With [A] and [C] registered, asking for [B] lands on [C] and yields
  // false.
  auto it = tags.lower_bound(path);
  return it != tags.end() && tag_at_or_under(it->first, path);
}

// The registry lookup comes first because it needs no walk. The nodes still have to be searched,
// since `assign_tag` can put a path on a node without registering it. Only world nodes are
// searched here, while delete and rename also reach members of definitions.
bool tag_in_use_under(const Document& doc, const TagPath& path) {
  if (tag_registered_under(doc, path)) return true;
  const DocumentStores& st = doc.stores();
  for (ObjectId o : doc.world_object_ids())
    if (carries_under(st.objects.at(o).tags, path)) return true;
  for (GroupId g : doc.group_ids())
    if (carries_under(st.groups.at(g).tags, path)) return true;
  for (InstanceId i : doc.instance_ids())
    if (carries_under(st.instances.at(i).tags, path)) return true;
  return false;
}

std::expected<DocChange, DocumentError> assign_tag(Document& doc, const NodeId& n, const TagPath& path, bool remove) {
  auto meta = doc.node_meta(n);
  if (!meta) return std::unexpected(meta.error());
  // The edit is made on a copy, so `meta` still holds the earlier state for the undo record.
  action::NodeMeta after = *meta;
  auto found = std::find(after.tags.begin(), after.tags.end(), path);
  if (remove) {
    // Taking off a tag the node does not carry succeeds without a record, so no empty undo step
    // appears.
    if (found == after.tags.end()) return doc.node_change(n);
    after.tags.erase(found);
  } else {
    if (found != after.tags.end()) return doc.node_change(n);
    after.tags.push_back(path);
  }
  doc.apply_node_meta(n, after);
  doc.record(DocAction{action::SetNodeMeta{std::move(meta->tags), after.tags, std::move(meta->name), after.name, n}});
  return doc.node_change(n);
}

// ---- Delete -----------------------------------------------------------------------------------------------

DocChange delete_tag(Document& doc, const TagPath& path) {
  CowMap<TagPath, bool>& tags = DocumentEdit::of(doc).tags;
  action::DeletedTag rec;
  // No increment in the header: the erase at the end of the body returns the next entry, and
  // stepping again would skip one.
  for (auto it = tags.lower_bound(path); it != tags.end() && tag_at_or_under(it->first, path);) {
    const auto sid = doc.sid_of(it->first);
    ZUV_INVARIANT(sid.has_value(), "a registered tag has a stable id");
    const AttrTarget target = AttrTarget::of(it->first);
    AttrNamespaces dicts;
    if (const AttrNamespaces* held = doc.attrs_of(target)) {
      // The attributes are copied before removal, both to keep them for undo and because the loop
      // below takes namespaces out of the very store `held` points into.
      dicts = *held;
      // Each namespace removed whole; the store drops the target once it has none left.
      for (const auto& [ns, entries] : dicts) (void)doc.apply_attr_remove(target, ns, std::nullopt);
    }
    doc.remove_sid(it->first);
    // Flag, sid and attributes are all saved so that undo can bring the path back with the same
    // identity instead of registering it as new. The entry is erased last because its key is read
    // up to that point.
    rec.registry_entries.emplace_back(it->first, it->second);
    rec.identities.push_back(action::TagIdentity{it->first, *sid, std::move(dicts)});
    it = tags.erase(it);
  }
  std::vector<std::pair<NodeId, std::vector<TagPath>>> rewrites;
  // Node lists are searched even when the registry held nothing under the path, as nodes can carry
  // unregistered paths. The surviving tags keep their order.
  for_each_current_node(doc, [&](const NodeId& n, const std::vector<TagPath>& list) {
    if (!carries_under(list, path)) return;
    std::vector<TagPath> after;
    for (const TagPath& t : list)
      if (!tag_at_or_under(t, path)) after.push_back(t);
    rec.node_tags.push_back(action::NodeTagsChange{n, list, std::move(after)});
  });
  for (const auto& r : rec.node_tags) doc.apply_node_tags(r.node, r.after);
  if (rec.registry_entries.empty() && rec.node_tags.empty()) return DocChange{};
  // The change is built before the record is moved into the history, which leaves `rec` emptied.
  DocChange change = nodes_change(rec.node_tags);
  doc.record(DocAction{std::move(rec)});
  return change;
}

// ---- Rename -----------------------------------------------------------------------------------------------

void move_tag_identity(Document& doc, const TagPath& from, const TagPath& to) {
  // Flag, sid and attributes move independently, so a path lacking one of them still moves the
  // others. A flag already stored at `to` is overwritten, so callers must have freed that place.
  // `from` is read again after the erase and must not refer to the registry's own key.
  CowMap<TagPath, bool>& tags = DocumentEdit::of(doc).tags;
  if (auto it = tags.find(from); it != tags.end()) {
    const bool hidden = it->second;
    tags.erase(it);
    tags[to] = hidden;
  }
  if (auto sid = doc.sid_of(from)) {
    doc.remove_sid(from);
    doc.set_sid(to, *sid);
  }
  doc.move_attrs(AttrTarget::of(from), AttrTarget::of(to));
}

std::expected<DocChange, DocumentError> rename_tag(Document& doc, const TagPath& old_path, const TagPath& new_path) {
  // Every check runs before the first write, so a refused rename leaves the document as it was.
  if (old_path.empty() || new_path.empty() ||
      std::any_of(new_path.begin(), new_path.end(), [](const std::string& seg) { return is_blank_text(seg); }))
    return std::unexpected(DocErrorKind::InvalidTagPath);
  // This test must precede the next one: a path counts as at or under itself, so renaming to the
  // same name would otherwise be an error instead of a no-op.
  if (new_path == old_path) return DocChange{};
  if (tag_at_or_under(new_path, old_path)) return std::unexpected(DocErrorKind::InvalidTagPath);

  const CowMap<TagPath, bool>& tags = doc.stores().tags;
  // Collects registered paths together with those found only on nodes, so a clash with an
  // unregistered tag is detected too.
  std::set<TagPath> known;
  for (const auto& [p, hidden] : tags) known.insert(p);
  for_each_current_node(
      doc, [&](const NodeId&, const std::vector<TagPath>& list) { known.insert(list.begin(), list.end()); });
  for (auto it = known.lower_bound(old_path); it != known.end() && tag_at_or_under(*it, old_path); ++it) {
    const TagPath target = retarget(*it, old_path, new_path);
    // A target inside the moved subtree is no clash, because its present holder moves away as
    // well. Renaming [A] to [C] while [A,B] and [C,B] are known fails, since [C,B] stays where it
    // is.
    if (known.contains(target) && !tag_at_or_under(target, old_path))
      return std::unexpected(DocErrorKind::DuplicateTag);
  }

  action::RenamedTag rec;
  // The moves are listed before any is made, because `move_tag_identity` alters the registry this
  // loop walks. Paths found only on nodes have no entry here and are handled by the list rewrite
  // below.
  for (auto it = tags.lower_bound(old_path); it != tags.end() && tag_at_or_under(it->first, old_path); ++it)
    rec.moves.emplace_back(it->first, retarget(it->first, old_path, new_path));
  // Moving to a shorter prefix can land one path on another moved path's old place ([A,B] to [A]
  // takes [A,B,B] to [A,B]); shorter sources first frees every such place before it is taken.
  // A longer prefix never lands inside the old subtree, so registry order stands then.
  if (new_path.size() < old_path.size())
    std::stable_sort(rec.moves.begin(), rec.moves.end(),
                     [](const auto& a, const auto& b) { return a.first.size() < b.first.size(); });
  // The record keeps the order used here, and undo runs it backwards: after [A,B] to [A] and
  // [A,B,B] to [A,B], it first returns [A,B] to [A,B,B] and then [A] to [A,B].
  for (const auto& [from, to] : rec.moves) move_tag_identity(doc, from, to);

  for_each_current_node(doc, [&](const NodeId& n, const std::vector<TagPath>& list) {
    if (!carries_under(list, old_path)) return;
    std::vector<TagPath> after;
    for (const TagPath& t : list) {
      TagPath mapped = tag_at_or_under(t, old_path) ? retarget(t, old_path, new_path) : t;
      append_once(after, std::move(mapped));
    }
    rec.node_tags.push_back(action::NodeTagsChange{n, list, std::move(after)});
  });
  for (const auto& r : rec.node_tags) doc.apply_node_tags(r.node, r.after);
  if (rec.moves.empty() && rec.node_tags.empty()) return DocChange{};
  DocChange change = nodes_change(rec.node_tags);
  doc.record(DocAction{std::move(rec)});
  return change;
}

}  // namespace zuv::kernel
