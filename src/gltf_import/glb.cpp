// GLB container reading: header, first chunk (JSON), optional second chunk (BIN).
#include "gltf_import/glb.hpp"

#include <cstring>

namespace zuv::gltf_import::glb {
namespace {

// Splits a glTF input into a view of its JSON text and, if present, a view of its binary chunk.
// Input without the magic passes through whole as JSON. For a container, the declared total length
// first trims the bytes, then read_chunk is applied twice to what remains, each call checking the
// chunk's type and length before slicing. The views point into the caller's bytes, which must
// outlive them.
constexpr std::uint32_t kTypeJson = 0x4E4F534Au;  // "JSON"
constexpr std::uint32_t kTypeBin = 0x004E4942u;   // "BIN\0"

// The caller must ensure that four bytes exist at the offset. Each byte is widened before
// shifting, so the top one cannot shift into a sign bit.
std::uint32_t le32(std::span<const std::uint8_t> b, std::size_t at) {
  return std::uint32_t{b[at]} | std::uint32_t{b[at + 1]} << 8 | std::uint32_t{b[at + 2]} << 16 |
         std::uint32_t{b[at + 3]} << 24;
}

struct Chunk {
  std::uint32_t type;
  std::span<const std::uint8_t> data;
};

/// Reads one chunk at the start of `rest`; `name` prefixes the length-overflow message.
std::expected<Chunk, std::string> read_chunk(std::span<const std::uint8_t> rest, std::uint32_t expected_type,
                                             std::uint32_t other_type, std::string_view other_text) {
  if (rest.size() < 8) return std::unexpected(std::string("failed to fill whole buffer"));
  const std::uint32_t length = le32(rest, 0);
  const std::uint32_t type = le32(rest, 4);
  // Tested before the general mismatch so that swapped chunks get their own message.
  if (type == other_type) return std::unexpected(std::string(other_text));
  if (type != expected_type) return std::unexpected(std::string("unknown chunk type"));
  // The size is at least 8 here, so the subtraction cannot wrap; adding 8 to a 32-bit length
  // could. With 20 bytes left, a length of 12 fits and 13 fails.
  if (length > rest.size() - 8) {
    return std::unexpected(std::string(type == kTypeJson ? "JSON chunk length exceeds that of slice"
                                                         : "BIN\\0 chunk length exceeds that of slice"));
  }
  return Chunk{type, rest.subspan(8, length)};
}

}  // namespace

bool is_glb(std::span<const std::uint8_t> bytes) {
  return bytes.size() >= 4 && std::memcmp(bytes.data(), "glTF", 4) == 0;
}

std::expected<Container, std::string> read_container(std::span<const std::uint8_t> bytes) {
  if (!is_glb(bytes)) {
    return Container{std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), std::nullopt};
  }
  if (bytes.size() < 12) return std::unexpected(std::string("failed to fill whole buffer"));
  const std::uint32_t version = le32(bytes, 4);
  const std::uint32_t total = le32(bytes, 8);
  // The declared length bounds what follows; a shorter declaration cuts the chunks off there.
  std::span<const std::uint8_t> rest = bytes.subspan(12);
  if (total >= 12) {
    if (total - 12u > rest.size()) return std::unexpected(std::string("could not completely read the object"));
    // The total includes the 12 header bytes: a total of 100 keeps 88 bytes and drops the rest.
    rest = rest.first(total - 12u);
  } else {
    // A total below the header size leaves nothing, so reading the JSON chunk then fails.
    rest = {};
  }
  if (version != 2) return std::unexpected(std::string("unsupported version"));

  auto json = read_chunk(rest, kTypeJson, kTypeBin, "was not expecting BIN\\0 chunk");
  if (!json) return std::unexpected(std::move(json.error()));
  rest = rest.subspan(8 + json->data.size());
  Container out{std::string_view(reinterpret_cast<const char*>(json->data.data()), json->data.size()), std::nullopt};
  // Exactly no bytes left means no binary chunk; a remainder of 1 to 7 bytes is an error.
  if (rest.empty()) return out;

  auto bin = read_chunk(rest, kTypeBin, kTypeJson, "was not expecting JSON chunk");
  if (!bin) return std::unexpected(std::move(bin.error()));
  out.bin = bin->data;
  return out;
}

}  // namespace zuv::gltf_import::glb
