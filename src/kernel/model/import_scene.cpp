// The import scene's tree helpers.
#include "kernel/model/import_scene.hpp"

#include <utility>
#include <vector>

namespace zuv::kernel::import {

// Takes import trees apart and totals what saving a scene adds, walking with explicit lists so
// that deep nesting uses heap instead of call stack. The destructor moves nested children into one
// list, while the counting walk only holds pointers into the scene.
GroupNode::~GroupNode() {
  std::vector<ImportNode> pending = std::move(children);
  while (!pending.empty()) {
    ImportNode n = std::move(pending.back());
    pending.pop_back();
    if (auto* g = std::get_if<GroupNode>(&n.node)) {
      for (ImportNode& c : g->children) pending.push_back(std::move(c));
      // Leaves n childless, so its own destructor at the end of this pass goes no deeper.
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

std::uint64_t ImportScene::saved_entries() const {
  std::uint64_t entries = 0;
  for (const Material& m : materials)
    if (m.texture) ++entries;
  std::vector<const ImportNode*> stack;
  for (const ImportNode& n : roots) stack.push_back(&n);
  // Instance nodes add nothing, so a definition of 2 meshes placed 5 times adds 2 entries, not 10.
  for (const DefRecipe& d : definitions)
    for (const ImportNode& n : d.nodes) stack.push_back(&n);
  while (!stack.empty()) {
    const ImportNode* n = stack.back();
    stack.pop_back();
    if (std::holds_alternative<MeshRecipe>(n->node)) {
      ++entries;
    } else if (const auto* g = std::get_if<GroupNode>(&n->node)) {
      for (const ImportNode& c : g->children) stack.push_back(&c);
    }
  }
  return entries;
}

std::uint64_t ImportScene::saved_texture_bytes() const {
  std::uint64_t bytes = 0;
  // Two materials sharing one 3 MB image add 6 MB; a texture with null bytes adds nothing.
  for (const Material& m : materials)
    if (m.texture && m.texture->bytes) bytes += m.texture->bytes->size();
  return bytes;
}

}  // namespace zuv::kernel::import
