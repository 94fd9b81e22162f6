// ActionStack, the undo and redo stacks, and the few record types the document's interface names.
//
// Records are immutable once pushed and shared: a stack holds `shared_ptr<const DocAction>`, and
// the stack itself is a persistent list, so copying a document (the rollback copy of a
// transaction) copies one pointer per stack whatever the length of the history. The record
// types themselves live in actions.hpp; this header only declares `DocAction`.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kernel/model/annotation.hpp"

namespace zuv::kernel {

struct DocAction;
/// A recorded action as the stacks and compound records hold it.
using ActionPtr = std::shared_ptr<const DocAction>;

/// One annotation's state before and after an edit that re-evaluated it.
struct AnnotationReanchor {
  AnnotationId annotation;
  Annotation before;
  Annotation after;
  bool detached_before = false;
  bool detached_after = false;
};

/// Label and origin of a transaction's compound record.
struct CompoundMeta {
  std::string label;
  std::optional<std::string> connection;  ///< none: the user's own entry
};

namespace action {

/// A node's name and tags.
struct NodeMeta {
  std::optional<std::string> name;
  std::vector<TagPath> tags;
  friend bool operator==(const NodeMeta&, const NodeMeta&) = default;
};

}  // namespace action

/// The undo or redo stack: a persistent list of shared records plus a push counter that only
/// grows. Copying a stack is O(1); pushing and popping are O(1); records below the top are never
/// touched. Destruction of a long stack runs iteratively, so history length cannot overflow the
/// call stack.
class ActionStack {
 public:
  ActionStack() = default;
  ActionStack(const ActionStack&) = default;
  ActionStack(ActionStack&&) noexcept = default;
  ActionStack& operator=(const ActionStack& o);
  ActionStack& operator=(ActionStack&& o) noexcept;
  ~ActionStack();

  /// Appends a record on top and adds one to the push counter.
  void push(ActionPtr action);
  void push(DocAction action);
  /// Takes the top record off; none when empty. The counter is unchanged.
  [[nodiscard]] std::optional<ActionPtr> pop();
  /// Drops every record; the counter keeps its value.
  void clear();
  /// Drops records above `len` (no effect when the stack is not longer).
  void truncate(std::size_t len);
  /// Takes the records above `len` off the stack and returns them oldest first.
  [[nodiscard]] std::vector<ActionPtr> take_above(std::size_t len);
  /// The records above `len`, oldest first, without changing the stack.
  [[nodiscard]] std::vector<ActionPtr> entries_above(std::size_t len) const;
  /// Every record, oldest first.
  [[nodiscard]] std::vector<ActionPtr> entries() const { return entries_above(0); }

  [[nodiscard]] const DocAction* top() const { return top_ ? top_->action.get() : nullptr; }
  /// The top record as shared; null when empty.
  [[nodiscard]] ActionPtr top_ptr() const { return top_ ? top_->action : nullptr; }
  /// The record at 1-based depth `depth` (the top is at `size()`); null when out of range.
  /// Walks down from the top: O(size() - depth).
  [[nodiscard]] ActionPtr at_depth(std::size_t depth) const;
  /// Calls `f(record, depth)` from the top down until it returns false or the stack ends.
  template <class F>
  void walk_down(F&& f) const {
    for (const Node* n = top_.get(); n; n = n->below.get())
      if (!f(n->action, n->depth)) return;
  }
  [[nodiscard]] std::size_t size() const { return top_ ? top_->depth : 0; }
  [[nodiscard]] bool empty() const { return !top_; }
  [[nodiscard]] std::uint64_t pushes() const { return pushes_; }
  /// Restores a counter (the loader starts from 0; tests and rollback use it).
  void set_pushes(std::uint64_t n) { pushes_ = n; }
  /// True when both stacks are the same list (shared, not merely equal) with equal counters.
  [[nodiscard]] bool same_as(const ActionStack& o) const { return top_ == o.top_ && pushes_ == o.pushes_; }

 private:
  struct Node {
    ActionPtr action;
    std::shared_ptr<Node> below;
    std::size_t depth = 0;
  };
  static void release(std::shared_ptr<Node> n) noexcept;

  std::shared_ptr<Node> top_;
  std::uint64_t pushes_ = 0;
};

}  // namespace zuv::kernel
