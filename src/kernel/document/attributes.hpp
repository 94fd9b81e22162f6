// Attribute edits: which targets can carry attributes now, the system's reserved namespaces, and
// the recording edits that set a value and delete keys or namespaces.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "kernel/document/document.hpp"

namespace zuv::kernel {

/// Whether an attribute namespace belongs to the system ("zuv" or "zuv.*").
[[nodiscard]] bool is_reserved_attr_namespace(std::string_view ns);

/// Ok when the target can carry attributes now (see the error per kind).
[[nodiscard]] std::expected<void, DocumentError> attr_target_live(const Document& doc, const AttrTarget& t);
/// The attribute-set edit after the command's own checks: `InvalidAttrName`, the target's
/// liveness, `AttrValueTooDeep` / `NonFiniteAttrValue`; records `SetAttribute`.
[[nodiscard]] std::expected<DocChange, DocumentError> set_attr(Document& doc, const AttrTarget& t,
                                                               const std::string& ns, const std::string& key,
                                                               AttrValue value);
/// The attribute-delete edit: `InvalidAttrName`, liveness, `UnknownAttr`; records `DeletedAttributes`.
[[nodiscard]] std::expected<DocChange, DocumentError> delete_attr(Document& doc, const AttrTarget& t,
                                                                  const std::string& ns,
                                                                  const std::optional<std::string>& key);

}  // namespace zuv::kernel
