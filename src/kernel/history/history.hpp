// History: one object's record of the kernel operations applied to it, with proven undo and redo.
//
// Undo and redo never trust a recorded edit blindly: the target is re-found by its anchor, the
// edit is replayed on a copy, the copy is proven against the state recorded before, snapped onto
// the recorded coordinates, validated, and only then takes the object's place. A failed call
// changes neither the object nor the history.
#pragma once

#include <cstddef>
#include <expected>
#include <memory>

#include "kernel/history/history_error.hpp"
#include "kernel/history/kernel_op.hpp"
#include "kernel/history/proof.hpp"
#include "kernel/topo/topo.hpp"

namespace zuv::kernel {

/// One applied edit: the anchor of `inverse`'s target (taken right after `op`), the edit, the edit
/// that takes it back, and the proof of the state before `op`.
struct AppliedEntry {
  OpAnchor anchor;
  KernelOp op;
  KernelOp inverse;
  StateProof proof;
};

/// One undone edit: the anchor of `op`'s target (taken right after the undo), the edit that redoes
/// it, and the proof of the state redoing must reproduce.
struct RedoEntry {
  OpAnchor anchor;
  KernelOp op;
  StateProof proof;
};

/// An immutable stack of shared entries: copying it copies one pointer, so a document copy costs
/// nothing per recorded edit.
template <class T>
class EntryStack {
 public:
  EntryStack() = default;
  EntryStack(const EntryStack&) = default;
  EntryStack(EntryStack&&) noexcept = default;
  EntryStack& operator=(const EntryStack& o) {
    if (this != &o) {
      auto old = std::move(top_);
      top_ = o.top_;
      release(std::move(old));
    }
    return *this;
  }
  EntryStack& operator=(EntryStack&& o) noexcept {
    if (this != &o) {
      auto old = std::move(top_);
      top_ = std::move(o.top_);
      release(std::move(old));
    }
    return *this;
  }
  ~EntryStack() { release(std::move(top_)); }

  void push(T entry) {
    const std::size_t depth = size() + 1;
    top_ = std::make_shared<const Node>(Node{std::make_shared<const T>(std::move(entry)), std::move(top_), depth});
  }
  /// The top entry; null when empty.
  [[nodiscard]] const T* top() const { return top_ ? top_->entry.get() : nullptr; }
  void pop() {
    if (!top_) return;
    auto old = std::move(top_);
    top_ = old->below;
    release(std::move(old));
  }
  void clear() { release(std::move(top_)); }
  [[nodiscard]] std::size_t size() const { return top_ ? top_->depth : 0; }
  [[nodiscard]] bool empty() const { return !top_; }

 private:
  struct Node {
    std::shared_ptr<const T> entry;
    std::shared_ptr<const Node> below;
    std::size_t depth = 0;
  };
  // Unlinks nodes this stack alone holds one at a time: dropping a long history does not recurse.
  static void release(std::shared_ptr<const Node> n) noexcept {
    while (n && n.use_count() == 1) {
      auto below = std::const_pointer_cast<Node>(n)->below;
      std::const_pointer_cast<Node>(n)->below.reset();
      n = std::move(below);
    }
  }
  std::shared_ptr<const Node> top_;
};

class History {
 public:
  /// Applied edits, the newest on top (the next to undo).
  EntryStack<AppliedEntry> applied;
  /// Undone edits, the newest on top (the next to redo).
  EntryStack<RedoEntry> redo_entries;

  /// Applies `op` to the object and records it with its inverse, anchor and proof; empties the
  /// redo list. On failure neither the object nor the history changes.
  [[nodiscard]] KernelOpResult<KernelOpReport> apply(Object& object, const KernelOp& op);
  /// Undoes the newest applied edit; the report is the replayed inverse's.
  [[nodiscard]] std::expected<KernelOpReport, HistoryError> undo(Object& object);
  /// Redoes the newest undone edit; the report is the replayed edit's.
  [[nodiscard]] std::expected<KernelOpReport, HistoryError> redo(Object& object);
};

}  // namespace zuv::kernel
