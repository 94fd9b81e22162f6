// The protocol-1 command declarations (data). Edit here; the registry reads nothing else.
#include "api/decls/commands.hpp"

namespace zuv::api::decls {

const std::string_view commands_json = R"zuvjson([])zuvjson";

}  // namespace zuv::api::decls
