// The scene tree: liveness, parents and members, walks, splices, names, and the change builders
// that widen by component definitions.
#include <algorithm>
#include <set>

#include "kernel/document/components.hpp"
#include "kernel/document/document.hpp"
#include "kernel/document/node_walk.hpp"
#include "kernel/history/actions.hpp"

namespace zuv::kernel {

// A deleted record stays in its store with a flag, so a key is live only when it resolves and the
// flag is clear. Ownership is not tested: a node inside a component definition counts as live too.
bool Document::node_live(const NodeId& n) const {
  return std::visit(
      [&](auto id) -> bool {
        using K = decltype(id);
        if constexpr (std::is_same_v<K, ObjectId>) {
          const auto* r = objects.get(id);
          return r && !r->deleted;
        } else if constexpr (std::is_same_v<K, GroupId>) {
          const auto* r = groups.get(id);
          return r && !r->deleted;
        } else {
          const auto* r = instances.get(id);
          return r && !r->deleted;
        }
      },
      n);
}

// Stricter than `node_live`: a node owned by a component definition fails, even when its record is
// live.
bool Document::node_in_world(const NodeId& n) const {
  return std::visit(
      [&](auto id) -> bool {
        using K = decltype(id);
        if constexpr (std::is_same_v<K, ObjectId>) {
          const auto* r = objects.get(id);
          return r && !r->deleted && r->in_world();
        } else if constexpr (std::is_same_v<K, GroupId>) {
          const auto* r = groups.get(id);
          return r && !r->deleted && !r->owner;
        } else {
          const auto* r = instances.get(id);
          return r && !r->deleted && !r->owner;
        }
      },
      n);
}

bool Document::node_is_top_level_world(const NodeId& n) const {
  return std::visit(
      [&](auto id) -> bool {
        using K = decltype(id);
        if constexpr (std::is_same_v<K, ObjectId>) {
          const auto* r = objects.get(id);
          return r && !r->deleted && r->in_world() && !r->parent();
        } else if constexpr (std::is_same_v<K, GroupId>) {
          const auto* r = groups.get(id);
          return r && !r->deleted && !r->parent;
        } else {
          const auto* r = instances.get(id);
          return r && !r->deleted && !r->parent;
        }
      },
      n);
}

// No parent, an unknown key and a deleted node all answer `nullopt`; a caller that must tell them
// apart has to ask `node_live` first.
std::optional<GroupId> Document::node_parent(const NodeId& n) const {
  return std::visit(
      [&](auto id) -> std::optional<GroupId> {
        using K = decltype(id);
        if constexpr (std::is_same_v<K, ObjectId>) {
          const auto* r = objects.get(id);
          return r && !r->deleted ? r->parent() : std::nullopt;
        } else if constexpr (std::is_same_v<K, GroupId>) {
          const auto* r = groups.get(id);
          return r && !r->deleted ? r->parent : std::nullopt;
        } else {
          const auto* r = instances.get(id);
          return r && !r->deleted ? r->parent : std::nullopt;
        }
      },
      n);
}

// Writes only the child's side of the link. The group's member list is separate and is edited by
// `splice_in_parent` and `splice_out_parent`, so a regrouping has to keep both in step. For an
// object the whole placement is replaced by a world one, which drops any definition owner it had.
void Document::set_node_parent(const NodeId& n, std::optional<GroupId> parent) {
  std::visit(
      [&](auto id) {
        using K = decltype(id);
        if constexpr (std::is_same_v<K, ObjectId>)
          objects.at_mut(id).placement = WorldPlacement{parent};
        else if constexpr (std::is_same_v<K, GroupId>)
          groups.at_mut(id).parent = parent;
        else
          instances.at_mut(id).parent = parent;
      },
      n);
}

// Returns a copy, so the caller may edit the tree while iterating it. A live group without members
// gives an empty list, whereas a deleted or unknown group gives `nullopt`.
std::optional<std::vector<NodeId>> Document::group_members(GroupId g) const {
  const auto* r = groups.get(g);
  if (!r || r->deleted) return std::nullopt;
  return r->members;
}

// Lists objects first, then groups, then instances, each in its store's iteration order, so the
// result does not interleave kinds. Nodes owned by a definition are left out even when they have
// no parent.
std::vector<NodeId> Document::top_level_nodes() const {
  std::vector<NodeId> out;
  for (auto [id, r] : objects)
    if (!r.deleted && r.in_world() && !r.parent()) out.emplace_back(id);
  for (auto [id, r] : groups)
    if (!r.deleted && !r.parent && !r.owner) out.emplace_back(id);
  for (auto [id, r] : instances)
    if (!r.deleted && !r.parent && !r.owner) out.emplace_back(id);
  return out;
}

// Appends to `out` without clearing it, each group ahead of its members. A node outside the world
// is dropped with everything below it: for G holding a and H, with H holding b, the result is G,
// a, H, b, but only G, a once H is deleted. The walk reads member lists straight from the store,
// so they must not change meanwhile.
void Document::collect_subtree(const NodeId& n, std::vector<NodeId>& out) const {
  walk_preorder(std::vector<NodeId>{n}, [&](const NodeId& m) -> const std::vector<NodeId>* {
    if (!node_in_world(m)) return nullptr;
    out.push_back(m);
    const auto* g = std::get_if<GroupId>(&m);
    return g ? &groups.at(*g).members : nullptr;
  });
}

namespace {
// The members of a group record that is present and not deleted; null for anything else.
const std::vector<NodeId>* members_of(const Document& d, const NodeId& n) {
  const auto* g = std::get_if<GroupId>(&n);
  if (!g) return nullptr;
  const auto* r = d.stores().groups.get(*g);
  return r && !r->deleted ? &r->members : nullptr;
}
}  // namespace

// Collects the live world objects at or below `n`; an object passed as `n` yields itself. The walk
// descends through groups only, so an instance adds nothing for the parts of its definition. The
// world test sits on the object, not on the groups passed on the way.
std::vector<ObjectId> Document::leaf_objects_under(const NodeId& n) const {
  std::vector<ObjectId> out;
  walk_preorder(std::vector<NodeId>{n}, [&](const NodeId& m) {
    if (const auto* o = std::get_if<ObjectId>(&m)) {
      const auto* r = objects.get(*o);
      if (r && !r->deleted && r->in_world()) out.push_back(*o);
    }
    return members_of(*this, m);
  });
  return out;
}

// Unlike `leaf_objects_under`, this has no world test, so live instances inside a definition's
// groups are collected too.
std::vector<InstanceId> Document::leaf_instances_under(const NodeId& n) const {
  std::vector<InstanceId> out;
  walk_preorder(std::vector<NodeId>{n}, [&](const NodeId& m) {
    if (const auto* i = std::get_if<InstanceId>(&m)) {
      const auto* r = instances.get(*i);
      if (r && !r->deleted) out.push_back(*i);
    }
    return members_of(*this, m);
  });
  return out;
}

// Appends `n` itself when it is a live group, then the live groups nested in it, parents before
// children. A deleted group ends the descent, so live groups below it are not reached.
void Document::collect_groups(const NodeId& n, std::vector<GroupId>& out) const {
  walk_preorder(std::vector<NodeId>{n}, [&](const NodeId& m) {
    const std::vector<NodeId>* members = members_of(*this, m);
    // `members_of` is non-null for groups alone, which makes this `std::get` valid; an empty group
    // still gives a non-null list and is collected.
    if (members) out.push_back(std::get<GroupId>(m));
    return members;
  });
}

// Puts `node` where the first replaced member stood and drops the other replaced ones: members a,
// b, c, d with b and d replaced by g become a, g, c. When no member matches, `node` is not
// inserted at all. Parent links are left as they are.
void Document::splice_in_parent(GroupId group, const std::vector<NodeId>& replaced, const NodeId& node) {
  auto& members = groups.at_mut(group).members;
  std::vector<NodeId> out;
  out.reserve(members.size());
  bool placed = false;
  for (const NodeId& m : members) {
    if (std::find(replaced.begin(), replaced.end(), m) == replaced.end()) {
      out.push_back(m);
    } else if (!placed) {
      out.push_back(node);
      placed = true;
    }
  }
  members = std::move(out);
}

// Swaps `node` for the whole replacement list at its position. From a, g, c with b and d for g the
// result is a, b, d, c, so members that were not adjacent before `splice_in_parent` do not return
// to their old places. An empty replacement just removes `node`.
void Document::splice_out_parent(GroupId group, const NodeId& node, const std::vector<NodeId>& replacement) {
  auto& members = groups.at_mut(group).members;
  std::vector<NodeId> out;
  out.reserve(members.size() + replacement.size());
  for (const NodeId& m : members) {
    if (m == node)
      out.insert(out.end(), replacement.begin(), replacement.end());
    else
      out.push_back(m);
  }
  members = std::move(out);
}

// ---- Names ------------------------------------------------------------------------------------

std::expected<action::NodeMeta, DocumentError> Document::node_meta(const NodeId& n) const {
  // Testing liveness first guarantees that the `at` lookups below find their record; the variant
  // index picks the error that fits the kind.
  if (!node_live(n)) {
    switch (n.index()) {
      case 0: return std::unexpected(DocErrorKind::UnknownObject);
      case 1: return std::unexpected(DocErrorKind::UnknownGroup);
      default: return std::unexpected(DocErrorKind::UnknownInstance);
    }
  }
  return std::visit(
      [&](auto id) -> action::NodeMeta {
        using K = decltype(id);
        if constexpr (std::is_same_v<K, ObjectId>)
          return {objects.at(id).name, objects.at(id).tags};
        else if constexpr (std::is_same_v<K, GroupId>)
          return {groups.at(id).name, groups.at(id).tags};
        else
          return {instances.at(id).name, instances.at(id).tags};
      },
      n);
}

// Replaces name and tags as a pair, so a caller changing one must pass the current value of the
// other. It records nothing, ignores a key without a record and also writes to deleted nodes.
void Document::apply_node_meta(const NodeId& n, const action::NodeMeta& meta) {
  std::visit(
      [&](auto id) {
        using K = decltype(id);
        // Generic because the three stores hand out different record types that share the `name`
        // and `tags` fields.
        auto set = [&](auto* r) {
          if (!r) return;
          r->name = meta.name;
          r->tags = meta.tags;
        };
        if constexpr (std::is_same_v<K, ObjectId>)
          set(objects.get_mut(id));
        else if constexpr (std::is_same_v<K, GroupId>)
          set(groups.get_mut(id));
        else
          set(instances.get_mut(id));
      },
      n);
}

// Replaces the tags and leaves the name, with the same tolerance for missing records as
// `apply_node_meta`.
void Document::apply_node_tags(const NodeId& n, const std::vector<TagPath>& tag_list) {
  std::visit(
      [&](auto id) {
        using K = decltype(id);
        auto set = [&](auto* r) {
          if (r) r->tags = tag_list;
        };
        if constexpr (std::is_same_v<K, ObjectId>)
          set(objects.get_mut(id));
        else if constexpr (std::is_same_v<K, GroupId>)
          set(groups.get_mut(id));
        else
          set(instances.get_mut(id));
      },
      n);
}

// ---- Change builders ------------------------------------------------------------------------------

DocChange Document::node_change(const NodeId& n) const {
  DocChange c;
  append_nodes(c, {n});
  return c;
}

// Empty for an unknown object or one without an owning definition. The deleted flag is not tested,
// so an object that was just deleted still reports its definition and the instances placing it.
OwnerPair Document::def_owner_change(ObjectId o) const {
  OwnerPair out;
  const auto* r = objects.get(o);
  if (!r) return out;
  if (auto def = r->owner()) {
    out.components.push_back(*def);
    out.instances = placing_instances(*this, *def);
  }
  return out;
}

// Lists the definition itself without checking that its key resolves, which callers such as
// `set_component_name` do beforehand.
DocChange Document::component_change(ComponentId def) const {
  DocChange c;
  c.instances = placing_instances(*this, def);
  c.components.push_back(def);
  return c;
}

// `def_sketches` maps a sketch to the definition owning it; a sketch absent from the map gives an
// empty pair.
OwnerPair Document::def_sketch_owner_change(SketchId s) const {
  OwnerPair out;
  auto it = def_sketches.find(s);
  if (it == def_sketches.end()) return out;
  out.components.push_back(it->second);
  out.instances = placing_instances(*this, it->second);
  return out;
}

}  // namespace zuv::kernel
