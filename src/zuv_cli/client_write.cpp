// Files written on the client side: live replies carry a document's bytes in base64 and
// the tool writes them itself. Shared by run, dispatch and the MCP server.
#include "zuv_cli/client_write.hpp"

#include <array>

#include <fmt/format.h>

#include "zuv_cli/atomic_file.hpp"
#include "zuv_cli/text_util.hpp"

namespace zuv::zuv_cli::run {

using json = nlohmann::json;

// Takes the destination path out of a save or export request before it is sent, then writes the
// document bytes from the reply to a path on this side. Requests come in two shapes, direct or as
// the sole command of a transaction, and the reply is searched for both. The bytes are decoded in
// full before the file is touched, so malformed text leaves an existing file as it was.
StrippedParams strip_path(json params) {
  if (params.is_object()) {
    auto it = params.find("path");
    if (it != params.end() && it->is_string()) {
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
  // Exactly one command, which matches the reply side, where only the first result is searched for
  // bytes.
  if (commands == params.end() || !commands->is_array() || commands->size() != 1)
    return {std::move(params), std::nullopt};
  json& command = (*commands)[0];
  if (!command.is_object()) return {std::move(params), std::nullopt};
  auto m = command.find("method");
  if (m == command.end() || !m->is_string() || (*m != "zuv.doc.save" && *m != "zuv.doc.export"))
    return {std::move(params), std::nullopt};
  auto inner = command.find("params");
  // Works on a copy, written back only if a path was taken; otherwise the command stays as it
  // came, even without "params".
  json inner_params = inner == command.end() ? json::object() : *inner;
  auto [stripped, path] = strip_path(std::move(inner_params));
  if (path) command["params"] = std::move(stripped);
  return {std::move(params), std::move(path)};
}

std::optional<std::vector<std::uint8_t>> decode_base64_groups(std::string_view text) {
  text = trim_space(text);
  // Unpadded or line-wrapped text that breaks the groups of four is refused; empty text passes and
  // decodes to no bytes.
  if (text.size() % 4 != 0) return std::nullopt;
  auto value = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
  };
  std::vector<std::uint8_t> out;
  out.reserve(text.size() / 4 * 3);
  for (std::size_t g = 0; g < text.size(); g += 4) {
    std::size_t pad = 0;
    while (pad < 4 && text[g + 3 - pad] == '=') ++pad;
    // A group needs at least two symbols to yield one byte, so three or four "=" are refused.
    if (pad > 2) return std::nullopt;
    std::array<int, 4> v{0, 0, 0, 0};
    for (std::size_t i = 0; i < 4 - pad; ++i) {
      v[i] = value(text[g + i]);
      if (v[i] < 0) return std::nullopt;  // includes an "=" before the group's end
    }
    // Four 6-bit values make 24 bits, with padding left as zero: "TWE=" gives 19, 22, 4, 0, so
    // 0x4D6100, and its one "=" drops the last byte, leaving 0x4D 0x61.
    const std::uint32_t bits = (static_cast<std::uint32_t>(v[0]) << 18) | (static_cast<std::uint32_t>(v[1]) << 12) |
                               (static_cast<std::uint32_t>(v[2]) << 6) | static_cast<std::uint32_t>(v[3]);
    out.push_back(static_cast<std::uint8_t>(bits >> 16));
    if (pad < 2) out.push_back(static_cast<std::uint8_t>(bits >> 8));
    if (pad < 1) out.push_back(static_cast<std::uint8_t>(bits));
  }
  return out;
}

std::expected<void, std::string> write_live_bytes(const json& reply, const std::string& path) {
  const json* text = nullptr;
  // The transaction's shape is tried first, then the direct one; a value that is not a string is
  // passed over.
  for (const char* pointer : {"/result/results/0/bytes_base64", "/result/bytes_base64"}) {
    const json::json_pointer ptr(pointer);
    if (reply.contains(ptr) && reply.at(ptr).is_string()) {
      text = &reply.at(ptr);
      break;
    }
  }
  if (text == nullptr) return std::unexpected(std::string("the host returned no document bytes to write"));
  auto bytes = decode_base64_groups(text->get_ref<const std::string&>());
  if (!bytes) return std::unexpected(std::string("the document bytes were malformed"));
  if (auto written = write_file_atomic(path, *bytes); !written) {
    // Unlike the two plain messages above, a failed write is returned as JSON text, with the path
    // and the system's reason.
    json refusal = {{"detail", {{"path", path}}},
                    {"explanation", fmt::format("{}: {}", path, written.error())},
                    {"refusal", "save_failed"}};
    return std::unexpected(compact(refusal));
  }
  return {};
}

}  // namespace zuv::zuv_cli::run
