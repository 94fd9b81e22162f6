// Tags: the registry of paths with their hidden flags, the tag lists of nodes, and the edits that
// assign, delete and rename paths together with everything under them.
#include <algorithm>
#include <set>

#include "kernel/document/document.hpp"

namespace zuv::kernel {

namespace {

// Unicode White_Space code points, read from UTF-8. A byte that does not start a valid sequence
// counts as content, so malformed text is never taken for blank.
bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

bool blank_utf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    const auto b0 = static_cast<unsigned char>(s[i]);
    char32_t c = 0;
    std::size_t len = 0;
    if (b0 < 0x80) {
      c = b0;
      len = 1;
    } else if ((b0 & 0xE0) == 0xC0) {
      c = b0 & 0x1F;
      len = 2;
    } else if ((b0 & 0xF0) == 0xE0) {
      c = b0 & 0x0F;
      len = 3;
    } else {
      return false;  // four-byte sequences hold no white space; anything else is content
    }
    if (i + len > s.size()) return false;
    for (std::size_t k = 1; k < len; ++k) {
      const auto b = static_cast<unsigned char>(s[i + k]);
      if ((b & 0xC0) != 0x80) return false;
      c = (c << 6) | (b & 0x3F);
    }
    if (!is_white_space(c)) return false;
    i += len;
  }
  return true;
}

bool carries_under(const std::vector<TagPath>& list, const TagPath& prefix) {
  return std::any_of(list.begin(), list.end(), [&](const TagPath& t) { return tag_at_or_under(t, prefix); });
}

TagPath retarget(const TagPath& path, const TagPath& old_prefix, const TagPath& new_prefix) {
  TagPath out = new_prefix;
  out.insert(out.end(), path.begin() + static_cast<std::ptrdiff_t>(old_prefix.size()), path.end());
  return out;
}

// Every current, not deleted node (members of definitions included): objects, then groups, then
// instances, each in slot order.
template <class F>
void for_each_current_node(const Document& d, F&& f) {
  for (auto [id, r] : d.stores().objects)
    if (!r.deleted) f(NodeId{id}, r.tags);
  for (auto [id, r] : d.stores().groups)
    if (!r.deleted) f(NodeId{id}, r.tags);
  for (auto [id, r] : d.stores().instances)
    if (!r.deleted) f(NodeId{id}, r.tags);
}

}  // namespace

bool is_blank_text(std::string_view text) { return blank_utf8(text); }

// ---- Hidden state ---------------------------------------------------------------------------------

std::vector<Sid> Document::hidden_tag_sids() const {
  std::vector<Sid> out;
  for (const auto& [path, hidden] : tags)
    if (hidden)
      if (auto sid = sid_of(path)) out.push_back(*sid);
  return out;
}

std::vector<Sid> Document::hidden_node_sids() const {
  std::vector<Sid> out;
  for (const NodeId& n : user_hidden_nodes())
    if (node_live(n))
      if (auto sid = sid_of(entity_of(n))) out.push_back(*sid);
  return out;
}

void Document::set_node_user_hidden(const NodeId& n, bool hidden) {
  std::visit(
      [&](auto id) {
        using K = decltype(id);
        auto apply = [&](auto& set) {
          if (hidden)
            set.insert(id);
          else
            set.erase(id);
        };
        if constexpr (std::is_same_v<K, ObjectId>)
          apply(hidden_objects);
        else if constexpr (std::is_same_v<K, GroupId>)
          apply(hidden_groups);
        else
          apply(hidden_instances);
      },
      n);
}

// ---- Registry and node lists --------------------------------------------------------------------------

void Document::set_tag_hidden(const TagPath& path, bool hidden) {
  if (path.empty()) return;
  register_tag(path, hidden);
}

std::vector<TagPath> Document::node_tags(const NodeId& n) const {
  auto meta = node_meta(n);
  return meta ? std::move(meta->tags) : std::vector<TagPath>{};
}

bool Document::tag_registered_under(const TagPath& path) const {
  // Paths sharing a prefix are contiguous in the registry, starting at the prefix itself.
  auto it = tags.lower_bound(path);
  return it != tags.end() && tag_at_or_under(it->first, path);
}

bool Document::tag_in_use_under(const TagPath& path) const {
  if (tag_registered_under(path)) return true;
  for (ObjectId o : visible_object_ids())
    if (carries_under(objects.at(o).tags, path)) return true;
  for (GroupId g : group_ids())
    if (carries_under(groups.at(g).tags, path)) return true;
  for (InstanceId i : instance_ids())
    if (carries_under(instances.at(i).tags, path)) return true;
  return false;
}

std::expected<DocChange, DocumentError> Document::assign_tag(const NodeId& n, const TagPath& path, bool remove) {
  auto meta = node_meta(n);
  if (!meta) return std::unexpected(meta.error());
  action::NodeMeta after = *meta;
  auto found = std::find(after.tags.begin(), after.tags.end(), path);
  if (remove) {
    if (found == after.tags.end()) return node_change(n);
    after.tags.erase(found);
  } else {
    if (found != after.tags.end()) return node_change(n);
    after.tags.push_back(path);
  }
  apply_node_meta(n, after);
  record(DocAction{action::SetNodeMeta{std::move(meta->tags), after.tags, std::move(meta->name), after.name, n}});
  return node_change(n);
}

// ---- Delete -----------------------------------------------------------------------------------------------

DocChange Document::delete_tag(const TagPath& path) {
  action::DeletedTag rec;
  for (auto it = tags.lower_bound(path); it != tags.end() && tag_at_or_under(it->first, path);) {
    const auto sid = sid_of(it->first);
    ZUV_INVARIANT(sid.has_value(), "a registered tag has a stable id");
    const AttrTarget target = AttrTarget::of(it->first);
    AttrNamespaces dicts;
    if (const AttrNamespaces* held = attrs_of(target)) {
      dicts = *held;
      AttrStore& store = attrs_for_write();
      store.erase(target);
      if (store.empty()) attrs_.reset();
    }
    remove_sid(it->first);
    rec.registry_entries.emplace_back(it->first, it->second);
    rec.identities.push_back(action::TagIdentity{it->first, *sid, std::move(dicts)});
    it = tags.erase(it);
  }
  std::vector<std::pair<NodeId, std::vector<TagPath>>> rewrites;
  for_each_current_node(*this, [&](const NodeId& n, const std::vector<TagPath>& list) {
    if (!carries_under(list, path)) return;
    std::vector<TagPath> after;
    for (const TagPath& t : list)
      if (!tag_at_or_under(t, path)) after.push_back(t);
    rec.node_tags.push_back(action::NodeTagsChange{n, list, std::move(after)});
  });
  for (const auto& r : rec.node_tags) apply_node_tags(r.node, r.after);
  if (rec.registry_entries.empty() && rec.node_tags.empty()) return DocChange{};
  DocChange change = nodes_change(rec.node_tags);
  record(DocAction{std::move(rec)});
  return change;
}

// ---- Rename -----------------------------------------------------------------------------------------------

void Document::move_tag_identity(const TagPath& from, const TagPath& to) {
  if (auto it = tags.find(from); it != tags.end()) {
    const bool hidden = it->second;
    tags.erase(it);
    tags[to] = hidden;
  }
  if (auto sid = sid_of(from)) {
    remove_sid(from);
    set_sid(to, *sid);
  }
  move_attrs(AttrTarget::of(from), AttrTarget::of(to));
}

std::expected<DocChange, DocumentError> Document::rename_tag(const TagPath& old_path, const TagPath& new_path) {
  if (old_path.empty() || new_path.empty() ||
      std::any_of(new_path.begin(), new_path.end(), [](const std::string& seg) { return is_blank_text(seg); }))
    return std::unexpected(DocErrorKind::InvalidTagPath);
  if (new_path == old_path) return DocChange{};
  if (tag_at_or_under(new_path, old_path)) return std::unexpected(DocErrorKind::InvalidTagPath);

  std::set<TagPath> known;
  for (const auto& [p, hidden] : tags) known.insert(p);
  for_each_current_node(
      *this, [&](const NodeId&, const std::vector<TagPath>& list) { known.insert(list.begin(), list.end()); });
  for (auto it = known.lower_bound(old_path); it != known.end() && tag_at_or_under(*it, old_path); ++it) {
    const TagPath target = retarget(*it, old_path, new_path);
    if (known.contains(target) && !tag_at_or_under(target, old_path))
      return std::unexpected(DocErrorKind::DuplicateTag);
  }

  action::RenamedTag rec;
  for (auto it = tags.lower_bound(old_path); it != tags.end() && tag_at_or_under(it->first, old_path); ++it)
    rec.moves.emplace_back(it->first, retarget(it->first, old_path, new_path));
  // Moving to a shorter prefix can land one path on another moved path's old place ([A,B] to [A]
  // takes [A,B,B] to [A,B]); shorter sources first frees every such place before it is taken.
  // A longer prefix never lands inside the old subtree, so registry order stands then.
  if (new_path.size() < old_path.size())
    std::stable_sort(rec.moves.begin(), rec.moves.end(),
                     [](const auto& a, const auto& b) { return a.first.size() < b.first.size(); });
  for (const auto& [from, to] : rec.moves) move_tag_identity(from, to);

  for_each_current_node(*this, [&](const NodeId& n, const std::vector<TagPath>& list) {
    if (!carries_under(list, old_path)) return;
    std::vector<TagPath> after;
    for (const TagPath& t : list) {
      TagPath mapped = tag_at_or_under(t, old_path) ? retarget(t, old_path, new_path) : t;
      if (std::find(after.begin(), after.end(), mapped) == after.end()) after.push_back(std::move(mapped));
    }
    rec.node_tags.push_back(action::NodeTagsChange{n, list, std::move(after)});
  });
  for (const auto& r : rec.node_tags) apply_node_tags(r.node, r.after);
  if (rec.moves.empty() && rec.node_tags.empty()) return DocChange{};
  DocChange change = nodes_change(rec.node_tags);
  record(DocAction{std::move(rec)});
  return change;
}

}  // namespace zuv::kernel
