// JSON values written inline in tests. GoogleTest-free.
#pragma once
#include <nlohmann/json.hpp>
#include <string_view>

namespace zuv::fixtures {

/// The JSON value of `text` (which must parse).
inline nlohmann::json J(std::string_view text) { return nlohmann::json::parse(text); }

}  // namespace zuv::fixtures
