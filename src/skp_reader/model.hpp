// A parsed SketchUp .skp model (2013–2017 layout) and the tree of placements unfolded from it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "kernel/base/error.hpp"
#include "skp_reader/diagnostic.hpp"
#include "skp_reader/header.hpp"
#include "skp_reader/records.hpp"
#include "skp_reader/runs.hpp"

namespace zuv::tarvik::model {

/// Why a file cannot be read at all. Everything short of these is read, with diagnostics.
enum class ParseError { UnsupportedContainer, MalformedHeader };
inline constexpr kernel::ErrorText kParseErrorTexts[] = {
    {"UnsupportedContainer",
     "unsupported .skp container: not the 2013–2017 MFC CArchive layout (a post-2017 SketchUp file? re-save as "
     "SketchUp 2017 to read it here)"},
    {"MalformedHeader", "malformed .skp header"},
};
constexpr std::span<const kernel::ErrorText> error_texts(ParseError) { return kParseErrorTexts; }

using Matrix4 = std::array<std::array<double, 4>, 4>;
inline constexpr Matrix4 kIdentity{{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}}};

/// One placement unfolded: the definition's run and the placements inside it.
struct Node {
  bool found = false;
  std::size_t run = 0;
  std::vector<Node> children;
  std::optional<std::string> name;
  std::array<double, 13> transform{};
  /// Node space to model space, metres, row-major acting on column vectors.
  Matrix4 world = kIdentity;
  /// Effective material key: the placement's own, else the parent's.
  std::uint16_t material = 0;
  std::uint16_t layer = 0;
  bool flag2 = false;
  bool is_group = false;
};

/// How many nodes unfolding may still create. One budget serves all placements of one import,
/// so that definitions placed inside each other cannot ask for an exponential tree.
struct NodeBudget {
  /// The ingestion limit of an import.
  static constexpr std::size_t kDefault = 1'000'000;
  std::size_t limit = kDefault;
  std::size_t used = 0;
  /// Set when a node was left out for want of budget.
  bool exhausted = false;

  /// `NodeLimit` when nodes were left out.
  std::optional<Diagnostic> diagnostic() const {
    if (!exhausted) return std::nullopt;
    return diag::NodeLimit{limit};
  }
};

/// Material keys, layer keys and definition references as (key, position) tables.
struct Model {
  header::Header header;
  std::vector<Definition> definitions;
  std::vector<Instance> instances;
  /// One run per definition and the top level last (structured walk), or the scan's runs.
  std::vector<GeometryRun> runs;
  std::vector<Material> materials;
  std::vector<Layer> layers;
  std::vector<std::string> scenes;
  std::vector<Guide> guides;
  std::vector<Attribute> attributes;
  std::vector<Image> images;
  /// (archive index, position in `definitions`), ascending by index then position.
  std::vector<std::pair<std::uint32_t, std::size_t>> def_by_ref;
  std::vector<std::pair<std::uint16_t, std::size_t>> layer_keys;
  std::vector<std::pair<std::uint16_t, std::size_t>> material_keys;
  std::vector<Diagnostic> diagnostics;

  /// Reads a .skp file: the structured walk, or, when any step of it fails, the fallback parse
  /// (recorded as a `ContinuousFallback` diagnostic). Fails only for a foreign layout or header.
  [[nodiscard]] static std::expected<Model, ParseError> parse(std::span<const std::uint8_t> data);
  /// Builds the model from the geometry scan and byte patterns alone. Never fails.
  static Model parse_legacy(std::span<const std::uint8_t> data, header::Header header);

  /// Unfolds one placement of the definition with archive index `definition`, and everything
  /// placed inside it down to depth 64. Nodes beyond the budget are left out (marked in it).
  /// Builds its lookups on every call: to unfold many placements, hold one `Unfolder`.
  Node node_for(std::uint32_t definition, const std::array<double, 13>& transform, const Matrix4& parent_world,
                std::uint16_t inherited_material, bool flag2, std::uint16_t layer, bool is_group, std::uint32_t depth,
                NodeBudget& budget) const;
};

/// Unfolds placements of one model, with the lookups (run and name of each definition) built
/// once for all of them and one node budget shared by all of them.
class Unfolder {
 public:
  Unfolder(const Model& model, NodeBudget& budget);
  /// As `Model::node_for`.
  Node node(std::uint32_t definition, const std::array<double, 13>& transform, const Matrix4& parent_world,
            std::uint16_t inherited_material, bool flag2, std::uint16_t layer, bool is_group, std::uint32_t depth);

 private:
  const Model& model_;
  NodeBudget& budget_;
  std::unordered_map<std::uint32_t, std::size_t> run_of_;  // first run of each definition
  std::unordered_map<std::uint32_t, std::size_t> def_of_;  // position in `definitions`
};

/// Gives the textured material `target` a copy of the image bytes of the textured material
/// `source`; nothing happens when either is out of range, they are equal, or either lacks what
/// the copy needs.
void adopt_shared_bytes(std::vector<Material>& materials, std::size_t target, std::size_t source);

/// Empty for 0, else one `UnresolvedSharedTexture` with the count.
std::vector<Diagnostic> unresolved_shared_texture_diags(std::size_t count);

/// Metres from inches, rounded to 5 decimals.
double inches_to_metres_5(double inches);

}  // namespace zuv::tarvik::model
