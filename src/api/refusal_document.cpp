// The one conversion of a document error (and the kernel error it wraps) into a refusal.
#include "api/refusal.hpp"
#include "kernel/document/doc_error.hpp"

namespace zuv::api {

Refusal Refusal::from_document_error(const kernel::DocumentError& error) {
  std::string_view name = error.code_name();
  // A kernel-operation error is looked through once more: PushPull(UnknownFace) gives UnknownFace.
  if (error.kind() == kernel::DocErrorKind::Op && error.inner()) {
    const std::string_view debug = error.inner()->debug;
    const std::string_view outer = variant_name_of(debug);
    if ((outer == "PushPull" || outer == "Sticky") && debug.size() > outer.size() + 1 && debug[outer.size()] == '(')
      name = variant_name_of(debug.substr(outer.size() + 1));
  }
  if (name.empty()) name = variant_name_of(error.debug());
  return from_error_name(name, error.message());
}

}  // namespace zuv::api
