// Opening .zuv files: the checked, converted content of a file and the document rebuilt from it.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "kernel/base/mapped_bytes.hpp"
#include "kernel/document/document.hpp"
#include "kernel/serialize/load_error.hpp"
#include "kernel/serialize/manifest.hpp"

namespace zuv::kernel {

/// Kinds of the stable-id and attribute lists of a `RawDocument`, in list order.
enum class RawKind : std::uint8_t { Materials, Objects, Groups, Components, Instances, Sketches, Guides, Tags };
inline constexpr std::size_t kRawKinds = 8;

/// An annotation as read, before its anchors' node references are resolved. The anchors inside
/// `annotation` carry no node; `node_a` / `node_b` hold the references (range-checked).
struct RawAnnotation {
  Annotation annotation;
  std::optional<NodeRefDto> node_a;
  std::optional<NodeRefDto> node_b;
  bool detached = false;
};

/// The content of a file, checked and converted; every list in manifest order, every reference
/// a range-checked position in the list it names.
struct RawDocument {
  std::vector<Material> materials;
  /// Per object, its geometry buffer as `decode_document_raw` of a span fetched it: a view into
  /// the file's bytes or a copy of its own. Empty once the buffers are held as below.
  std::vector<ZipEntryBytes> geometry;
  /// When the file's bytes were handed over and every buffer lies in them as it is: the bytes,
  /// and per object where its buffer starts and (`geometry_end`) ends in them.
  FileBytes geometry_file;
  std::vector<std::uint32_t> geometry_start;
  /// When the file's bytes were handed over but not every buffer lies in them: copies of the
  /// buffers, consecutive ones in one chunk (so that a chunk freed once its buffers are decoded is
  /// room the solids can take), and per object the chunk its buffer is in and where in the chunk
  /// it ends: it starts where the one before it ends, or at the chunk's start.
  std::vector<MappedBytes> geometry_chunks;
  std::vector<std::uint32_t> geometry_chunk_of, geometry_end;
  /// The geometry buffer of object `i`, as `geometry` or the chunks hold it.
  std::span<const std::uint8_t> geometry_of(std::size_t i) const {
    if (!geometry_start.empty())
      return {geometry_file.buffer.data() + geometry_start[i], geometry_end[i] - geometry_start[i]};
    if (geometry_chunk_of.empty()) return geometry[i].bytes();
    const std::uint32_t c = geometry_chunk_of[i];
    const std::uint32_t start = i > 0 && geometry_chunk_of[i - 1] == c ? geometry_end[i - 1] : 0;
    return {geometry_chunks[c].data() + start, geometry_end[i] - start};
  }
  std::vector<std::optional<std::uint32_t>> object_base_materials;
  std::vector<std::optional<std::string>> object_names, group_names, component_names, instance_names;
  std::vector<std::vector<TagPath>> object_tags, group_tags, instance_tags;
  std::vector<bool> object_hidden, group_hidden, instance_hidden;
  std::vector<std::vector<NodeRefDto>> group_members, component_members;
  std::vector<std::pair<std::uint32_t, Transform>> instances;  // (definition, pose)
  std::vector<std::optional<std::uint32_t>> group_owners, instance_owners;
  std::vector<Sketch> sketches;
  std::vector<std::optional<std::uint32_t>> sketch_owners;
  std::vector<Guide> guides;
  std::vector<RawAnnotation> annotations;
  std::vector<std::array<std::uint32_t, 2>> consumed;
  std::vector<std::pair<TagPath, bool>> tags;
  /// Per kind (`RawKind` order): empty before version 14, else one id per entity.
  std::array<std::vector<std::uint64_t>, kRawKinds> sids;
  /// Per kind (`RawKind` order): the entities that carry attributes, by position, with their
  /// dictionary (never empty), in position order.
  std::array<std::vector<std::pair<std::uint32_t, AttrNamespaces>>, kRawKinds> attrs;
  AttrNamespaces document_attrs;
  std::vector<Scene> scenes;
  std::optional<SectionPlane> section_plane;
  std::optional<CameraState> camera;
  AxesFrame axes;
  std::uint32_t format_version = 0;
};

/// Opens the container, reads and checks the manifest and converts every list, stopping at the
/// first fault in the fixed stage order. Geometry buffers are fetched, not decoded, and held as
/// views into `bytes` wherever the entries allow (`geometry`): the bytes must outlive the result.
/// Pure.
[[nodiscard]] std::expected<RawDocument, LoadError> decode_document_raw(std::span<const std::uint8_t> bytes);

/// `decode_document_raw` of bytes handed over: the geometry buffers stay where they are in them
/// (`geometry_file`) when every one lies there as it is, a stored entry whose data matches its
/// CRC; otherwise they are copied out in chunks (`geometry_chunks`), each freed once its solids
/// are decoded, and the bytes are freed on return. The same content and the same errors either way.
[[nodiscard]] std::expected<RawDocument, LoadError> decode_document_raw(FileBytes file);

/// Builds the document from a file's checked content, the second half of `load_document`:
/// decodes every geometry buffer (views into the file's bytes need them still alive; copies, and
/// the pages of a `geometry_file` that hold no buffer still to decode, are freed as they are
/// decoded) and does the rest of the rebuild. `raw` is left moved from. Pure apart from the
/// returned value.
[[nodiscard]] std::expected<Document, LoadError> rebuild_document(RawDocument& raw);

/// Builds a new document from the bytes of a .zuv file (format versions 1-16): decodes every
/// geometry buffer, derives and checks the node tree and the component graph, restores stable ids,
/// attributes, hidden state, view state and scenes. All or nothing; the result has empty undo
/// and redo stacks. Pure apart from the returned value.
[[nodiscard]] std::expected<Document, LoadError> load_document(std::span<const std::uint8_t> bytes);

}  // namespace zuv::kernel
