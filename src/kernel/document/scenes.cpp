// Scenes: capturing the document's view state into a scene, the scene list's edits with their name
// rule, and writing a scene's hidden state and section back into the document. No scene edit
// records an undo entry.
#include "kernel/document/scenes.hpp"

#include <algorithm>
#include <set>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "kernel/document/tags.hpp"
#include "kernel/document/text.hpp"
#include "kernel/document/visibility.hpp"

namespace zuv::kernel {

// The braces fill the five bools by position, so they must stay in the field order of
// SceneCapture; a swapped pair would still compile. Section is a variant, so it counts as held
// unless it is SectionNotCaptured.
SceneCapture SceneCapture::held_by(const Scene& scene) {
  return {scene.camera.has_value(), scene.hidden_nodes.has_value(), scene.hidden_tags.has_value(),
          !std::holds_alternative<SectionNotCaptured>(scene.section), scene.display.has_value()};
}

const CowList<Scene>& scene_list(const Document& doc) { return doc.stores().scenes; }

const std::optional<CameraState>& document_camera(const Document& doc) { return doc.stores().camera; }

const std::optional<SectionPlane>& document_section_plane(const Document& doc) { return doc.stores().section_plane; }

// Linear scan. Position 0 is a valid hit, so callers test the optional and not the number, and the
// position holds only until the list is next edited.
std::optional<std::size_t> scene_index(const Document& doc, std::uint64_t sid) {
  const CowList<Scene>& scenes = doc.stores().scenes;
  for (std::size_t i = 0; i < scenes.size(); ++i)
    if (scenes[i].sid == sid) return i;
  return std::nullopt;
}

// The pointer leads into the document's own list, so use it before the next scene edit and do not
// keep it.
const Scene* find_scene(const Document& doc, std::uint64_t sid) {
  const auto at = scene_index(doc, sid);
  return at ? &doc.stores().scenes[*at] : nullptr;
}

void capture_into(const Document& doc, Scene& scene, const SceneCapture& what,
                  const std::optional<CameraState>& given_camera, const std::optional<DisplayFlags>& given_display) {
  // On a scene that never had a camera, selecting the part without giving one leaves it unset, so
  // held_by still reports it as not held.
  if (what.camera && given_camera) scene.camera = *given_camera;
  if (what.hidden_nodes) {
    const auto sids = hidden_node_sids(doc);
    // With nothing hidden this stores an empty set, not an absent one. The difference matters
    // later: apply_scene unhides everything for an empty set but leaves visibility alone when the
    // part is absent.
    scene.hidden_nodes = std::set<std::uint64_t>(sids.begin(), sids.end());
  }
  if (what.hidden_tags) {
    const auto sids = hidden_tag_sids(doc);
    scene.hidden_tags = std::set<std::uint64_t>(sids.begin(), sids.end());
  }
  const std::optional<SectionPlane>& plane = doc.stores().section_plane;
  // Having no plane is itself a captured state: SectionNone makes apply_scene clear the document's
  // plane, while SectionNotCaptured would leave it as it is.
  if (what.section) scene.section = plane ? SceneSection{*plane} : SceneSection{SectionNone{}};
  if (what.display && given_display) scene.display = *given_display;
}

std::expected<void, DocumentError> check_scene_name(const Document& doc, std::string_view name,
                                                    std::optional<std::uint64_t> except) {
  if (is_blank_text(name)) return std::unexpected(DocErrorKind::EmptySceneName);
  // Names compare byte for byte, so "Front" and "front" can stand side by side.
  for (const Scene& s : doc.stores().scenes)
    if ((!except || s.sid != *except) && s.name == name) return std::unexpected(DocErrorKind::DuplicateSceneName);
  return {};
}

std::expected<void, DocumentError> set_scene_description(Document& doc, std::uint64_t sid, std::string description) {
  const auto at = scene_index(doc, sid);
  if (!at) return std::unexpected(DocErrorKind::UnknownScene);
  DocumentEdit::of(doc).scenes.mut(*at).description = std::move(description);
  return {};
}

std::expected<std::uint64_t, DocumentError> add_scene(Document& doc, std::optional<std::string> name,
                                                      std::optional<std::uint64_t> after, const SceneCapture& what,
                                                      const std::optional<CameraState>& given_camera,
                                                      const std::optional<DisplayFlags>& given_display) {
  const CowList<Scene>& scenes = doc.stores().scenes;
  if (name) {
    if (auto ok = check_scene_name(doc, *name, std::nullopt); !ok) return std::unexpected(ok.error());
  } else {
    // One pass over the names: of N = 1 … scenes + 1, at least one is free.
    std::unordered_set<std::string_view> taken;
    // The set holds views into the scenes' own names, so the list must not change while it is in
    // use; the insert comes only after this block.
    for (const Scene& s : scenes) taken.insert(s.name);
    // Takes the lowest free number, not the count plus one: with "Scene 1" and "Scene 3" present
    // the new scene becomes "Scene 2".
    for (std::size_t n = 1;; ++n) {
      std::string candidate = fmt::format("Scene {}", n);
      if (!taken.contains(candidate)) {
        name = std::move(candidate);
        break;
      }
    }
  }
  // Defaults to the end. With three scenes, an `after` at position 0 gives 1, and one at position
  // 2 gives 3, the same as appending.
  std::size_t position = scenes.size();
  if (after) {
    const auto at = scene_index(doc, *after);
    if (!at) return std::unexpected(DocErrorKind::UnknownScene);
    position = *at + 1;
  }
  Scene scene;
  // Everything that can refuse the call has run by now, so a refused add uses up no sid.
  scene.sid = doc.take_sid();
  scene.name = std::move(*name);
  capture_into(doc, scene, what, given_camera, given_display);
  const std::uint64_t sid = scene.sid;
  DocumentEdit::of(doc).scenes.insert(position, std::move(scene));
  return sid;
}

std::expected<void, DocumentError> recapture_scene(Document& doc, std::uint64_t sid, const SceneCapture& what,
                                                   const std::optional<CameraState>& given_camera,
                                                   const std::optional<DisplayFlags>& given_display) {
  const auto at = scene_index(doc, sid);
  if (!at) return std::unexpected(DocErrorKind::UnknownScene);
  capture_into(doc, DocumentEdit::of(doc).scenes.mut(*at), what, given_camera, given_display);
  return {};
}

std::expected<void, DocumentError> rename_scene(Document& doc, std::uint64_t sid, std::string name) {
  const auto at = scene_index(doc, sid);
  if (!at) return std::unexpected(DocErrorKind::UnknownScene);
  // Passing the scene's own sid lets it be renamed to the name it already has.
  if (auto ok = check_scene_name(doc, name, sid); !ok) return ok;
  DocumentEdit::of(doc).scenes.mut(*at).name = std::move(name);
  return {};
}

std::expected<void, DocumentError> remove_scene(Document& doc, std::uint64_t sid) {
  const auto at = scene_index(doc, sid);
  if (!at) return std::unexpected(DocErrorKind::UnknownScene);
  DocumentEdit::of(doc).scenes.erase(*at);
  return {};
}

std::expected<void, DocumentError> move_scene(Document& doc, std::uint64_t sid, std::uint64_t index) {
  const auto at = scene_index(doc, sid);
  if (!at) return std::unexpected(DocErrorKind::UnknownScene);
  CowList<Scene>& scenes = DocumentEdit::of(doc).scenes;
  // The target counts positions after removal: with four scenes, index 9 becomes 3, the last
  // place. The list holds at least the scene just found, so size minus one cannot wrap, and
  // clamping in 64 bits comes before the cast so that a huge index is not cut short.
  scenes.move(*at, static_cast<std::size_t>(std::min<std::uint64_t>(index, scenes.size() - 1)));
  return {};
}

std::expected<ResolvedScene, DocumentError> resolve_scene(const Document& doc, std::uint64_t sid) {
  const auto at = scene_index(doc, sid);
  if (!at) return std::unexpected(DocErrorKind::UnknownScene);
  const Scene& scene = doc.stores().scenes[*at];
  ResolvedScene out;
  // Sids that no longer lead to a live node are dropped silently, so a scene outlives the deletion
  // of what it hid. The emplace keeps "captured, but nothing left" apart from "not captured".
  if (scene.hidden_nodes) {
    out.hidden_nodes.emplace();
    for (std::uint64_t h : *scene.hidden_nodes)
      if (auto n = doc.live_node_of_sid(h)) out.hidden_nodes->push_back(*n);
  }
  if (scene.hidden_tags) {
    out.hidden_tags.emplace();
    for (std::uint64_t h : *scene.hidden_tags) {
      auto e = doc.entity_of_sid(h);
      // A sid may belong to another kind of entity, so only tag paths pass, and then only those
      // still registered in the document.
      const auto* path = e ? std::get_if<TagPath>(&*e) : nullptr;
      if (path && doc.stores().tags.contains(*path)) out.hidden_tags->push_back(*path);
    }
  }
  // The leaves need both halves, so a half the scene lacks is taken from the document's current
  // state. A scene that captured only tags is combined with the live nodes the user has hidden
  // now; with neither half captured, no leaves are computed.
  if (out.hidden_nodes || out.hidden_tags) {
    std::vector<NodeId> nodes;
    if (out.hidden_nodes) {
      nodes = *out.hidden_nodes;
    } else {
      nodes = user_hidden_nodes(doc);
      std::erase_if(nodes, [&](const NodeId& n) { return !doc.node_live(n); });
    }
    out.hidden_leaves = union_hidden_leaves(doc, nodes, out.hidden_tags ? *out.hidden_tags : hidden_tag_paths(doc));
  }
  out.camera = scene.camera;
  out.section = scene.section;
  out.display = scene.display;
  return out;
}

std::expected<ResolvedScene, DocumentError> apply_scene(Document& doc, std::uint64_t sid) {
  // Resolving comes before the first write, so an unknown sid leaves the document unchanged.
  auto resolved = resolve_scene(doc, sid);
  if (!resolved) return resolved;
  if (resolved->hidden_tags) {
    const std::set<TagPath> wanted(resolved->hidden_tags->begin(), resolved->hidden_tags->end());
    std::vector<std::pair<TagPath, bool>> changes;  // collected first: writing re-registers paths
    // Only tags whose flag differs from the scene's are collected, so the new value is simply the
    // opposite: a hidden tag the scene does not list gets false, a visible one it lists gets true.
    for (const auto& [path, hidden] : doc.stores().tags)
      if (hidden != wanted.contains(path)) changes.emplace_back(path, !hidden);
    for (const auto& [path, hidden] : changes) set_tag_hidden(doc, path, hidden);
  }
  if (resolved->hidden_nodes) {
    const std::set<NodeId> wanted(resolved->hidden_nodes->begin(), resolved->hidden_nodes->end());
    for (const NodeId& n : user_hidden_nodes(doc))
      if (!wanted.contains(n)) set_node_user_hidden(doc, n, false);
    // Runs over every wanted node, including those already hidden; together with the loop above it
    // leaves the resolved set hidden.
    for (const NodeId& n : wanted) set_node_user_hidden(doc, n, true);
  }
  std::optional<SectionPlane>& section_plane = DocumentEdit::of(doc).section_plane;
  // SectionNotCaptured matches neither branch, so the document keeps its current plane.
  if (const auto* plane = std::get_if<SectionPlane>(&resolved->section))
    section_plane = *plane;
  else if (std::holds_alternative<SectionNone>(resolved->section))
    section_plane.reset();
  return resolved;
}

}  // namespace zuv::kernel
