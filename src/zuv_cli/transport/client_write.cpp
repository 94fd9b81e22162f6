// Files written on the client side: live replies carry a document's bytes in base64 and
// the tool writes them itself. Shared by run, dispatch and the MCP server.
#include "zuv_cli/transport/client_write.hpp"

#include <fmt/format.h>

#include "kernel/base/base64.hpp"
#include "zuv_cli/host/atomic_file.hpp"
#include "zuv_cli/host/text_util.hpp"

namespace zuv::zuv_cli::run {

using json = nlohmann::json;

StrippedParams strip_path(json params) {
  if (params.is_object()) {
    auto it = params.find("path");
    if (it != params.end() && it->is_string()) {
      // The path is copied out first, because erasing the member destroys the string the iterator
      // refers to.
      std::string path = it->get<std::string>();
      params.erase(it);
      return {std::move(params), std::move(path)};
    }
  }
  return {std::move(params), std::nullopt};
}

StrippedParams take_client_write_path(std::string_view method, json params) {
  if (method == "zuv.doc.save" || method == "zuv.doc.export") return strip_path(std::move(params));
  if (method != "zuv.doc.transact" || !params.is_object()) return {std::move(params), std::nullopt};
  auto commands = params.find("commands");
  // Only a transaction of exactly one command is rewritten, as write_live_bytes looks for the
  // bytes of a transaction in the first result alone. Any other goes on with its paths in place.
  if (commands == params.end() || !commands->is_array() || commands->size() != 1)
    return {std::move(params), std::nullopt};
  json& command = (*commands)[0];
  if (!command.is_object()) return {std::move(params), std::nullopt};
  auto m = command.find("method");
  if (m == command.end() || !m->is_string() || (*m != "zuv.doc.save" && *m != "zuv.doc.export"))
    return {std::move(params), std::nullopt};
  auto inner = command.find("params");
  // Works on a copy, with an empty object standing in for absent params. No path is found in that
  // object, so the command is sent on without a "params" member, as it came.
  json inner_params = inner == command.end() ? json::object() : *inner;
  auto [stripped, path] = strip_path(std::move(inner_params));
  // The command is a reference into params, so this change must be made before params is moved
  // into the returned pair.
  if (path) command["params"] = std::move(stripped);
  return {std::move(params), std::move(path)};
}

std::optional<std::vector<std::uint8_t>> decode_base64_groups(std::string_view text) {
  auto bytes = kernel::base64_decode(trim_space(text), kernel::Base64Rule::Groups);
  if (!bytes) return std::nullopt;
  return std::move(*bytes);
}

std::expected<void, std::string> write_live_bytes(const json& reply, const std::string& path) {
  const json* text = nullptr;
  // The transaction form is tried first, then the single-command form. A member that exists but is
  // not a string is passed over, so the second place is still tried.
  for (const char* pointer : {"/result/results/0/bytes_base64", "/result/bytes_base64"}) {
    const json::json_pointer ptr(pointer);
    if (reply.contains(ptr) && reply.at(ptr).is_string()) {
      // Points into the reply without copying the text, which may be as large as the document.
      text = &reply.at(ptr);
      break;
    }
  }
  if (text == nullptr) return std::unexpected(std::string("the host returned no document bytes to write"));
  auto bytes = decode_base64_groups(text->get_ref<const std::string&>());
  if (!bytes) return std::unexpected(std::string("the document bytes were malformed"));
  // Reached only once all the bytes are decoded, so a malformed reply leaves a file already at the
  // path untouched.
  if (auto written = write_file_atomic(path, *bytes); !written) {
    json refusal = {{"detail", {{"path", path}}},
                    {"explanation", fmt::format("{}: {}", path, written.error())},
                    {"refusal", "save_failed"}};
    return std::unexpected(compact(refusal));
  }
  return {};
}

}  // namespace zuv::zuv_cli::run
