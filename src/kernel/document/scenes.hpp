// Scenes: the scene list with its name rule, capturing the document's view state into a scene, and
// writing a scene's hidden state and section back into the document. No scene edit records an
// undo entry.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kernel/document/document.hpp"

namespace zuv::kernel {

/// Which parts of the view state a scene capture takes: camera, hidden nodes, hidden tags,
/// section, display (all by default).
struct SceneCapture {
  bool camera = true;
  bool hidden_nodes = true;
  bool hidden_tags = true;
  bool section = true;
  bool display = true;

  /// The parts a scene holds now: camera present, hidden nodes and tags captured, section
  /// captured (with or without a plane), display present.
  [[nodiscard]] static SceneCapture held_by(const Scene& scene);
};

/// The document's scenes in list order.
[[nodiscard]] const CowList<Scene>& scene_list(const Document& doc);
/// The camera saved with the document, if any.
[[nodiscard]] const std::optional<CameraState>& document_camera(const Document& doc);
/// The document's section plane, if any.
[[nodiscard]] const std::optional<SectionPlane>& document_section_plane(const Document& doc);

/// The position of the first scene with that sid in the scene list.
[[nodiscard]] std::optional<std::size_t> scene_index(const Document& doc, std::uint64_t sid);
/// The first scene with that sid, or null.
[[nodiscard]] const Scene* find_scene(const Document& doc, std::uint64_t sid);
/// Captures the parts `what` selects into `scene`: the given camera and display (a part with
/// nothing given keeps its value), the live user-hidden nodes' and hidden tags' sids, the
/// section plane (or captured with none). Parts not selected keep their values.
void capture_into(const Document& doc, Scene& scene, const SceneCapture& what,
                  const std::optional<CameraState>& given_camera, const std::optional<DisplayFlags>& given_display);
/// `EmptySceneName` for a name blank after trimming white space; `DuplicateSceneName` when
/// another scene (not the one with sid `except`) has exactly this name.
[[nodiscard]] std::expected<void, DocumentError> check_scene_name(const Document& doc, std::string_view name,
                                                                  std::optional<std::uint64_t> except);
/// Replaces the description of the first scene with that sid; `UnknownScene` when none has it.
[[nodiscard]] std::expected<void, DocumentError> set_scene_description(Document& doc, std::uint64_t sid,
                                                                       std::string description);
/// Adds a scene and answers its sid. Checked first, touching nothing: the name rule for a given
/// name (otherwise the first free "Scene N", N from 1), then `after` must name a scene. Only then
/// is a sid taken; the scene captures `what` and goes directly after `after`, or last.
[[nodiscard]] std::expected<std::uint64_t, DocumentError> add_scene(Document& doc, std::optional<std::string> name,
                                                                    std::optional<std::uint64_t> after,
                                                                    const SceneCapture& what,
                                                                    const std::optional<CameraState>& given_camera,
                                                                    const std::optional<DisplayFlags>& given_display);
/// Captures `what` again into the scene with that sid (`UnknownScene` when none), which keeps its
/// name, description, sid and place.
[[nodiscard]] std::expected<void, DocumentError> recapture_scene(Document& doc, std::uint64_t sid,
                                                                 const SceneCapture& what,
                                                                 const std::optional<CameraState>& given_camera,
                                                                 const std::optional<DisplayFlags>& given_display);
/// `UnknownScene`, then the name rule with this scene excluded; the name is stored untrimmed.
[[nodiscard]] std::expected<void, DocumentError> rename_scene(Document& doc, std::uint64_t sid, std::string name);
/// Takes the scene out of the list (`UnknownScene` when none); the others keep their order.
[[nodiscard]] std::expected<void, DocumentError> remove_scene(Document& doc, std::uint64_t sid);
/// Takes the scene out and puts it back at min(`index`, scenes left) (`UnknownScene` when none).
[[nodiscard]] std::expected<void, DocumentError> move_scene(Document& doc, std::uint64_t sid, std::uint64_t index);
/// The first scene with that sid, resolved against the current document; `UnknownScene` when
/// no scene has it.
[[nodiscard]] std::expected<ResolvedScene, DocumentError> resolve_scene(const Document& doc, std::uint64_t sid);
/// Resolves the scene and writes what it captured into the document: the hidden flag of every
/// registered tag, the user-hidden nodes (exactly the resolved ones), the section plane.
/// `UnknownScene` when no scene has the sid. Camera and display are not written.
[[nodiscard]] std::expected<ResolvedScene, DocumentError> apply_scene(Document& doc, std::uint64_t sid);

}  // namespace zuv::kernel
