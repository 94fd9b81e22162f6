// The definition graph: child definitions, depths, placement counts and heights, the expansion
// budget with its kept counts, and the check every transaction makes before it commits.
//
// Counting walks each definition's member tree once per check through a memo, so a definition
// placed many times costs its size once. The document keeps the counts of its current state and
// brings them forward from the undo records pushed since: a placement adds its definition's count
// to the world total, edits that move no part in or out of a definition change nothing, and only
// the rest recount the document. One placement in a large document therefore costs what it costs
// in an empty one.
#include "kernel/document/components.hpp"

#include <algorithm>
#include <functional>
#include <limits>
#include <set>

#include <fmt/format.h>

#include "kernel/document/document.hpp"
#include "kernel/document/node_walk.hpp"
#include "kernel/document/sessions.hpp"
#include "kernel/history/actions.hpp"

namespace zuv::kernel {

namespace {

constexpr std::uint64_t kU64Max = std::numeric_limits<std::uint64_t>::max();
// Every walk of one member tree visits at most this many nodes: a bound on damaged input.
constexpr std::size_t kWalkLimit = 1'000'000;

std::uint64_t sat_add(std::uint64_t a, std::uint64_t b) { return a > kU64Max - b ? kU64Max : a + b; }
// None when the product overflows 64 bits.
std::optional<std::uint64_t> checked_mul(std::uint64_t a, std::uint64_t b) {
  if (a != 0 && b > kU64Max / a) return std::nullopt;
  return a * b;
}
std::uint64_t sat_mul(std::uint64_t a, std::uint64_t b) { return checked_mul(a, b).value_or(kU64Max); }

// What one walk of a member tree finds: the definitions of its live instances (one entry per
// instance, walk order) and its live objects.
struct TreeWalk {
  std::vector<ComponentId> children;
  std::uint64_t objects = 0;
};

TreeWalk walk_members(const Document& d, const std::vector<NodeId>& members) {
  TreeWalk out;
  std::vector<const NodeId*> stack;
  for (auto it = members.rbegin(); it != members.rend(); ++it) stack.push_back(&*it);
  std::size_t budget = kWalkLimit;
  while (!stack.empty() && budget-- > 0) {
    const NodeId& n = *stack.back();
    stack.pop_back();
    if (const auto* o = std::get_if<ObjectId>(&n)) {
      if (d.node_live(*o)) ++out.objects;
    } else if (const auto* g = std::get_if<GroupId>(&n)) {
      if (!d.node_live(*g)) continue;
      const auto& m = d.stores().groups.at(*g).members;
      for (auto it = m.rbegin(); it != m.rend(); ++it) stack.push_back(&*it);
    } else if (const auto* r = d.stores().instances.get(std::get<InstanceId>(n)); r && !r->deleted) {
      out.children.push_back(r->def);
    }
  }
  return out;
}

bool def_live(const Document& d, ComponentId c) {
  const auto* r = d.stores().components.get(c);
  return r && !r->deleted;
}

TreeWalk walk_def(const Document& d, ComponentId c) {
  if (!def_live(d, c)) return {};
  return walk_members(d, d.stores().components.at(c).members);
}

// The memos of one pass over the graph: counts and depths, and whether a cycle was met.
struct GraphMemo {
  DefCountMemo count;
  std::map<ComponentId, std::uint32_t> depth;
  bool cycle = false;
};

// Counts and depths of `root` and everything below it, iteratively: enter a definition, push its
// children, and compute it when it is left; a child met on the stack is a cycle and takes the caps.
void fill(const Document& d, ComponentId root, GraphMemo& m) {
  if (m.count.contains(root)) return;
  struct Entry {
    ComponentId def;
    bool leave;
  };
  std::set<ComponentId> on_stack;
  std::map<ComponentId, TreeWalk> walks;
  std::vector<Entry> stack{{root, false}};
  while (!stack.empty()) {
    const Entry e = stack.back();
    stack.pop_back();
    if (!e.leave) {
      if (m.count.contains(e.def) || on_stack.contains(e.def)) continue;
      on_stack.insert(e.def);
      stack.push_back({e.def, true});
      TreeWalk& w = walks[e.def] = walk_def(d, e.def);
      for (ComponentId c : w.children) {
        if (on_stack.contains(c)) {
          m.cycle = true;
          m.count[c] = kPartCountCap;
          m.depth[c] = kDepthCap;
        } else if (!m.count.contains(c)) {
          stack.push_back({c, false});
        }
      }
      continue;
    }
    on_stack.erase(e.def);
    const TreeWalk& w = walks.at(e.def);
    std::uint64_t count = w.objects;
    std::uint32_t depth = 1;
    for (ComponentId c : w.children) {
      const auto cc = m.count.find(c);
      count = sat_add(count, cc == m.count.end() ? 0 : cc->second);
      const auto cd = m.depth.find(c);
      depth = std::max(depth, std::min<std::uint32_t>((cd == m.depth.end() ? 0 : cd->second) + 1, kDepthCap));
    }
    count = std::min(count, kPartCountCap);
    auto& slot_c = m.count[e.def];
    slot_c = std::max(slot_c, count);
    auto& slot_d = m.depth[e.def];
    slot_d = std::max(slot_d, depth);
    walks.erase(e.def);
  }
}

PartCounts count_whole(const Document& d) {
  PartCounts pc;
  GraphMemo m;
  for (auto [id, r] : d.stores().components) {
    if (r.deleted) continue;
    fill(d, id, m);
    const std::uint64_t c = m.count.at(id);
    pc.counts.emplace(id, c);
    pc.largest = std::max(pc.largest, c);
    pc.deepest = std::max(pc.deepest, m.depth.at(id));
  }
  pc.cycle = m.cycle;
  for (auto [id, r] : d.stores().instances) {
    if (r.deleted || r.owner) continue;
    if (const auto it = pc.counts.find(r.def); it != pc.counts.end())
      pc.world_total = std::min(sat_add(pc.world_total, it->second), kPartCountCap);
  }
  return pc;
}

std::array<std::size_t, 4> store_sizes(const Document& d) {
  return {d.stores().objects.size(), d.stores().groups.size(), d.stores().components.size(),
          d.stores().instances.size()};
}

bool all_in_world(const Document& d, const std::vector<ObjectId>& objs) {
  return std::all_of(objs.begin(), objs.end(), [&](ObjectId o) {
    const auto* r = d.stores().objects.get(o);
    return !r || r->in_world();
  });
}

// Folds one record into the counts. False when the record may have moved parts in or out of a
// definition, or instances in or out of the world, in a way only a recount can tell.
bool fold_record(const Document& d, const DocAction& a, PartCounts& pc) {
  using namespace action;
  if (const auto* c = a.get_if<Compound>()) {
    for (const auto& inner : c->actions)
      if (!fold_record(d, *inner, pc)) return false;
    return true;
  }
  if (const auto* c = a.get_if<PlaceTextCompound>()) {
    for (const auto& inner : c->actions)
      if (!fold_record(d, *inner, pc)) return false;
    return true;
  }
  if (const auto* x = a.get_if<PlacedInstance>()) {
    const auto* r = d.stores().instances.get(x->instance);
    if (!r || r->owner) return false;
    if (r->deleted) return true;
    const auto it = pc.counts.find(r->def);
    if (it == pc.counts.end()) return false;
    pc.world_total = std::min(sat_add(pc.world_total, it->second), kPartCountCap);
    return true;
  }
  if (const auto* x = a.get_if<DeletedNode>()) {
    return std::none_of(x->subtree.begin(), x->subtree.end(),
                        [](const NodeId& n) { return std::holds_alternative<InstanceId>(n); }) &&
           !std::holds_alternative<InstanceId>(x->node) && all_in_world(d, a.touched_objects());
  }
  if (const auto* x = a.get_if<CopiedNode>()) return x->instances.empty();
  if (const auto* x = a.get_if<CopiedNodes>()) return x->instances.empty();
  if (a.get_if<CreatedObject>() || a.get_if<CombinedObjects>() || a.get_if<CombinedNodes>() ||
      a.get_if<SlicedObject>() || a.get_if<PushedThroughObject>() || a.get_if<FollowMeSweep>()) {
    if (const auto* x = a.get_if<CombinedNodes>())
      for (const NodeId& n : x->operands)
        if (std::holds_alternative<InstanceId>(n)) return false;
    return all_in_world(d, a.touched_objects());
  }
  // Edits of geometry, sketches, materials, names, tags, attributes, guides, annotations,
  // instance poses and world groups leave every count as it was.
  return a.get_if<SetAttribute>() || a.get_if<DeletedAttributes>() || a.get_if<AppliedObjectOp>() ||
         a.get_if<AppliedDefinitionOp>() || a.get_if<TransformedObjects>() || a.get_if<TransformedSketch>() ||
         a.get_if<TransformedSketchIsland>() || a.get_if<DetachedSketchIsland>() || a.get_if<RevivedSketch>() ||
         a.get_if<TransformedSelection>() || a.get_if<RescaledModel>() || a.get_if<MovedAxes>() ||
         a.get_if<MovedSketchVertex>() || a.get_if<SketchGesture>() || a.get_if<GroupedNodes>() ||
         a.get_if<ExplodedGroup>() || a.get_if<AddedGuide>() || a.get_if<RemovedGuide>() || a.get_if<ClearedGuides>() ||
         a.get_if<AddedAnnotation>() || a.get_if<RemovedAnnotation>() || a.get_if<EditedAnnotation>() ||
         a.get_if<DeletedSketch>() || a.get_if<MovedInstance>() || a.get_if<PaintedFace>() ||
         a.get_if<SetObjectMaterial>() || a.get_if<SetFaceUvFrame>() || a.get_if<ReplacedMaterial>() ||
         a.get_if<SetMaterialOpacity>() || a.get_if<SetNodeMeta>() || a.get_if<RenamedComponent>() ||
         a.get_if<DeletedTag>() || a.get_if<RenamedTag>() || a.get_if<ConsumedScaffolding>();
}

// Brings kept counts forward to the document's state; false when only a recount can.
bool bring_forward(const Document& d, PartCounts& pc) {
  if (!pc.undo_top) return false;
  // The records newer than the kept state, newest first, down to the kept top record itself or
  // to the transaction record that folded it in as its last step.
  std::vector<ActionPtr> newer;
  bool found = false;
  d.stores().undo_stack.walk_down([&](const ActionPtr& a, std::size_t depth) {
    if (depth > pc.undo_size) {
      newer.push_back(a);
      return true;
    }
    const auto* c = a->get_if<action::Compound>();
    found =
        (depth == pc.undo_size && a == pc.undo_top) ||
        (c && !c->actions.empty() && c->actions.back() == pc.undo_top && depth + c->actions.size() - 1 == pc.undo_size);
    return false;
  });
  // Nothing newer was recorded, yet the stores changed: an edit that records nothing, so the
  // kept numbers cannot be brought forward.
  if (!found || newer.empty()) return false;
  for (auto it = newer.rbegin(); it != newer.rend(); ++it)
    if (!fold_record(d, **it, pc)) return false;
  return true;
}

std::expected<void, DocumentError> verdict(const PartCounts& pc) {
  if (pc.cycle) return std::unexpected(DocErrorKind::ComponentCycle);
  if (pc.deepest > kMaxDefinitionDepth) return std::unexpected(DocErrorKind::ComponentDepthExceeded);
  if (pc.largest > kMaxExpandedParts || pc.world_total > kMaxExpandedParts)
    return std::unexpected(DocErrorKind::ComponentExpansionExceeded);
  return {};
}

const ExplodeSession* session_of(const SessionFrame& f) {
  const auto* c = std::get_if<ComponentFrame>(&f);
  return c ? c->session.get() : nullptr;
}

}  // namespace

// ---- The graph -----------------------------------------------------------------------------------

// ---- Records -------------------------------------------------------------------------------------

const ComponentDef* component_record(const Document& doc, ComponentId def) { return doc.stores().components.get(def); }

const InstanceRecord* instance_record(const Document& doc, InstanceId instance) {
  return doc.stores().instances.get(instance);
}

std::vector<ComponentId> def_child_defs(const Document& doc, ComponentId def) { return walk_def(doc, def).children; }

std::uint32_t def_depth(const Document& doc, ComponentId def) {
  GraphMemo m;
  fill(doc, def, m);
  const auto it = m.depth.find(def);
  return it == m.depth.end() ? 1 : it->second;
}

std::uint64_t def_placement_count_memo(const Document& doc, ComponentId def, DefCountMemo& memo) {
  if (const auto it = memo.find(def); it != memo.end()) return it->second;
  GraphMemo m;
  m.count = std::move(memo);
  fill(doc, def, m);
  memo = std::move(m.count);
  const auto it = memo.find(def);
  return it == memo.end() ? 0 : it->second;
}

std::uint32_t def_height(const Document& doc, ComponentId def) {
  std::map<ComponentId, std::vector<ComponentId>> parents;
  for (auto [id, r] : doc.stores().components) {
    if (r.deleted) continue;
    for (ComponentId c : def_child_defs(doc, id)) parents[c].push_back(id);
  }
  // The depth scheme run upwards over parents.
  std::map<ComponentId, std::uint32_t> memo;
  std::set<ComponentId> on_stack;
  struct Entry {
    ComponentId def;
    bool leave;
  };
  std::vector<Entry> stack{{def, false}};
  auto parents_of = [&](ComponentId c) -> const std::vector<ComponentId>& {
    static const std::vector<ComponentId> kNone;
    const auto it = parents.find(c);
    return it == parents.end() ? kNone : it->second;
  };
  while (!stack.empty()) {
    const Entry e = stack.back();
    stack.pop_back();
    if (!e.leave) {
      if (memo.contains(e.def) || on_stack.contains(e.def)) continue;
      on_stack.insert(e.def);
      stack.push_back({e.def, true});
      for (ComponentId p : parents_of(e.def)) {
        if (on_stack.contains(p))
          memo[p] = kDepthCap;
        else if (!memo.contains(p))
          stack.push_back({p, false});
      }
      continue;
    }
    on_stack.erase(e.def);
    std::uint32_t h = 0;
    for (ComponentId p : parents_of(e.def)) {
      const auto it = memo.find(p);
      h = std::max(h, std::min<std::uint32_t>((it == memo.end() ? 0 : it->second) + 1, kDepthCap));
    }
    auto& slot = memo[e.def];
    slot = std::max(slot, h);
  }
  return memo[def];
}

std::vector<InstanceId> instances_of(const Document& doc, ComponentId def) {
  std::vector<InstanceId> out;
  if (!def_live(doc, def)) return out;
  for (auto [id, r] : doc.stores().instances)
    if (!r.deleted && r.def == def) out.push_back(id);
  return out;
}

void set_def_subtree_hidden(Document& doc, ComponentId def, bool flag) {
  DocumentStores& s = DocumentEdit::of(doc);
  ZUV_INVARIANT(s.components.contains(def), "a definition key handed to set_def_subtree_hidden is stale");
  std::vector<NodeId> stack(s.components.at(def).members.rbegin(), s.components.at(def).members.rend());
  while (!stack.empty()) {
    const NodeId n = stack.back();
    stack.pop_back();
    if (const auto* o = std::get_if<ObjectId>(&n)) {
      if (auto* r = s.objects.get_mut(*o)) r->deleted = flag;
    } else if (const auto* g = std::get_if<GroupId>(&n)) {
      if (auto* r = s.groups.get_mut(*g)) {
        r->deleted = flag;
        stack.insert(stack.end(), r->members.rbegin(), r->members.rend());
      }
    } else if (auto* r = s.instances.get_mut(std::get<InstanceId>(n))) {
      r->deleted = flag;
    }
  }
}

// ---- Names ------------------------------------------------------------------------------------------

std::vector<std::string> live_component_names(const Document& doc) {
  std::vector<std::string> out;
  for (auto [id, r] : doc.stores().components)
    if (!r.deleted && r.name) out.push_back(*r.name);
  return out;
}

namespace {
std::string first_free(const std::vector<std::string>& taken, std::uint64_t from,
                       const std::function<std::string(std::uint64_t)>& name) {
  const std::set<std::string> used(taken.begin(), taken.end());
  for (std::uint64_t n = from;; ++n)
    if (std::string s = name(n); !used.contains(s)) return s;
}
}  // namespace

std::string default_component_name(const Document& doc) {
  return first_free(live_component_names(doc), 1, [](std::uint64_t n) { return fmt::format("Component {}", n); });
}

std::string copy_component_name(const Document& doc, const std::string& name) {
  const std::vector<std::string> taken = live_component_names(doc);
  std::string plain = fmt::format("{} Copy", name);
  if (std::find(taken.begin(), taken.end(), plain) == taken.end()) return plain;
  return first_free(taken, 2, [&](std::uint64_t n) { return fmt::format("{} Copy {}", name, n); });
}

// ---- The budget ------------------------------------------------------------------------------------

const PartCounts& Document::part_counts() const {
  const auto sizes = store_sizes(*this);
  const ActionPtr top = undo_stack.top_ptr();
  if (part_counts_ && part_counts_->undo_top == top && part_counts_->undo_size == undo_stack.size() &&
      part_counts_->store_sizes == sizes && part_counts_->open_sessions == sessions.size())
    return *part_counts_;
  PartCounts pc;
  bool forward = false;
  if (part_counts_) {
    pc = *part_counts_;
    forward = bring_forward(*this, pc);
  }
  if (!forward) pc = count_whole(*this);
  pc.undo_top = top;
  pc.undo_size = undo_stack.size();
  pc.store_sizes = sizes;
  pc.open_sessions = sessions.size();
  part_counts_ = std::make_shared<const PartCounts>(std::move(pc));
  return *part_counts_;
}

std::uint64_t expanded_total(const Document& doc) { return doc.part_counts().world_total; }

std::uint64_t session_fold_multiplier(const Document& doc) {
  std::uint64_t m = 1;
  for (const SessionFrame& f : doc.stores().sessions) {
    const ExplodeSession* s = session_of(f);
    if (!s) continue;
    std::uint64_t current = 0;
    for (InstanceId i : s->placements)
      if (doc.stores().instances.contains(i)) ++current;
    m = sat_mul(m, std::max<std::uint64_t>(1, current));
  }
  return m;
}

std::uint64_t expanded_on_loan(const Document& doc) {
  std::uint64_t total = 0;
  DefCountMemo memo;
  for (const SessionFrame& f : doc.stores().sessions) {
    const ExplodeSession* s = session_of(f);
    if (!s) continue;
    std::uint64_t current = 0;
    for (InstanceId i : s->placements)
      if (doc.stores().instances.contains(i)) ++current;
    total = sat_add(total,
                    sat_mul(def_placement_count_memo(doc, s->definition, memo), std::max<std::uint64_t>(1, current)));
  }
  return std::min(total, kPartCountCap);
}

std::vector<ComponentId> defs_on_loan(const Document& doc) {
  std::vector<ComponentId> out;
  for (const SessionFrame& f : doc.stores().sessions)
    if (const ExplodeSession* s = session_of(f)) out.push_back(s->definition);
  return out;
}

std::expected<void, DocumentError> check_component_limits(const Document& doc) {
  const auto& sessions = doc.stores().sessions;
  const bool component_frame =
      std::any_of(sessions.begin(), sessions.end(), [](const SessionFrame& f) { return session_of(f) != nullptr; });
  if (!component_frame) return verdict(doc.part_counts());
  const Document closed = session_closed(doc);
  return verdict(count_whole(closed));
}

// ---- Placements -----------------------------------------------------------------------------------

namespace {

// Definitions placed by the instances in `nodes` and below (groups descended), not following defs.
void direct_defs(const Document& d, const std::vector<NodeId>& nodes, std::set<ComponentId>& out,
                 std::set<GroupId>& seen_groups) {
  walk_preorder(nodes, [&](const NodeId& n) -> const std::vector<NodeId>* {
    if (const auto* i = std::get_if<InstanceId>(&n)) {
      if (const auto* r = d.stores().instances.get(*i); r && !r->deleted) out.insert(r->def);
    } else if (const auto* g = std::get_if<GroupId>(&n)) {
      const auto* r = d.stores().groups.get(*g);
      if (r && !r->deleted && seen_groups.insert(*g).second) return &r->members;
    }
    return nullptr;
  });
}

}  // namespace

bool def_reaches(const Document& doc, ComponentId a, ComponentId b) {
  // Breadth over the definition graph; each definition is expanded once, so cycles end.
  std::set<ComponentId> visited;
  std::vector<ComponentId> todo{a};
  while (!todo.empty()) {
    const ComponentId c = todo.back();
    todo.pop_back();
    if (!visited.insert(c).second) continue;
    const auto* r = doc.stores().components.get(c);
    if (!r) continue;
    std::set<ComponentId> next;
    std::set<GroupId> seen;
    direct_defs(doc, r->members, next, seen);
    for (ComponentId d : next) {
      if (d == b) return true;
      todo.push_back(d);
    }
  }
  return false;
}

std::vector<InstanceId> placing_instances(const Document& doc, ComponentId def) {
  std::vector<InstanceId> out;
  const auto* d = doc.stores().components.get(def);
  if (!d || d->deleted) return out;
  for (auto [id, r] : doc.stores().instances) {
    if (r.deleted || r.owner) continue;
    if (r.def == def || def_reaches(doc, r.def, def)) out.push_back(id);
  }
  return out;
}

std::vector<std::pair<ObjectId, Transform>> expanded_def_placements(const Document& doc, ComponentId def) {
  // A definition opened in an editing session is on loan: its parts stand in the world.
  const std::vector<ComponentId> loaned = defs_on_loan(doc);
  struct Item {
    bool expand;
    ComponentId def;
    NodeId node;
    Transform t;
    int level;
  };
  std::vector<std::pair<ObjectId, Transform>> out;
  std::vector<Item> work{{true, def, NodeId{}, Transform::identity(), 0}};
  auto push_members = [&](const std::vector<NodeId>& members, const Transform& t, int level) {
    for (auto it = members.rbegin(); it != members.rend(); ++it) work.push_back({false, {}, *it, t, level});
  };
  while (!work.empty()) {
    Item item = std::move(work.back());
    work.pop_back();
    if (item.expand) {
      if (item.level > 64) continue;
      if (std::find(loaned.begin(), loaned.end(), item.def) != loaned.end()) continue;
      const auto* d = doc.stores().components.get(item.def);
      if (!d || d->deleted) continue;
      push_members(d->members, item.t, item.level);
    } else if (const auto* o = std::get_if<ObjectId>(&item.node)) {
      if (doc.node_live(*o)) out.emplace_back(*o, item.t);
    } else if (const auto* g = std::get_if<GroupId>(&item.node)) {
      if (doc.node_live(*g)) push_members(doc.stores().groups.at(*g).members, item.t, item.level);
    } else {
      const InstanceId i = std::get<InstanceId>(item.node);
      if (doc.node_live(i)) {
        const InstanceRecord& r = doc.stores().instances.at(i);
        work.push_back({true, r.def, NodeId{}, r.pose.then(item.t), item.level + 1});
      }
    }
  }
  return out;
}

}  // namespace zuv::kernel
