// Hidden state: the user-hidden nodes, the hidden tags, the leaves they hide, and scenes resolved
// against the current document. Every picture and every raycast applies the same rule.
#include <algorithm>
#include <set>

#include "kernel/document/document.hpp"
#include "kernel/document/node_walk.hpp"

namespace zuv::kernel {

namespace {

bool at_or_under(const TagPath& path, const TagPath& hidden) {
  return path.size() >= hidden.size() && std::equal(hidden.begin(), hidden.end(), path.begin());
}

bool carries_hidden_tag(const std::vector<TagPath>& node_tags, const std::vector<TagPath>& hidden) {
  for (const TagPath& t : node_tags)
    for (const TagPath& h : hidden)
      if (at_or_under(t, h)) return true;
  return false;
}

struct LeafSets {
  std::set<ObjectId> objects;
  std::set<InstanceId> instances;
  std::set<GroupId> entered;  // a group reached twice (shared or cyclic members) is walked once
};

void add_leaves(const Document& d, const NodeId& n, LeafSets& out) {
  walk_preorder(std::vector<NodeId>{n}, [&](const NodeId& m) -> const std::vector<NodeId>* {
    if (const auto* o = std::get_if<ObjectId>(&m)) {
      out.objects.insert(*o);
    } else if (const auto* i = std::get_if<InstanceId>(&m)) {
      out.instances.insert(*i);
    } else {
      const GroupId g = std::get<GroupId>(m);
      const auto* r = d.stores().groups.get(g);
      if (r && !r->deleted && out.entered.insert(g).second) return &r->members;
    }
    return nullptr;
  });
}

}  // namespace

bool Document::node_user_hidden(const NodeId& n) const {
  return std::visit(
      [&](auto id) -> bool {
        using K = decltype(id);
        if constexpr (std::is_same_v<K, ObjectId>)
          return hidden_objects.contains(id);
        else if constexpr (std::is_same_v<K, GroupId>)
          return hidden_groups.contains(id);
        else
          return hidden_instances.contains(id);
      },
      n);
}

bool Document::node_or_ancestor_hidden(const NodeId& node) const {
  NodeId n = node;
  // A parent chain longer than the group store can only be a cycle; a cycle hides nothing more.
  for (std::size_t steps = 0; steps <= groups.slot_capacity(); ++steps) {
    if (node_user_hidden(n)) return true;
    auto parent = node_parent(n);
    if (!parent) return false;
    n = *parent;
  }
  return false;
}

std::vector<NodeId> Document::user_hidden_nodes() const {
  std::vector<NodeId> out;
  out.reserve(hidden_objects.size() + hidden_groups.size() + hidden_instances.size());
  for (ObjectId o : hidden_objects) out.emplace_back(o);
  for (GroupId g : hidden_groups) out.emplace_back(g);
  for (InstanceId i : hidden_instances) out.emplace_back(i);
  return out;
}

std::vector<TagPath> Document::hidden_tag_paths() const {
  std::vector<TagPath> out;
  for (const auto& [path, hidden] : tags)
    if (hidden) out.push_back(path);
  return out;
}

HiddenLeafIds Document::union_hidden_leaves(const std::vector<NodeId>& nodes,
                                            const std::vector<TagPath>& tag_paths) const {
  LeafSets sets;
  for (const NodeId& n : nodes) add_leaves(*this, n, sets);
  if (!tag_paths.empty()) {
    // World nodes only: tags inside component definitions are not consulted.
    for (ObjectId o : visible_object_ids())
      if (carries_hidden_tag(objects.at(o).tags, tag_paths)) add_leaves(*this, o, sets);
    for (GroupId g : group_ids())
      if (carries_hidden_tag(groups.at(g).tags, tag_paths)) add_leaves(*this, g, sets);
    for (InstanceId i : instance_ids())
      if (carries_hidden_tag(instances.at(i).tags, tag_paths)) add_leaves(*this, i, sets);
  }
  return HiddenLeafIds{{sets.objects.begin(), sets.objects.end()}, {sets.instances.begin(), sets.instances.end()}};
}

HiddenLeafIds Document::own_hidden_leaves() const {
  std::vector<NodeId> nodes = user_hidden_nodes();
  std::erase_if(nodes, [&](const NodeId& n) { return !node_live(n); });
  return union_hidden_leaves(nodes, hidden_tag_paths());
}

std::expected<ResolvedScene, DocumentError> Document::resolve_scene(std::uint64_t sid) const {
  auto scene = std::find_if(scenes.begin(), scenes.end(), [&](const Scene& s) { return s.sid == sid; });
  if (scene == scenes.end()) return std::unexpected(DocErrorKind::UnknownScene);
  ResolvedScene out;
  if (scene->hidden_nodes) {
    out.hidden_nodes.emplace();
    for (std::uint64_t h : *scene->hidden_nodes)
      if (auto n = live_node_of_sid(h)) out.hidden_nodes->push_back(*n);
  }
  if (scene->hidden_tags) {
    out.hidden_tags.emplace();
    for (std::uint64_t h : *scene->hidden_tags) {
      auto e = entity_of_sid(h);
      const auto* path = e ? std::get_if<TagPath>(&*e) : nullptr;
      if (path && tags.contains(*path)) out.hidden_tags->push_back(*path);
    }
  }
  if (out.hidden_nodes || out.hidden_tags) {
    std::vector<NodeId> nodes;
    if (out.hidden_nodes) {
      nodes = *out.hidden_nodes;
    } else {
      nodes = user_hidden_nodes();
      std::erase_if(nodes, [&](const NodeId& n) { return !node_live(n); });
    }
    out.hidden_leaves = union_hidden_leaves(nodes, out.hidden_tags ? *out.hidden_tags : hidden_tag_paths());
  }
  out.camera = scene->camera;
  out.section = scene->section;
  out.display = scene->display;
  return out;
}

}  // namespace zuv::kernel
