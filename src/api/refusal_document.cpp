// The one conversion of a document error (and the kernel error it wraps) into a refusal.
#include "api/refusal.hpp"
#include "kernel/base/error.hpp"
#include "kernel/document/document_error.hpp"

namespace zuv::api {

Refusal Refusal::from_document_error(const kernel::DocumentError& error) {
  return from_error_name(kernel::refusal_name(error), error.message());
}

}  // namespace zuv::api
