// The one conversion of a document error (and the kernel error it wraps) into a refusal.
#include "api/refusal.hpp"
#include "kernel/base/error.hpp"
#include "kernel/document/document_error.hpp"

namespace zuv::api {

namespace {
// The document's own curve refusal shares its code with the sketch's radius check, but what is
// too small is the facets the curve was drawn with, not its radius.
constexpr std::string_view kCurveFacetsTooShort =
    "That curve is too small to draw: its segments would be shorter than the 1 nm point tolerance. Use a larger "
    "radius or fewer segments.";
}  // namespace

Refusal Refusal::from_document_error(const kernel::DocumentError& error) {
  if (error.kind() == kernel::DocErrorKind::DegenerateCurve)
    return Refusal::api(kernel::snake_case(kernel::error_name(error)), std::string(kCurveFacetsTooShort));
  return from_error_name(kernel::error_name(error), error.message());
}

}  // namespace zuv::api
