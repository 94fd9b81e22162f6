// Reading a script of JSON-RPC envelopes: one JSON array, or one envelope per line.
#include "zuv_cli/transport/script.hpp"

#include <fmt/format.h>

#include "zuv_cli/host/text_util.hpp"

namespace zuv::zuv_cli::run {

std::expected<std::vector<api::ReadJson>, std::string> parse_script(std::string_view text) {
  constexpr std::string_view bom = "\xEF\xBB\xBF";
  if (text.starts_with(bom)) text.remove_prefix(bom.size());

  std::vector<api::ReadJson> frames;
  if (trim_space(text).starts_with('[')) {
    auto whole = parse_json_noting_repeats(text);
    if (!whole) return std::unexpected(whole.error());
    // A leading "[" after Unicode-only white space may still have parsed as something else.
    if (!whole->value.is_array()) return std::unexpected(std::string("the script is not one JSON array"));
    auto& elements = whole->value.get_ref<nlohmann::json::array_t&>();
    frames.reserve(elements.size());
    for (std::size_t i = 0; i < elements.size(); ++i)
      frames.push_back({std::move(elements[i]), whole->repeated.of_element(i)});
    return frames;
  }

  std::size_t line_no = 0;
  while (!text.empty()) {
    ++line_no;
    const auto nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    line = trim_space(line);
    if (line.empty()) continue;
    auto value = parse_json_noting_repeats(line);
    if (!value) {
      // Each line is read on its own; report the position within the whole script.
      std::string_view err = value.error();
      if (err.starts_with("line 1, ")) err.remove_prefix(8);
      return std::unexpected(fmt::format("line {}, {}", line_no, err));
    }
    frames.push_back(std::move(*value));
  }
  return frames;
}

}  // namespace zuv::zuv_cli::run
