// Construction guides: reading one, adding lines and points, removing one, clearing all. Guides
// are never removed from their store; removing flags them deleted.
#pragma once

#include <expected>

#include "kernel/document/document.hpp"

namespace zuv::kernel {

/// The guide record under that key (deleted ones included), or null when the key does not resolve.
[[nodiscard]] const GuideRecord* guide_record(const Document& doc, GuideId g);

/// Adds a line guide through `origin` along `direction` (stored unit length). `DegenerateGuide`
/// for a non-finite coordinate or a direction shorter than 1e-12. Records `AddedGuide`.
[[nodiscard]] std::expected<GuideId, DocumentError> add_guide_line(Document& doc, const Point3& origin,
                                                                   const Vec3& direction);
/// Adds a point guide. `DegenerateGuide` for a non-finite coordinate. Records `AddedGuide`.
[[nodiscard]] std::expected<GuideId, DocumentError> add_guide_point(Document& doc, const Point3& position);
/// Flags every live guide deleted; records `ClearedGuides` when there was one.
DocChange clear_guides(Document& doc);
/// Flags one live guide deleted; `UnknownGuide` otherwise. Records `RemovedGuide`.
[[nodiscard]] std::expected<DocChange, DocumentError> remove_guide(Document& doc, GuideId g);

}  // namespace zuv::kernel
