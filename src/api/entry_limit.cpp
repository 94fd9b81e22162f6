// Counting what an edit adds to a saved document, and the refusal past the limit.
#include "api/entry_limit.hpp"

#include <limits>
#include <vector>

#include "kernel/document/document.hpp"
#include "kernel/document/grouping.hpp"
#include "kernel/document/materials.hpp"
#include "kernel/document/solid_ops.hpp"
#include "kernel/serialize/save.hpp"

namespace zuv::api {

std::uint64_t objects_under(const kernel::Document& doc, std::span<const kernel::NodeId> nodes) {
  std::uint64_t count = 0;
  std::vector<kernel::NodeId> stack(nodes.rbegin(), nodes.rend());
  while (!stack.empty()) {
    const kernel::NodeId n = stack.back();
    stack.pop_back();
    if (const auto* o = std::get_if<kernel::ObjectId>(&n)) {
      const auto* r = kernel::object_record(doc, *o);
      if (r && !r->deleted && count < std::numeric_limits<std::uint64_t>::max()) ++count;
    } else if (const auto* g = std::get_if<kernel::GroupId>(&n)) {
      const auto* r = kernel::group_record(doc, *g);
      if (r && !r->deleted) stack.insert(stack.end(), r->members.rbegin(), r->members.rend());
    }
  }
  return count;
}

Refusal too_many_entries(std::uint64_t entries) {
  static_assert(kernel::kMaxSavedEntries == 65535, "the catalogue's sentence names the limit");
  return Refusal::from_error_name("TooManyEntries", {})
      .with_detail(Json{{"entries", entries}, {"max_entries", kernel::kMaxSavedEntries}});
}

std::optional<CmdError> refuse_entries_past_limit(const kernel::Document& doc, std::uint64_t added) {
  // Every record a save could write is a live slot (deleted objects stay in the store for undo), so
  // a document well below the limit is let through without walking its records.
  const std::uint64_t bound = 1 + kernel::object_record_count(doc) + kernel::material_count(doc);
  if (added <= kernel::kMaxSavedEntries && bound + added <= kernel::kMaxSavedEntries) return std::nullopt;
  const std::uint64_t have = kernel::saved_entry_count(doc);
  const std::uint64_t total = added > std::numeric_limits<std::uint64_t>::max() - have
                                  ? std::numeric_limits<std::uint64_t>::max()
                                  : have + added;
  if (total <= kernel::kMaxSavedEntries) return std::nullopt;
  return CmdError::refused(too_many_entries(total));
}

std::optional<CmdError> refuse_entries_grown_past_limit(const kernel::Document& doc, const kernel::Document& start) {
  const std::uint64_t bound = 1 + kernel::object_record_count(doc) + kernel::material_count(doc);
  if (bound <= kernel::kMaxSavedEntries) {
    // Far from the limit no count is needed, and none is kept holding the records of its state.
    doc.keep_entry_count(nullptr);
    return std::nullopt;
  }
  // A large store: only an edit that added entries can have passed the limit, and the slots it
  // wrote tell. A document past the limit already (none is made so) may still be edited down.
  // The count is taken at every step, from the one the step before kept, so it costs what the
  // step changed.
  const std::int64_t gained = kernel::saved_entries_gained(doc, start);
  const std::uint64_t have = kernel::saved_entry_count(doc);
  if (gained <= 0 || have <= kernel::kMaxSavedEntries) return std::nullopt;
  return CmdError::refused(too_many_entries(have));
}

}  // namespace zuv::api
