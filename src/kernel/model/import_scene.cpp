// The import scene's tree helpers.
#include "kernel/model/import_scene.hpp"

#include <utility>

namespace zuv::kernel::import {

GroupNode::~GroupNode() {
  std::vector<ImportNode> pending = std::move(children);
  while (!pending.empty()) {
    ImportNode n = std::move(pending.back());
    pending.pop_back();
    if (auto* g = std::get_if<GroupNode>(&n.node)) {
      for (ImportNode& c : g->children) pending.push_back(std::move(c));
      g->children.clear();
    }
  }
}

DefRecipe DefRecipe::from_meshes(std::optional<std::string> name, std::vector<MeshRecipe> meshes) {
  DefRecipe def;
  def.name = std::move(name);
  def.nodes.reserve(meshes.size());
  for (MeshRecipe& m : meshes) def.nodes.push_back(ImportNode{std::move(m)});
  return def;
}

}  // namespace zuv::kernel::import
