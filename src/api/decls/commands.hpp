// The protocol-1 command declarations as one JSON document, assembled from the command families.
#pragma once

#include <nlohmann/json.hpp>

namespace zuv::api::decls {

/// A JSON array with one object per command, in declaration order:
/// {"name", "class", "summary", "refusals", "params", "result"}.
/// "params" and "result" are the JSON Schemas served by capabilities. Built afresh at each call.
[[nodiscard]] nlohmann::json commands();

}  // namespace zuv::api::decls
