// The protocol-1 command declarations as one JSON document, compiled into the library.
#pragma once

#include <string_view>

namespace zuv::api::decls {

/// A JSON array with one object per command, in declaration order:
/// {"name", "class", "summary", "refusals", "params", "result"}.
/// "params" and "result" are the JSON Schemas served by capabilities.
extern const std::string_view commands_json;

}  // namespace zuv::api::decls
