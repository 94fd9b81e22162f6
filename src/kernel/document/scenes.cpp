// Scenes: capturing the document's view state into a scene, the name and description rules, and
// writing a scene's hidden state and section back into the document. No scene edit records an
// undo entry.
#include <algorithm>
#include <set>
#include <utility>
#include <vector>

#include "kernel/document/document.hpp"

namespace zuv::kernel {

std::optional<std::size_t> Document::scene_index(std::uint64_t sid) const {
    auto it = std::find_if(scenes.begin(), scenes.end(), [&](const Scene& s) { return s.sid == sid; });
    if (it == scenes.end()) return std::nullopt;
    return static_cast<std::size_t>(it - scenes.begin());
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
    if (const auto* plane = std::get_if<SectionPlane>(&resolved->section)) section_plane = *plane;
    else if (std::holds_alternative<SectionNone>(resolved->section)) section_plane.reset();
    return resolved;
}

void Document::insert_scene(std::size_t position, Scene scene) {
    position = std::min(position, scenes.size());
    scenes.insert(scenes.begin() + static_cast<std::ptrdiff_t>(position), std::move(scene));
}

void Document::replace_scene(std::size_t index, Scene scene) {
    ZUV_INVARIANT(index < scenes.size(), "scene index in range");
    scenes[index] = std::move(scene);
}

void Document::rename_scene(std::size_t index, std::string name) {
    ZUV_INVARIANT(index < scenes.size(), "scene index in range");
    scenes[index].name = std::move(name);
}

void Document::remove_scene(std::size_t index) {
    ZUV_INVARIANT(index < scenes.size(), "scene index in range");
    scenes.erase(scenes.begin() + static_cast<std::ptrdiff_t>(index));
}

void Document::move_scene(std::size_t index, std::size_t to) {
    ZUV_INVARIANT(index < scenes.size(), "scene index in range");
    Scene moved = std::move(scenes[index]);
    scenes.erase(scenes.begin() + static_cast<std::ptrdiff_t>(index));
    insert_scene(to, std::move(moved));
}

}  // namespace zuv::kernel
