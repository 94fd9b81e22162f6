// Text helpers of the front end: UTF-8 checks, white-space trimming, JSON reading with a
// depth bound, compact JSON writing and the edit distance behind command suggestions.
#include "zuv_cli/host/text_util.hpp"

#include <algorithm>
#include <cstdint>
#include <vector>

#include <fmt/format.h>

#include "api/json_text.hpp"

namespace zuv::zuv_cli {
namespace {

/// Decodes one UTF-8 sequence at `pos`; nothing when it is not a valid sequence.
std::optional<std::pair<char32_t, std::size_t>> decode_at(std::string_view s, std::size_t pos) {
  const auto b0 = static_cast<unsigned char>(s[pos]);
  if (b0 < 0x80) return std::pair{char32_t{b0}, std::size_t{1}};
  std::size_t len = 0;
  char32_t cp = 0;
  char32_t min = 0;
  if ((b0 & 0xE0) == 0xC0) {
    len = 2, cp = b0 & 0x1F, min = 0x80;
  } else if ((b0 & 0xF0) == 0xE0) {
    len = 3, cp = b0 & 0x0F, min = 0x800;
  } else if ((b0 & 0xF8) == 0xF0) {
    len = 4, cp = b0 & 0x07, min = 0x10000;
  } else {
    return std::nullopt;
  }
  if (pos + len > s.size()) return std::nullopt;
  for (std::size_t i = 1; i < len; ++i) {
    const auto b = static_cast<unsigned char>(s[pos + i]);
    if ((b & 0xC0) != 0x80) return std::nullopt;
    cp = (cp << 6) | (b & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return std::nullopt;
  return std::pair{cp, len};
}

bool is_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

std::vector<char32_t> code_points(std::string_view s) {
  std::vector<char32_t> out;
  for (std::size_t pos = 0; pos < s.size();) {
    if (auto d = decode_at(s, pos)) {
      out.push_back(d->first);
      pos += d->second;
    } else {
      out.push_back(0xDC00 + static_cast<unsigned char>(s[pos]));  // stray byte
      ++pos;
    }
  }
  return out;
}

using json = nlohmann::json;

/// The text with every byte that does not belong to a valid UTF-8 sequence left out.
std::string whole_characters(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t pos = 0; pos < text.size();) {
    if (auto d = decode_at(text, pos)) {
      out.append(text.substr(pos, d->second));
      pos += d->second;
    } else {
      ++pos;
    }
  }
  return out;
}

/// DOM builder that refuses nesting deeper than `max_json_depth`, notes the keys objects repeat
/// beside the value (so that params records can refuse the repetition) and keeps the reader's
/// error text instead of throwing.
class BoundedSax {
 public:
  explicit BoundedSax(api::ReadJson& out) : dom_(out) {}

  bool null() { return dom_.null(); }
  bool boolean(bool v) { return dom_.boolean(v); }
  bool number_integer(json::number_integer_t v) { return dom_.number_integer(v); }
  bool number_unsigned(json::number_unsigned_t v) { return dom_.number_unsigned(v); }
  bool number_float(json::number_float_t v, const json::string_t& s) { return dom_.number_float(v, s); }
  bool string(json::string_t& v) { return dom_.string(v); }
  bool binary(json::binary_t& v) { return dom_.binary(v); }
  bool start_object(std::size_t n) { return deeper() && dom_.start_object(n); }
  bool key(json::string_t& k) { return dom_.key(k); }
  bool end_object() {
    --depth_;
    return dom_.end_object();
  }
  bool start_array(std::size_t n) { return deeper() && dom_.start_array(n); }
  bool end_array() {
    --depth_;
    return dom_.end_array();
  }
  bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception& ex) {
    std::string_view what = ex.what();
    // "[json.exception.parse_error.101] parse error at line 1, column 2: ..." -> "line 1, ..."
    if (auto close = what.find("] "); what.starts_with("[json.exception.") && close != what.npos)
      what.remove_prefix(close + 2);
    if (what.starts_with("parse error at "))
      what.remove_prefix(15);
    else if (what.starts_with("parse error: "))
      what.remove_prefix(13);
    // The reader quotes the bytes it last read, which may end inside a character.
    error_ = whole_characters(what);
    error_position_ = position;
    return false;
  }

  std::string error() const { return error_; }
  /// Bytes read when the reader failed (the failing one included); 0 for the depth bound.
  std::size_t error_position() const { return error_position_; }

 private:
  bool deeper() {
    if (++depth_ > max_json_depth) {
      error_ = fmt::format("nesting deeper than {} levels", max_json_depth);
      return false;
    }
    return true;
  }

  api::JsonBuilder dom_;
  std::size_t depth_ = 0;
  std::string error_;
  std::size_t error_position_ = 0;
};

/// "line {}, column {}" of the byte at `pos`, counted as the JSON reader counts.
std::string place_of(std::string_view text, std::size_t pos) {
  const std::string_view before = text.substr(0, pos);
  const std::size_t line = 1 + static_cast<std::size_t>(std::count(before.begin(), before.end(), '\n'));
  const std::size_t nl = before.rfind('\n');
  const std::size_t column = pos - (nl == std::string_view::npos ? 0 : nl + 1) + 1;
  return fmt::format("line {}, column {}", line, column);
}

}  // namespace

std::optional<std::string> utf8_error(std::string_view bytes) {
  for (std::size_t pos = 0; pos < bytes.size();) {
    if (static_cast<unsigned char>(bytes[pos]) < 0x80) {
      ++pos;
      continue;
    }
    auto d = decode_at(bytes, pos);
    if (!d) return fmt::format("invalid UTF-8 sequence at byte {}", pos);
    pos += d->second;
  }
  return std::nullopt;
}

std::string_view trim_space(std::string_view text) {
  // Leading: decode forward.
  std::size_t begin = 0;
  while (begin < text.size()) {
    auto d = decode_at(text, begin);
    if (!d || !is_space(d->first)) break;
    begin += d->second;
  }
  // Trailing: step back over continuation bytes to each character start.
  std::size_t end = text.size();
  while (end > begin) {
    std::size_t start = end - 1;
    while (start > begin && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
    auto d = decode_at(text, start);
    if (!d || start + d->second != end || !is_space(d->first)) break;
    end = start;
  }
  return text.substr(begin, end - begin);
}

std::expected<json, std::string> parse_json(std::string_view text) {
  auto read = parse_json_noting_repeats(text);
  if (!read) return std::unexpected(std::move(read.error()));
  return std::move(read->value);
}

std::expected<api::ReadJson, std::string> parse_json_noting_repeats(std::string_view text) {
  api::ReadJson root;
  BoundedSax sax(root);
  const bool ok = json::sax_parse(text, &sax, json::input_format_t::json, true);
  // The reader takes a NUL byte for the end of the text and would drop whatever follows it, so
  // a NUL is a fault of its own unless the reader failed on an earlier byte.
  const std::size_t nul = text.find('\0');
  if (nul != std::string_view::npos && (ok || sax.error_position() > nul))
    return std::unexpected(
        fmt::format("{}: a NUL byte cannot appear in JSON text (inside a string, write \\u0000)", place_of(text, nul)));
  if (!ok) {
    std::string err = sax.error();
    if (err.empty()) err = "invalid JSON";
    return std::unexpected(std::move(err));
  }
  return root;
}

void compact_into(std::string& out, const json& value) { api::JsonText(out).value(value); }

bool compact_into(std::string& out, const json& value, std::size_t piece,
                  const std::function<bool(std::string&)>& drain) {
  return api::JsonText(out).value(value, piece, drain);
}

std::string compact(const json& value) {
  std::string out;
  compact_into(out, value);
  return out;
}

std::size_t edit_distance(std::string_view a, std::string_view b) {
  const auto x = code_points(a);
  const auto y = code_points(b);
  std::vector<std::size_t> prev(y.size() + 1), cur(y.size() + 1);
  for (std::size_t j = 0; j <= y.size(); ++j) prev[j] = j;
  for (std::size_t i = 1; i <= x.size(); ++i) {
    cur[0] = i;
    for (std::size_t j = 1; j <= y.size(); ++j) {
      const std::size_t sub = prev[j - 1] + (x[i - 1] == y[j - 1] ? 0 : 1);
      cur[j] = std::min({prev[j] + 1, cur[j - 1] + 1, sub});
    }
    std::swap(prev, cur);
  }
  return prev[y.size()];
}

}  // namespace zuv::zuv_cli
