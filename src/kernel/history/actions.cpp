// DocAction names and queries; the persistent undo/redo stack.
#include "kernel/history/actions.hpp"

namespace zuv::kernel {

namespace {

// Indexed by `v.index()`, so the order must match the alternatives of `DocAction::Variant`
// exactly. Two swapped entries still compile and give wrong names, and a name left out at the end
// leaves an empty view there.
constexpr std::string_view kActionNames[kDocActionCount] = {
    "Compound",
    "SetAttribute",
    "DeletedAttributes",
    "CreatedObject",
    "AppliedObjectOp",
    "CombinedObjects",
    "CombinedNodes",
    "SlicedObject",
    "PushedThroughObject",
    "TransformedObjects",
    "TransformedSketch",
    "TransformedSketchIsland",
    "DetachedSketchIsland",
    "RevivedSketch",
    "TransformedSelection",
    "RescaledModel",
    "MovedAxes",
    "MovedSketchVertex",
    "SketchGesture",
    "GroupedNodes",
    "ExplodedGroup",
    "DeletedNode",
    "MadeComponent",
    "PlacedInstance",
    "CopiedNode",
    "CopiedNodes",
    "AddedGuide",
    "RemovedGuide",
    "ClearedGuides",
    "AddedAnnotation",
    "RemovedAnnotation",
    "EditedAnnotation",
    "DeletedSketch",
    "MovedInstance",
    "AppliedDefinitionOp",
    "ExplodedInstance",
    "MadeUnique",
    "OpenedExplodeSession",
    "ClosedExplodeSession",
    "OpenedGroupSession",
    "ClosedGroupSession",
    "PaintedFace",
    "SetObjectMaterial",
    "SetFaceUvFrame",
    "ReplacedMaterial",
    "SetMaterialOpacity",
    "SetNodeMeta",
    "RenamedComponent",
    "DeletedTag",
    "RenamedTag",
    "FollowMeSweep",
    "ImportedScene",
    "DeletedDefinitionObject",
    "ConsumedScaffolding",
    "PlaceTextCompound",
};
// Stops the build when an alternative is added without raising `kDocActionCount`. It compares
// counts only, not the names or their order.
static_assert(std::variant_size_v<DocAction::Variant> == kDocActionCount);

// `in` must be a different vector from `out`, since inserting a vector's own range into itself is
// undefined.
template <class K>
void append(std::vector<K>& out, const std::vector<K>& in) {
  out.insert(out.end(), in.begin(), in.end());
}

// The queries below use this to tell a container record from a plain one. An empty compound still
// gives a non-null pointer, so it answers with an empty list instead of reaching the visitor. The
// pointer aims into `a` and lasts only as long as that record.
const std::vector<ActionPtr>* nested(const DocAction& a) {
  if (const auto* c = a.get_if<action::Compound>()) return &c->actions;
  if (const auto* p = a.get_if<action::PlaceTextCompound>()) return &p->actions;
  return nullptr;
}

// The ids come out grouped by kind (objects, groups, instances), not in the order the nodes were
// made.
void object_nodes(std::vector<NodeId>& out, const std::vector<ObjectId>& objects, const std::vector<GroupId>& groups,
                  const std::vector<InstanceId>& instances) {
  for (auto o : objects) out.emplace_back(o);
  for (auto g : groups) out.emplace_back(g);
  for (auto i : instances) out.emplace_back(i);
}

}  // namespace

std::string_view DocAction::variant_name() const { return kActionNames[v.index()]; }

// The view points into the record's own string, so the caller must keep the record alive while
// using it. A compound without meta gives none, and labels of nested records are not looked up.
std::optional<std::string_view> DocAction::label() const {
  if (const auto* c = get_if<action::Compound>(); c && c->meta) return std::string_view(c->meta->label);
  return std::nullopt;
}

template <class T, class U>
inline constexpr bool is = std::is_same_v<T, U>;

// Points are moved so that the pivot sits at the origin, scaled there and moved back. With factor
// 2 and pivot (1,0,0), the point (3,0,0) goes to (2,0,0), then (4,0,0), then (5,0,0), while the
// pivot itself ends where it began.
Transform rescale_transform(double factor, const Point3& pivot) {
  const Transform scale = Transform::scale(factor);
  // Exactly the plain scale at the origin: no translation terms to round.
  if (pivot == Point3{}) return scale;
  const Vec3 to_pivot = pivot.to_vec();
  return Transform::translation(-to_pivot).then(scale).then(Transform::translation(to_pivot));
}

// Reports what the record says it made, without checking whether a later record in the same
// compound deleted it. Sketches are not nodes; `created_objects_and_sketches` covers them.
std::vector<NodeId> DocAction::created_nodes() const {
  std::vector<NodeId> out;
  // Compounds can hold compounds, so each inner record answers through the same method and the
  // results join in recorded order. The inner pointers are dereferenced without a test, so a
  // compound must not hold null.
  if (const auto* inner = nested(*this)) {
    for (const auto& a : *inner) append(out, a->created_nodes());
    return out;
  }
  // The branch is picked at compile time for each alternative. One without a branch adds nothing
  // and raises no error, so a new record kind that creates nodes has to be added here by hand, and
  // likewise in the queries below.
  std::visit(
      [&](const auto& x) {
        using T = std::decay_t<decltype(x)>;
        using namespace action;
        if constexpr (is<T, CreatedObject>)
          out.emplace_back(x.object);
        else if constexpr (is<T, CombinedObjects>)
          out.emplace_back(x.result);
        else if constexpr (is<T, CombinedNodes>) {
          // The group of a result in several pieces is new too: a session that is open takes it
          // in at its close together with the pieces it holds.
          if (x.group) out.emplace_back(*x.group);
          // The pieces follow their group: group G with pieces A and B gives G, A, B.
          for (auto o : x.results) out.emplace_back(o);
        } else if constexpr (is<T, SlicedObject>)
          out = {NodeId{x.positive}, NodeId{x.negative}};
        else if constexpr (is<T, PushedThroughObject>)
          for (auto o : x.pieces) out.emplace_back(o);
        else if constexpr (is<T, FollowMeSweep>)
          out.emplace_back(x.created);
        else if constexpr (is<T, GroupedNodes>)
          out.emplace_back(x.group);
        else if constexpr (is<T, PlacedInstance> || is<T, MadeComponent>)
          out.emplace_back(x.instance);
        else if constexpr (is<T, CopiedNode> || is<T, CopiedNodes> || is<T, ExplodedInstance> || is<T, ImportedScene>)
          object_nodes(out, x.objects, x.groups, x.instances);
      },
      v);
  return out;
}

// The list is not deduplicated: an object edited by two records of one compound appears twice.
// Operands and sources count here as well as results, unlike in `reshaped_objects`.
std::vector<ObjectId> DocAction::touched_objects() const {
  std::vector<ObjectId> out;
  if (const auto* inner = nested(*this)) {
    for (const auto& a : *inner) append(out, a->touched_objects());
    return out;
  }
  std::visit(
      [&](const auto& x) {
        using T = std::decay_t<decltype(x)>;
        using namespace action;
        if constexpr (is<T, CreatedObject> || is<T, FollowMeSweep>) {
          // The two records name their new object differently, hence the inner choice; the
          // replaced object is handled the same way for both.
          if constexpr (is<T, CreatedObject>)
            out.push_back(x.object);
          else
            out.push_back(x.created);
          if (x.replaced) out.push_back(*x.replaced);
        } else if constexpr (is<T, AppliedObjectOp> || is<T, AppliedDefinitionOp> || is<T, PaintedFace> ||
                             is<T, SetObjectMaterial> || is<T, SetFaceUvFrame> || is<T, DeletedDefinitionObject>) {
          out.push_back(x.object);
        } else if constexpr (is<T, CombinedObjects>) {
          out = {x.result, x.first, x.second};
        } else if constexpr (is<T, CombinedNodes>) {
          append(out, x.results);
          // Only operands that are objects themselves are listed. A group or instance operand is
          // skipped, not expanded into its contents.
          for (const auto& n : x.operands)
            if (const auto* o = std::get_if<ObjectId>(&n)) out.push_back(*o);
        } else if constexpr (is<T, SlicedObject>) {
          out = {x.source, x.positive, x.negative};
        } else if constexpr (is<T, PushedThroughObject>) {
          out.push_back(x.source);
          append(out, x.pieces);
        } else if constexpr (is<T, TransformedObjects> || is<T, RescaledModel> || is<T, TransformedSelection>) {
          for (const auto& p : x.objects) out.push_back(p.first);
        } else if constexpr (is<T, DeletedNode>) {
          // The deleted node is added after its subtree, so it appears twice if the subtree lists
          // it too.
          for (const auto& n : x.subtree)
            if (const auto* o = std::get_if<ObjectId>(&n)) out.push_back(*o);
          if (const auto* o = std::get_if<ObjectId>(&x.node)) out.push_back(*o);
        } else if constexpr (is<T, CopiedNode> || is<T, CopiedNodes> || is<T, ExplodedInstance> ||
                             is<T, ImportedScene>) {
          append(out, x.objects);
        } else if constexpr (is<T, ReplacedMaterial>) {
          // One entry per face, so an object with three repainted faces is listed three times, and
          // once more if it is also in `objects`.
          for (const auto& p : x.faces) out.push_back(p.first);
          append(out, x.objects);
        } else if constexpr (is<T, SetNodeMeta>) {
          if (const auto* o = std::get_if<ObjectId>(&x.node)) out.push_back(*o);
        } else if constexpr (is<T, MadeComponent>) {
          for (const auto& p : x.objects) out.push_back(p.first);
        } else if constexpr (is<T, DeletedTag> || is<T, RenamedTag>) {
          for (const auto& r : x.node_tags)
            if (const auto* o = std::get_if<ObjectId>(&r.node)) out.push_back(*o);
        }
      },
      v);
  return out;
}

// Lists resulting solids and leaves out the inputs used up. A slice gives the positive and
// negative halves here, while `touched_objects` also gives the source.
std::vector<ObjectId> DocAction::reshaped_objects() const {
  std::vector<ObjectId> out;
  if (const auto* inner = nested(*this)) {
    for (const auto& a : *inner) append(out, a->reshaped_objects());
    return out;
  }
  std::visit(
      [&](const auto& x) {
        using T = std::decay_t<decltype(x)>;
        using namespace action;
        if constexpr (is<T, CreatedObject>)
          out.push_back(x.object);
        else if constexpr (is<T, FollowMeSweep>)
          out.push_back(x.created);
        else if constexpr (is<T, AppliedObjectOp> || is<T, AppliedDefinitionOp>)
          out.push_back(x.object);
        else if constexpr (is<T, CombinedObjects>)
          out.push_back(x.result);
        else if constexpr (is<T, CombinedNodes>)
          append(out, x.results);
        else if constexpr (is<T, SlicedObject>)
          out = {x.positive, x.negative};
        else if constexpr (is<T, PushedThroughObject>)
          append(out, x.pieces);
        else if constexpr (is<T, TransformedObjects> || is<T, RescaledModel> || is<T, TransformedSelection>)
          for (const auto& p : x.objects) out.push_back(p.first);
        else if constexpr (is<T, CopiedNode> || is<T, CopiedNodes> || is<T, ExplodedInstance> || is<T, ImportedScene>)
          append(out, x.objects);
        else if constexpr (is<T, ClosedExplodeSession>) {
          // Session objects that are neither remapped nor added took back their solid from the
          // definition, so they are left out.
          append(out, x.objects_remapped);
          append(out, x.objects_added);
        }
      },
      v);
  return out;
}

std::vector<SketchId> DocAction::touched_sketches() const {
  std::vector<SketchId> out;
  if (const auto* inner = nested(*this)) {
    for (const auto& a : *inner) append(out, a->touched_sketches());
    return out;
  }
  std::visit(
      [&](const auto& x) {
        using T = std::decay_t<decltype(x)>;
        using namespace action;
        // Making a solid or consuming scaffolding counts as a sketch change, because edges leave
        // the sketch.
        if constexpr (is<T, CreatedObject> || is<T, TransformedSketch> || is<T, TransformedSketchIsland> ||
                      is<T, RevivedSketch> || is<T, MovedSketchVertex> || is<T, SketchGesture> ||
                      is<T, DeletedSketch> || is<T, ConsumedScaffolding>)
          out.push_back(x.sketch);
        else if constexpr (is<T, DetachedSketchIsland>)
          out = {x.source, x.detached};
        else if constexpr (is<T, RescaledModel> || is<T, TransformedSelection>)
          for (const auto& p : x.sketches) out.push_back(p.first);
        else if constexpr (is<T, ExplodedInstance>)
          append(out, x.sketches);
      },
      v);
  return out;
}

std::pair<std::vector<ObjectId>, std::vector<SketchId>> DocAction::created_objects_and_sketches() const {
  std::pair<std::vector<ObjectId>, std::vector<SketchId>> out;
  if (const auto* inner = nested(*this)) {
    for (const auto& a : *inner) {
      // The two lists are joined separately, so each keeps the recorded order but the order
      // between objects and sketches is lost.
      auto [o, s] = a->created_objects_and_sketches();
      append(out.first, o);
      append(out.second, s);
    }
    return out;
  }
  auto& objs = out.first;
  auto& sks = out.second;
  std::visit(
      [&](const auto& x) {
        using T = std::decay_t<decltype(x)>;
        using namespace action;
        if constexpr (is<T, CreatedObject>)
          objs.push_back(x.object);
        else if constexpr (is<T, CombinedObjects>)
          objs.push_back(x.result);
        else if constexpr (is<T, CombinedNodes>)
          objs = x.results;
        else if constexpr (is<T, SlicedObject>)
          objs = {x.positive, x.negative};
        else if constexpr (is<T, PushedThroughObject>)
          objs = x.pieces;
        else if constexpr (is<T, FollowMeSweep>)
          objs.push_back(x.created);
        else if constexpr (is<T, CopiedNode> || is<T, CopiedNodes> || is<T, ImportedScene>)
          objs = x.objects;
        else if constexpr (is<T, ExplodedInstance>) {
          // The one record kind here that fills both lists.
          objs = x.objects;
          sks = x.sketches;
        } else if constexpr (is<T, DetachedSketchIsland>)
          sks.push_back(x.detached);
        else if constexpr (is<T, RevivedSketch>)
          sks.push_back(x.sketch);
        else if constexpr (is<T, SketchGesture>) {
          // A gesture on an existing sketch changes it without creating it, so only one that began
          // the sketch counts.
          if (x.began_fresh) sks.push_back(x.sketch);
        }
      },
      v);
  return out;
}

// ---- ActionStack ------------------------------------------------------------------------------

void ActionStack::release(std::shared_ptr<Node> n) noexcept {
  // Unlink nodes this stack alone holds one by one, so dropping a long history does not recurse
  // once per entry. A node still shared with another stack ends the walk.
  while (n && n.use_count() == 1) {
    // `below` must be moved out before the node is freed. Otherwise the node's destructor would
    // drop the next node, and so on down the list, which is the recursion this loop avoids.
    std::shared_ptr<Node> below = std::move(n->below);
    n.reset();
    n = std::move(below);
  }
}

// Moving, not copying, matters for every call to `release`: a second reference left in `top_`
// would make the use count 2 and end the loop at once.
ActionStack::~ActionStack() { release(std::move(top_)); }

// Shares the nodes of `o` instead of copying them. Without the self test, taking `top_` out first
// would empty the stack before it is read back.
ActionStack& ActionStack::operator=(const ActionStack& o) {
  if (this != &o) {
    std::shared_ptr<Node> old = std::move(top_);
    top_ = o.top_;
    pushes_ = o.pushes_;
    // Runs once the new list is in place. If this stack held A, B, C and `o` holds the shared A,
    // B, only C is freed, as B still has other owners.
    release(std::move(old));
  }
  return *this;
}

// Leaves `o` empty but with its push counter unchanged.
ActionStack& ActionStack::operator=(ActionStack&& o) noexcept {
  if (this != &o) {
    std::shared_ptr<Node> old = std::move(top_);
    top_ = std::move(o.top_);
    pushes_ = o.pushes_;
    release(std::move(old));
  }
  return *this;
}

void ActionStack::push(DocAction action) { push(std::make_shared<const DocAction>(std::move(action))); }

void ActionStack::push(ActionPtr action) {
  // `top_ptr` and `at_depth` return null for "no such record", so a stored null could not be told
  // from a missing one.
  ZUV_INVARIANT(action != nullptr, "a null record pushed on an action stack");
  // Allocated before any member changes, so a failed allocation leaves the stack as it was.
  auto n = std::make_shared<Node>();
  // Must come before `top_` is moved out below, after which `size()` returns 0 and every node
  // would get depth 1.
  n->depth = size() + 1;
  n->action = std::move(action);
  n->below = std::move(top_);
  top_ = std::move(n);
  ++pushes_;
}

std::optional<ActionPtr> ActionStack::pop() {
  if (!top_) return std::nullopt;
  // Copied, not moved, because another stack may share this node and still need its record.
  ActionPtr a = top_->action;
  std::shared_ptr<Node> old = std::move(top_);
  // Also a copy, for the same reason. The extra reference makes `release` stop after the popped
  // node instead of unlinking the rest.
  top_ = old->below;
  release(std::move(old));
  return a;
}

void ActionStack::clear() { release(std::move(top_)); }

void ActionStack::truncate(std::size_t len) {
  if (size() <= len) return;
  // Finds the node that becomes the new top. With size 5 and `len` 3, nodes 5 and 4 go and node 3
  // stays; with `len` 0 this ends null and the stack empties.
  std::shared_ptr<Node> keep = top_;
  while (keep && keep->depth > len) keep = keep->below;
  std::shared_ptr<Node> old = std::move(top_);
  top_ = std::move(keep);
  // The reference now in `top_` stops the release at the kept node.
  release(std::move(old));
}

std::vector<ActionPtr> ActionStack::entries_above(std::size_t len) const {
  std::vector<ActionPtr> out;
  // Collects from the top down, so the result is reversed on return: size 5 and `len` 3 gather 5,
  // 4 and return 4, 5.
  for (const Node* n = top_.get(); n && n->depth > len; n = n->below.get()) out.push_back(n->action);
  return {out.rbegin(), out.rend()};
}

ActionPtr ActionStack::at_depth(std::size_t depth) const {
  // A depth above `size()` fails the first test. Depth 0 matches no node, as the bottom one has
  // depth 1, so both give null.
  for (const Node* n = top_.get(); n && n->depth >= depth; n = n->below.get())
    if (n->depth == depth) return n->action;
  return nullptr;
}

std::vector<ActionPtr> ActionStack::take_above(std::size_t len) {
  // Taken before truncating; the returned pointers keep the records alive once their nodes are
  // gone.
  std::vector<ActionPtr> out = entries_above(len);
  truncate(len);
  return out;
}

}  // namespace zuv::kernel
