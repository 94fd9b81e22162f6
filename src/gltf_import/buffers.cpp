// Base64 data URIs and buffer loading.
#include "gltf_import/buffers.hpp"

#include "kernel/base/base64.hpp"

namespace zuv::gltf_import::buffers {

// Turns a document's buffers into byte views that accessors can be read from. load pushes one view
// per buffer, present or absent, so buffer indices keep matching the list. Buffers with a URI go
// through decode_data_uri, and the decoded bytes stay in the result next to the views that point
// into them.
std::optional<Bytes> decode_data_uri(std::string_view uri) {
  if (uri.size() < 5 || !uri.starts_with("data:")) return std::nullopt;
  const std::size_t comma = uri.find(',');
  if (comma == std::string_view::npos) return std::nullopt;
  if (uri.substr(5, comma - 5).find("base64") == std::string_view::npos) return std::nullopt;
  auto bytes = kernel::base64_decode(uri.substr(comma + 1), kernel::Base64Rule::Lenient);
  if (!bytes) return std::nullopt;
  return std::move(*bytes);
}

Loaded load(const doc::Document& doc, std::optional<std::span<const std::uint8_t>> bin,
            std::vector<std::string>& missing) {
  Loaded out;
  out.views.reserve(doc.buffers.size());
  for (const doc::Buffer& b : doc.buffers) {
    if (!b.uri) {
      out.views.push_back(bin);
      continue;
    }
    auto decoded = decode_data_uri(*b.uri);
    if (!decoded) {
      out.views.push_back(std::nullopt);
      missing.push_back(*b.uri);
      continue;
    }
    // Moving a payload into the list keeps its bytes where they are, so earlier views hold.
    out.decoded.push_back(std::move(*decoded));
    // Taken from the stored vector, since the local one has been moved from.
    out.views.push_back(std::span<const std::uint8_t>(out.decoded.back()));
  }
  return out;
}

}  // namespace zuv::gltf_import::buffers
