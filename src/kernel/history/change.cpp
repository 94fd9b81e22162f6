// DocChange merging and the builders shared by edits and undo arms.
#include "kernel/history/change.hpp"

#include <algorithm>

#include "kernel/base/append_once.hpp"

namespace zuv::kernel {

namespace {
// Sorts touched entities into the key lists of a DocChange and joins two such changes. The
// builders start from an empty change, and the order of their appends fixes the key order in the
// result, so moving a line changes what callers see and compare. Builders append every key they
// are given, duplicates included; dropping repeats is left to the merge.
template <class K>
void merge_list(std::vector<K>& into, const std::vector<K>& other) {
  for (const K& k : other) append_once(into, k);
}
}  // namespace

void merge_doc_change(DocChange& into, DocChange other) {
  // Lists are merged pairwise by hand, so a list added to DocChange needs its own line here or its
  // keys are lost in a merge.
  merge_list(into.objects, other.objects);
  merge_list(into.sketches, other.sketches);
  merge_list(into.groups, other.groups);
  merge_list(into.instances, other.instances);
  merge_list(into.components, other.components);
  merge_list(into.guides, other.guides);
}

void append_nodes(DocChange& c, const std::vector<NodeId>& nodes) {
  for (const NodeId& n : nodes) {
    // A node that is neither object nor group is taken as an instance; std::get throws for a
    // further kind, which would need its own branch.
    if (const auto* o = std::get_if<ObjectId>(&n))
      c.objects.push_back(*o);
    else if (const auto* g = std::get_if<GroupId>(&n))
      c.groups.push_back(*g);
    else
      c.instances.push_back(std::get<InstanceId>(n));
  }
}

DocChange delete_change(std::optional<GroupId> group, const std::vector<NodeId>& nodes) {
  DocChange c;
  if (group) c.groups.push_back(*group);
  append_nodes(c, nodes);
  return c;
}

DocChange group_change(GroupId group, std::optional<GroupId> second, const std::vector<NodeId>& nodes) {
  DocChange c;
  c.groups.push_back(group);
  if (second) c.groups.push_back(*second);
  append_nodes(c, nodes);
  return c;
}

DocChange boolean_nodes_change(const std::vector<NodeId>& operands, const std::vector<ObjectId>& results,
                               std::optional<GroupId> group) {
  DocChange c;
  append_nodes(c, operands);
  // Operands object 1 and group 2, with result 3 and group 9, give objects [1, 3] and groups [2,
  // 9].
  c.objects.insert(c.objects.end(), results.begin(), results.end());
  if (group) c.groups.push_back(*group);
  return c;
}

DocChange made_component_change(ComponentId def, InstanceId instance, std::optional<GroupId> group,
                                const std::vector<ObjectId>& objects, const std::vector<GroupId>& groups,
                                const std::vector<InstanceId>& instances) {
  DocChange c;
  c.objects = objects;
  c.groups = groups;
  if (group) c.groups.push_back(*group);
  c.instances = instances;
  c.instances.push_back(instance);
  c.components.push_back(def);
  return c;
}

}  // namespace zuv::kernel
