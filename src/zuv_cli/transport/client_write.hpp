// Files written on the client side: live replies carry a document's bytes in base64 and
// the tool writes them itself. Shared by run, dispatch and the MCP server.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace zuv::zuv_cli::run {

/// Params with their "path" member taken out, and that path.
using StrippedParams = std::pair<nlohmann::json, std::optional<std::string>>;

/// When `params` is an object whose "path" is a string: the object without it and the path.
/// Otherwise the params unchanged and no path (a non-text "path" stays).
[[nodiscard]] StrippedParams strip_path(nlohmann::json params);

/// The path a save or export (alone, or as the one command of a transaction) asks for, taken
/// out of the params so that the host returns the bytes instead of writing them.
[[nodiscard]] StrippedParams take_client_write_path(std::string_view method, nlohmann::json params);

/// Decodes standard base64 after trimming white space: length a multiple of 4, each group
/// with at most two "=" and only at its end; a padded group may be followed by more groups.
[[nodiscard]] std::optional<std::vector<std::uint8_t>> decode_base64_groups(std::string_view text);

/// Finds the bytes at "/result/results/0/bytes_base64" or "/result/bytes_base64" of the reply,
/// decodes them and writes them as the whole file (atomically). Error texts: "the host
/// returned no document bytes to write", "the document bytes were malformed", or the compact
/// save_failed refusal object for a write failure.
[[nodiscard]] std::expected<void, std::string> write_live_bytes(const nlohmann::json& reply, const std::string& path);

}  // namespace zuv::zuv_cli::run
