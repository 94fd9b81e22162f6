// The document's cross-store invariants: the stable-id index, the node tree and the definitions.
#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <set>
#include <vector>

#include "kernel/document/components.hpp"
#include "kernel/document/document.hpp"

namespace zuv::kernel {

namespace {

using Fault = std::unexpected<std::string>;

/// The parent group a node's record names, and the definition that owns it, for any current record
/// (deleted ones included); none when the key does not resolve.
struct NodeLinks {
  std::optional<GroupId> parent;
  std::optional<ComponentId> owner;
  bool deleted = false;
};

std::optional<NodeLinks> links_of(const Document& d, const NodeId& n) {
  return std::visit(
      [&](auto id) -> std::optional<NodeLinks> {
        using K = decltype(id);
        if constexpr (std::is_same_v<K, ObjectId>) {
          const auto* r = d.stores().objects.get(id);
          if (!r) return std::nullopt;
          return NodeLinks{r->parent(), r->owner(), r->deleted};
        } else if constexpr (std::is_same_v<K, GroupId>) {
          const auto* r = d.stores().groups.get(id);
          if (!r) return std::nullopt;
          return NodeLinks{r->parent, r->owner, r->deleted};
        } else {
          const auto* r = d.stores().instances.get(id);
          if (!r) return std::nullopt;
          return NodeLinks{r->parent, r->owner, r->deleted};
        }
      },
      n);
}

}  // namespace

std::expected<void, std::string> Document::validate() const {
  // Stable ids: the sid-ordered index, the per-slot tables and the tag maps describe one mapping.
  std::size_t slot_rows = 0;
  const SidRef* prev = nullptr;
  for (const SidRef& r : by_sid_) {
    const Sid sid = r.sid();
    if (prev && !(prev->sid() < sid)) return Fault(fmt::format("sid index not ascending at sid {}", sid));
    prev = &r;
    if (sid >= next_sid_) return Fault(fmt::format("sid {} is not below the next sid {}", sid, next_sid_));
    // A row that no slot table holds is a tag's. Its path need not be registered: an undone
    // import unregisters the paths it added but keeps their ids for a redo or a new registration.
    if (kind_of_row(r) == EntityKind::Tag) {
      auto t = tag_by_sid_.find(sid);
      if (t == tag_by_sid_.end()) return Fault(fmt::format("tag sid {} has no path", sid));
      auto back = sid_by_tag_.find(t->second);
      if (back == sid_by_tag_.end() || back->second != sid)
        return Fault(fmt::format("tag sid {} does not map back to itself", sid));
    } else {
      ++slot_rows;
    }
  }
  std::size_t table_rows = 0;
  for (const auto& table : sid_by_slot_)
    for (std::size_t i = 0; i < table.size(); ++i) table_rows += table[i].version != 0 ? 1 : 0;
  if (table_rows != slot_rows) return Fault("the slot tables hold sids the sid index does not list");
  if (sid_by_tag_.size() != tag_by_sid_.size()) return Fault("the tag sid maps differ in size");
  for (const auto& [path, hidden] : tags)
    if (!sid_by_tag_.contains(path)) return Fault(fmt::format("registered tag {} has no sid", debug(EntityRef{path})));

  // Node tree: every container lists each member once, and each live member names its container.
  std::map<NodeId, std::string> listed_by;
  auto check_members = [&](const std::vector<NodeId>& members, std::optional<GroupId> group,
                           std::optional<ComponentId> def, const std::string& who) -> std::expected<void, std::string> {
    for (const NodeId& m : members) {
      if (auto [it, fresh] = listed_by.emplace(m, who); !fresh)
        return Fault(fmt::format("{} is listed by {} and by {}", debug(m), it->second, who));
      const auto links = links_of(*this, m);
      if (!links || links->deleted) continue;
      if (links->parent != group) return Fault(fmt::format("{} lists {}, whose parent differs", who, debug(m)));
      if (def && links->owner != def) return Fault(fmt::format("{} lists {}, owned elsewhere", who, debug(m)));
    }
    return {};
  };
  // Groups whose parent chain is known to end: a later chain that reaches one stops there, so
  // the check costs one step per group however deep they nest.
  std::set<GroupId> chain_ends;
  std::vector<GroupId> chain;
  for (auto [id, g] : groups) {
    if (g.deleted) continue;
    if (auto ok = check_members(g.members, id, g.owner, debug(NodeId(id))); !ok) return ok;
    // Parent chains end: at most as many steps as there are groups.
    chain.clear();
    std::optional<GroupId> up = g.parent;
    for (std::size_t steps = 0; up && !chain_ends.contains(*up); ++steps) {
      if (steps > groups.size()) return Fault(fmt::format("{} is part of a cycle of groups", debug(NodeId(id))));
      const GroupRecord* p = groups.get(*up);
      if (!p) return Fault(fmt::format("{} has a parent that does not resolve", debug(NodeId(id))));
      chain.push_back(*up);
      up = p->parent;
    }
    chain_ends.insert(chain.begin(), chain.end());
  }
  // A definition open for editing lends its parts to the world until the session closes.
  const std::vector<ComponentId> loaned = defs_on_loan(*this);
  for (auto [id, c] : components) {
    if (c.deleted) continue;
    const std::string who = fmt::format("ComponentId({})", id.debug());
    const bool on_loan = std::find(loaned.begin(), loaned.end(), id) != loaned.end();
    if (auto ok = on_loan ? check_members(c.members, std::nullopt, std::nullopt, who)
                          : check_members(c.members, std::nullopt, id, who);
        !ok)
      return ok;
    if (def_reaches(*this, id, id)) return Fault(fmt::format("definition {} places itself", id.debug()));
  }
  auto parent_lists = [&](const NodeId& n, std::optional<GroupId> parent) -> std::expected<void, std::string> {
    if (!parent) return {};
    const GroupRecord* p = groups.get(*parent);
    if (!p) return Fault(fmt::format("{} has a parent group that does not resolve", debug(n)));
    if (!p->deleted && std::find(p->members.begin(), p->members.end(), n) == p->members.end())
      return Fault(fmt::format("{} is missing from its parent group's members", debug(n)));
    return {};
  };
  for (auto [id, o] : objects) {
    if (o.deleted) continue;
    if (auto ok = parent_lists(id, o.parent()); !ok) return ok;
    if (auto def = o.owner(); def && !components.get(*def))
      return Fault(fmt::format("{} is owned by a definition that does not resolve", debug(NodeId(id))));
  }
  for (auto [id, g] : groups) {
    if (g.deleted) continue;
    if (auto ok = parent_lists(id, g.parent); !ok) return ok;
  }
  for (auto [id, inst] : instances) {
    if (inst.deleted) continue;
    if (auto ok = parent_lists(id, inst.parent); !ok) return ok;
    if (!components.get(inst.def))
      return Fault(fmt::format("{} places a definition that does not resolve", debug(NodeId(id))));
  }

  // Sketch bookkeeping refers to sketches the store holds.
  for (const auto& [s, def] : def_sketches)
    if (!sketches.get(s) || !components.get(def)) return Fault("a definition sketch entry does not resolve");
  if (sketch_gesture && !sketches.get(sketch_gesture->sketch))
    return Fault("the open gesture's sketch does not resolve");
  return {};
}

}  // namespace zuv::kernel
