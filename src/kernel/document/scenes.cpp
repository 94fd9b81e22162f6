// Scenes: capturing the document's view state into a scene, the scene list's edits with their name
// rule, and writing a scene's hidden state and section back into the document. No scene edit
// records an undo entry.
#include <algorithm>
#include <set>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "kernel/document/document.hpp"

namespace zuv::kernel {

SceneCapture SceneCapture::held_by(const Scene& scene) {
  return {scene.camera.has_value(), scene.hidden_nodes.has_value(), scene.hidden_tags.has_value(),
          !std::holds_alternative<SectionNotCaptured>(scene.section), scene.display.has_value()};
}

std::optional<std::size_t> Document::scene_index(std::uint64_t sid) const {
  auto it = std::find_if(scenes.begin(), scenes.end(), [&](const Scene& s) { return s.sid == sid; });
  if (it == scenes.end()) return std::nullopt;
  return static_cast<std::size_t>(it - scenes.begin());
}

const Scene* Document::find_scene(std::uint64_t sid) const {
  const auto at = scene_index(sid);
  return at ? &scenes[*at] : nullptr;
}

void Document::capture_into(Scene& scene, const SceneCapture& what, const std::optional<CameraState>& given_camera,
                            const std::optional<DisplayFlags>& given_display) const {
  if (what.camera && given_camera) scene.camera = *given_camera;
  if (what.hidden_nodes) {
    const auto sids = hidden_node_sids();
    scene.hidden_nodes = std::set<std::uint64_t>(sids.begin(), sids.end());
  }
  if (what.hidden_tags) {
    const auto sids = hidden_tag_sids();
    scene.hidden_tags = std::set<std::uint64_t>(sids.begin(), sids.end());
  }
  if (what.section) scene.section = section_plane ? SceneSection{*section_plane} : SceneSection{SectionNone{}};
  if (what.display && given_display) scene.display = *given_display;
}

std::expected<void, DocumentError> Document::check_scene_name(std::string_view name,
                                                              std::optional<std::uint64_t> except) const {
  if (is_blank_text(name)) return std::unexpected(DocErrorKind::EmptySceneName);
  for (const Scene& s : scenes)
    if ((!except || s.sid != *except) && s.name == name) return std::unexpected(DocErrorKind::DuplicateSceneName);
  return {};
}

std::expected<void, DocumentError> Document::set_scene_description(std::uint64_t sid, std::string description) {
  const auto at = scene_index(sid);
  if (!at) return std::unexpected(DocErrorKind::UnknownScene);
  scenes[*at].description = std::move(description);
  return {};
}

std::expected<std::uint64_t, DocumentError> Document::add_scene(std::optional<std::string> name,
                                                                std::optional<std::uint64_t> after,
                                                                const SceneCapture& what,
                                                                const std::optional<CameraState>& given_camera,
                                                                const std::optional<DisplayFlags>& given_display) {
  if (name) {
    if (auto ok = check_scene_name(*name, std::nullopt); !ok) return std::unexpected(ok.error());
  } else {
    // One pass over the names: of N = 1 … scenes + 1, at least one is free.
    std::unordered_set<std::string_view> taken;
    for (const Scene& s : scenes) taken.insert(s.name);
    for (std::size_t n = 1;; ++n) {
      std::string candidate = fmt::format("Scene {}", n);
      if (!taken.contains(candidate)) {
        name = std::move(candidate);
        break;
      }
    }
  }
  std::size_t position = scenes.size();
  if (after) {
    const auto at = scene_index(*after);
    if (!at) return std::unexpected(DocErrorKind::UnknownScene);
    position = *at + 1;
  }
  Scene scene;
  scene.sid = take_sid();
  scene.name = std::move(*name);
  capture_into(scene, what, given_camera, given_display);
  const std::uint64_t sid = scene.sid;
  scenes.insert(scenes.begin() + static_cast<std::ptrdiff_t>(position), std::move(scene));
  return sid;
}

std::expected<void, DocumentError> Document::recapture_scene(std::uint64_t sid, const SceneCapture& what,
                                                             const std::optional<CameraState>& given_camera,
                                                             const std::optional<DisplayFlags>& given_display) {
  const auto at = scene_index(sid);
  if (!at) return std::unexpected(DocErrorKind::UnknownScene);
  capture_into(scenes[*at], what, given_camera, given_display);
  return {};
}

std::expected<void, DocumentError> Document::rename_scene(std::uint64_t sid, std::string name) {
  const auto at = scene_index(sid);
  if (!at) return std::unexpected(DocErrorKind::UnknownScene);
  if (auto ok = check_scene_name(name, sid); !ok) return ok;
  scenes[*at].name = std::move(name);
  return {};
}

std::expected<void, DocumentError> Document::remove_scene(std::uint64_t sid) {
  const auto at = scene_index(sid);
  if (!at) return std::unexpected(DocErrorKind::UnknownScene);
  scenes.erase(scenes.begin() + static_cast<std::ptrdiff_t>(*at));
  return {};
}

std::expected<void, DocumentError> Document::move_scene(std::uint64_t sid, std::uint64_t index) {
  const auto at = scene_index(sid);
  if (!at) return std::unexpected(DocErrorKind::UnknownScene);
  Scene moved = std::move(scenes[*at]);
  scenes.erase(scenes.begin() + static_cast<std::ptrdiff_t>(*at));
  const auto to = static_cast<std::size_t>(std::min<std::uint64_t>(index, scenes.size()));
  scenes.insert(scenes.begin() + static_cast<std::ptrdiff_t>(to), std::move(moved));
  return {};
}

std::expected<ResolvedScene, DocumentError> Document::apply_scene(std::uint64_t sid) {
  auto resolved = resolve_scene(sid);
  if (!resolved) return resolved;
  if (resolved->hidden_tags) {
    const std::set<TagPath> wanted(resolved->hidden_tags->begin(), resolved->hidden_tags->end());
    std::vector<std::pair<TagPath, bool>> changes;  // collected first: writing re-registers paths
    for (const auto& [path, hidden] : tags)
      if (hidden != wanted.contains(path)) changes.emplace_back(path, !hidden);
    for (const auto& [path, hidden] : changes) set_tag_hidden(path, hidden);
  }
  if (resolved->hidden_nodes) {
    const std::set<NodeId> wanted(resolved->hidden_nodes->begin(), resolved->hidden_nodes->end());
    for (const NodeId& n : user_hidden_nodes())
      if (!wanted.contains(n)) set_node_user_hidden(n, false);
    for (const NodeId& n : wanted) set_node_user_hidden(n, true);
  }
  if (const auto* plane = std::get_if<SectionPlane>(&resolved->section))
    section_plane = *plane;
  else if (std::holds_alternative<SectionNone>(resolved->section))
    section_plane.reset();
  return resolved;
}

}  // namespace zuv::kernel
