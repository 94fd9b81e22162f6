// Base64 data URIs and buffer loading.
#include "gltf_import/buffers.hpp"

namespace zuv::gltf_import::buffers {
namespace {

int digit_value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

}  // namespace

std::optional<Bytes> decode_data_uri(std::string_view uri) {
  if (uri.size() < 5 || !uri.starts_with("data:")) return std::nullopt;
  const std::size_t comma = uri.find(',');
  if (comma == std::string_view::npos) return std::nullopt;
  if (uri.substr(5, comma - 5).find("base64") == std::string_view::npos) return std::nullopt;
  Bytes out;
  out.reserve((uri.size() - comma) / 4 * 3);
  std::uint32_t group = 0;
  int digits = 0;
  std::size_t padding = 0;
  for (const char c : uri.substr(comma + 1)) {
    int v = 0;
    if (c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' ') continue;
    if (c == '=') {
      ++padding;
    } else if ((v = digit_value(c)) < 0) {
      return std::nullopt;
    }
    group = group << 6 | static_cast<std::uint32_t>(v);
    if (++digits == 4) {
      out.push_back(static_cast<std::uint8_t>(group >> 16));
      out.push_back(static_cast<std::uint8_t>(group >> 8));
      out.push_back(static_cast<std::uint8_t>(group));
      group = 0;
      digits = 0;
    }
  }
  if (digits != 0) return std::nullopt;
  out.resize(padding >= out.size() ? 0 : out.size() - padding);
  return out;
}

std::vector<std::optional<Bytes>> load(const doc::Document& doc, std::optional<std::span<const std::uint8_t>> bin,
                                       std::vector<std::string>& missing) {
  std::vector<std::optional<Bytes>> out;
  out.reserve(doc.buffers.size());
  for (const doc::Buffer& b : doc.buffers) {
    if (!b.uri) {
      out.push_back(bin ? std::optional<Bytes>(Bytes(bin->begin(), bin->end())) : std::nullopt);
      continue;
    }
    out.push_back(decode_data_uri(*b.uri));
    if (!out.back()) missing.push_back(*b.uri);
  }
  return out;
}

}  // namespace zuv::gltf_import::buffers
