// Names and tag paths carried inside COLLADA node and material names.
//
// Three forms, tried in order: "…ZUVMETA_<hex of a JSON object>" with {"n": name, "t": [[tag
// path], …]}; the earlier "Name_ZUVTAG_Seg_ZUVSEP_Seg" with one tag path; and a plain name.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "kernel/model/doc_refs.hpp"

namespace zuv::dae_import::meta {

/// What a name decodes to.
struct NodeMeta {
  std::vector<kernel::TagPath> tag_paths;  ///< outermost segment first
  std::optional<std::string> name;
  friend bool operator==(const NodeMeta&, const NodeMeta&) = default;
};

/// Decodes `name` through the metadata form, the earlier tag form, then as a plain name (none when empty).
[[nodiscard]] NodeMeta decode_meta(std::string_view name);

/// The metadata form alone: none when `name` holds no "ZUVMETA" followed by an even number of
/// lower-case hex digits (and nothing else) spelling a JSON object in UTF-8.
[[nodiscard]] std::optional<NodeMeta> try_decode_zuvmeta(std::string_view name);

/// Tag paths of a metadata object's "t": one per array element that holds strings (its strings in
/// order); none when "t" is absent or no array.
[[nodiscard]] std::vector<kernel::TagPath> extract_tag_paths(const nlohmann::json& object);

/// Moves `i` back over the underscores just before it.
[[nodiscard]] std::size_t scan_underscores_back(std::string_view text, std::size_t i);
/// Moves `i` forward over the underscores at it, stopping at the end.
[[nodiscard]] std::size_t scan_underscores_forward(std::string_view text, std::size_t i);

}  // namespace zuv::dae_import::meta
