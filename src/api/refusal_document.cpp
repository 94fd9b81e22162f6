// The one conversion of a document error (and the kernel error it wraps) into a refusal.
#include "api/refusal.hpp"
#include "kernel/document/doc_error.hpp"

namespace zuv::api {

Refusal Refusal::from_document_error(const kernel::DocumentError& error) {
  return from_error_name(error.code_name(), error.message());
}

}  // namespace zuv::api
