// The one conversion of a document error (and the kernel error it wraps) into a refusal.
#include "api/refusal.hpp"
#include "kernel/base/error.hpp"
#include "kernel/document/document_error.hpp"

namespace zuv::api {

Refusal Refusal::from_document_error(const kernel::DocumentError& error) {
  const std::string_view name = kernel::refusal_name(error);
  // Met far from the origin: the sentence says that the distance may be what stood in the way.
  if (error.far_magnitude() > 0.0)
    if (const std::string_view far = far_catalogue_explanation(name); !far.empty())
      return Refusal::api(kernel::snake_case(name), std::string(far));
  return from_error_name(name, error.message());
}

Refusal Refusal::from_document_error(const kernel::DocumentError& error, GroupedEdit edit) {
  Refusal r = from_document_error(error);
  if (error.kind() == kernel::DocErrorKind::GroupedOperand) r.explanation = grouped_operand_explanation(edit);
  return r;
}

}  // namespace zuv::api
