// Hidden state: the user-hidden nodes, the hidden tags, and the leaves they hide. Every picture
// and every raycast applies the same rule.
#include <algorithm>
#include <set>

#include "kernel/document/visibility.hpp"
#include "kernel/document/node_walk.hpp"

namespace zuv::kernel {

namespace {

// Paths compare element by element from the front: with {A} hidden, {A} and {A, B} match, while
// with {A, B} hidden, {A} does not. The size test has to come first, because `std::equal` reads as
// many elements from `path` as `hidden` has.
bool at_or_under(const TagPath& path, const TagPath& hidden) {
  return path.size() >= hidden.size() && std::equal(hidden.begin(), hidden.end(), path.begin());
}

bool carries_hidden_tag(const std::vector<TagPath>& node_tags, const std::vector<TagPath>& hidden) {
  for (const TagPath& t : node_tags)
    for (const TagPath& h : hidden)
      if (at_or_under(t, h)) return true;
  return false;
}

// One instance collects over a whole union, so leaves reached through several nodes or tags merge,
// and the ordered sets give the ascending lists the result needs.
struct LeafSets {
  std::set<ObjectId> objects;
  std::set<InstanceId> instances;
  std::set<GroupId> entered;  // a group reached twice (shared or cyclic members) is walked once
};

// The callback returns the member list to descend into, or null to stop. Objects and instances are
// recorded by key alone, with no look at their records, so a caller that wants only live leaves
// must filter the nodes it passes.
void add_leaves(const Document& d, const NodeId& n, LeafSets& out) {
  walk_preorder(std::vector<NodeId>{n}, [&](const NodeId& m) -> const std::vector<NodeId>* {
    if (const auto* o = std::get_if<ObjectId>(&m)) {
      out.objects.insert(*o);
    } else if (const auto* i = std::get_if<InstanceId>(&m)) {
      out.instances.insert(*i);
    } else {
      const GroupId g = std::get<GroupId>(m);
      const auto* r = d.stores().groups.get(g);
      // The insert is tested last, so only live groups are marked as entered. A deleted or
      // unresolved group adds nothing.
      if (r && !r->deleted && out.entered.insert(g).second) return &r->members;
    }
    return nullptr;
  });
}

}  // namespace

bool node_user_hidden(const Document& doc, const NodeId& n) {
  return std::visit(
      [&](auto id) -> bool {
        using K = decltype(id);
        // The branch is chosen at compile time because each set takes only its own id type.
        if constexpr (std::is_same_v<K, ObjectId>)
          return doc.stores().hidden_objects.contains(id);
        else if constexpr (std::is_same_v<K, GroupId>)
          return doc.stores().hidden_groups.contains(id);
        else
          return doc.stores().hidden_instances.contains(id);
      },
      n);
}

// Tests the node itself, then climbs one parent at a time. With a slot capacity of 3 the loop
// tests up to four nodes, enough for a leaf under three nested groups.
bool node_or_ancestor_hidden(const Document& doc, const NodeId& node) {
  NodeId n = node;
  // A parent chain longer than the group store can only be a cycle; a cycle hides nothing more.
  for (std::size_t steps = 0; steps <= doc.stores().groups.slot_capacity(); ++steps) {
    if (node_user_hidden(doc, n)) return true;
    auto parent = doc.node_parent(n);
    if (!parent) return false;
    n = *parent;
  }
  return false;
}

std::vector<NodeId> user_hidden_nodes(const Document& doc) {
  const DocumentStores& st = doc.stores();
  std::vector<NodeId> out;
  out.reserve(st.hidden_objects.size() + st.hidden_groups.size() + st.hidden_instances.size());
  for (ObjectId o : st.hidden_objects) out.emplace_back(o);
  for (GroupId g : st.hidden_groups) out.emplace_back(g);
  for (InstanceId i : st.hidden_instances) out.emplace_back(i);
  return out;
}

std::vector<TagPath> hidden_tag_paths(const Document& doc) {
  std::vector<TagPath> out;
  for (const auto& [path, hidden] : doc.stores().tags)
    if (hidden) out.push_back(path);
  return out;
}

HiddenLeafIds union_hidden_leaves(const Document& doc, const std::vector<NodeId>& nodes,
                                  const std::vector<TagPath>& tag_paths) {
  const DocumentStores& st = doc.stores();
  LeafSets sets;
  for (const NodeId& n : nodes) add_leaves(doc, n, sets);
  // Without hidden tags the scan over all world nodes is skipped.
  if (!tag_paths.empty()) {
    // World nodes only: tags inside component definitions are not consulted.
    for (ObjectId o : doc.world_object_ids())
      if (carries_hidden_tag(st.objects.at(o).tags, tag_paths)) add_leaves(doc, o, sets);
    // A tag on a group hides all the leaves under it, whatever tags those carry themselves.
    for (GroupId g : doc.group_ids())
      if (carries_hidden_tag(st.groups.at(g).tags, tag_paths)) add_leaves(doc, g, sets);
    for (InstanceId i : doc.instance_ids())
      if (carries_hidden_tag(st.instances.at(i).tags, tag_paths)) add_leaves(doc, i, sets);
  }
  return HiddenLeafIds{{sets.objects.begin(), sets.objects.end()}, {sets.instances.begin(), sets.instances.end()}};
}

HiddenLeafIds own_hidden_leaves(const Document& doc) {
  std::vector<NodeId> nodes = user_hidden_nodes(doc);
  // The hidden sets can keep keys of deleted nodes, and `add_leaves` would report such objects and
  // instances as leaves.
  std::erase_if(nodes, [&](const NodeId& n) { return !doc.node_live(n); });
  return union_hidden_leaves(doc, nodes, hidden_tag_paths(doc));
}

std::vector<Sid> hidden_tag_sids(const Document& doc) {
  std::vector<Sid> out;
  for (const auto& [path, hidden] : doc.stores().tags)
    if (hidden)
      if (auto sid = doc.sid_of(path)) out.push_back(*sid);
  return out;
}

// A hidden group yields its own sid, not those of its leaves as in `own_hidden_leaves`.
std::vector<Sid> hidden_node_sids(const Document& doc) {
  std::vector<Sid> out;
  for (const NodeId& n : user_hidden_nodes(doc))
    if (doc.node_live(n))
      if (auto sid = doc.sid_of(entity_of(n))) out.push_back(*sid);
  return out;
}

void set_node_user_hidden(Document& doc, const NodeId& n, bool hidden) {
  DocumentStores& st = DocumentEdit::of(doc);
  std::visit(
      [&](auto id) {
        using K = decltype(id);
        // Generic because the three sets hold different id types. Hiding a hidden node or showing
        // a visible one changes nothing.
        auto apply = [&](auto& set) {
          if (hidden)
            set.insert(id);
          else
            set.erase(id);
        };
        if constexpr (std::is_same_v<K, ObjectId>)
          apply(st.hidden_objects);
        else if constexpr (std::is_same_v<K, GroupId>)
          apply(st.hidden_groups);
        else
          apply(st.hidden_instances);
      },
      n);
}

}  // namespace zuv::kernel
