// The one conversion of a document error (and the kernel error it wraps) into a refusal.
#include "api/refusal.hpp"
#include "kernel/base/error.hpp"
#include "kernel/document/document_error.hpp"

namespace zuv::api {

Refusal Refusal::from_document_error(const kernel::DocumentError& error) {
  return from_error_name(kernel::refusal_name(error), error.message());
}

Refusal Refusal::from_document_error(const kernel::DocumentError& error, GroupedEdit edit) {
  Refusal r = from_document_error(error);
  if (error.kind() == kernel::DocErrorKind::GroupedOperand) r.explanation = grouped_operand_explanation(edit);
  return r;
}

}  // namespace zuv::api
