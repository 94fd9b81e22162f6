// The session gate of replacement edits.
#include "kernel/document/doc_replace.hpp"

namespace zuv::kernel::replace {

std::expected<void, DocumentError> outside_sessions(const Document& doc) {
  if (!doc.stores().sessions.empty()) return std::unexpected(DocErrorKind::ExplodeSessionScope);
  return {};
}

}  // namespace zuv::kernel::replace
