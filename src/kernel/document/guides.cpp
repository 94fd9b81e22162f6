// Construction guides: reading one, adding lines and points, removing one, clearing all. Guides
// are never removed from their store; removing flags them deleted.
#include "kernel/document/guides.hpp"

#include <algorithm>
#include <cmath>

#include "kernel/document/document.hpp"
#include "kernel/history/actions.hpp"
namespace zuv::kernel {

const GuideRecord* guide_record(const Document& doc, GuideId g) { return doc.stores().guides.get(g); }

std::expected<GuideId, DocumentError> add_guide_line(Document& doc, const Point3& origin, const Vec3& direction) {
  if (!origin.is_finite() || !direction.is_finite()) return std::unexpected(DocErrorKind::DegenerateGuide);
  // Scaled by the largest component first, so that neither a huge nor a tiny direction
  // overflows or underflows on the way to its unit vector.
  const double big = std::max({std::abs(direction.x), std::abs(direction.y), std::abs(direction.z)});
  if (!(big > 0.0)) return std::unexpected(DocErrorKind::DegenerateGuide);
  const Vec3 scaled = direction / big;
  const double scaled_len = scaled.length();
  if (!(big * scaled_len >= 1e-12)) return std::unexpected(DocErrorKind::DegenerateGuide);
  const GuideId id = doc.insert_guide_record(GuideRecord{GuideLine{origin, scaled / scaled_len}, false});
  doc.record(DocAction{action::AddedGuide{id}});
  return id;
}

std::expected<GuideId, DocumentError> add_guide_point(Document& doc, const Point3& position) {
  if (!position.is_finite()) return std::unexpected(DocErrorKind::DegenerateGuide);
  const GuideId id = doc.insert_guide_record(GuideRecord{GuidePoint{position}, false});
  doc.record(DocAction{action::AddedGuide{id}});
  return id;
}

DocChange clear_guides(Document& doc) {
  DocChange c;
  c.guides = doc.guide_ids();
  if (c.guides.empty()) return c;
  for (GuideId g : c.guides) DocumentEdit::of(doc).guides.at_mut(g).deleted = true;
  doc.record(DocAction{action::ClearedGuides{c.guides}});
  return c;
}

std::expected<DocChange, DocumentError> remove_guide(Document& doc, GuideId g) {
  GuideRecord* r = DocumentEdit::of(doc).guides.get_mut(g);
  if (r == nullptr || r->deleted) return std::unexpected(DocErrorKind::UnknownGuide);
  r->deleted = true;
  doc.record(DocAction{action::RemovedGuide{g}});
  DocChange c;
  c.guides.push_back(g);
  return c;
}

}  // namespace zuv::kernel
