// Flavour detection and the STL import entry point.
#include "stl_import/import.hpp"

#include <algorithm>
#include <fmt/format.h>
#include <string_view>

#include "stl_import/build.hpp"
#include "stl_import/parse.hpp"

namespace zuv::stl_import {

// Tells binary from ASCII STL, parses the bytes into one triangle soup and passes it to
// build_scene. A size that matches the declared count exactly means binary, whatever the text
// looks like. Parse failures and empty results return an StlError, while a size mismatch read as
// binary only adds a warning.
std::expected<kernel::import::ImportResult, StlError> import(std::span<const std::uint8_t> bytes,
                                                             const std::optional<std::string>& name, double scale,
                                                             const std::function<void()>& bytes_read) {
  const std::size_t n = bytes.size();
  std::optional<std::string> warning;
  parse::RawTriangles raw;
  auto read_ascii = [&]() -> std::expected<void, StlError> {
    auto r = parse::parse_ascii_or_fail(bytes);
    if (!r) return std::unexpected(r.error());
    raw = std::move(*r);
    return {};
  };
  // The triangle count ends at byte 83, so shorter input can only be tried as ASCII.
  if (n <= 83) {
    if (auto r = read_ascii(); !r) return std::unexpected(r.error());
  } else {
    // Little-endian; widened to 64 bits before shifting so that 50 * count cannot wrap.
    const std::uint64_t count = std::uint64_t{bytes[80]} | std::uint64_t{bytes[81]} << 8 |
                                std::uint64_t{bytes[82]} << 16 | std::uint64_t{bytes[83]} << 24;
    // Complete 50-byte records after the 84-byte head: 240 bytes give 156 / 50 = 3.
    const std::uint64_t fit = (n - 84) / 50;
    if (84 + 50 * count == n) {
      raw = parse::parse_binary(bytes, count);
    } else {
      const std::string_view text(reinterpret_cast<const char*>(bytes.data()), n);
      if (text.find("facet") != std::string_view::npos && parse::valid_utf8(bytes)) {
        if (auto r = read_ascii(); !r) return std::unexpected(r.error());
      } else {
        if (fit < count)
          warning = fmt::format(
              "binary STL declares {} triangle{}, but only {} complete record{} fit in the file; the file may be "
              "truncated",
              count, count == 1 ? "" : "s", fit, fit == 1 ? "" : "s");
        else
          warning =
              "file size did not exactly match the declared binary triangle count; parsed as binary anyway, "
              "ignoring trailing bytes";
        // With 10 declared and 3 fitting, only 3 are requested.
        raw = parse::parse_binary(bytes, std::min(fit, count));
      }
    }
  }
  // Not reached when parsing fails; `bytes` is not read below.
  if (bytes_read) bytes_read();
  if (raw.triangle_count() == 0) return std::unexpected(StlError::Empty);
  build::SceneAndWarnings built = build::build_scene(std::move(raw), name, scale);
  // Triangles were read, but none survived welding, healing and splitting.
  if (built.scene.roots.empty()) return std::unexpected(StlError::Empty);
  kernel::import::ImportResult out;
  out.scene = std::move(built.scene);
  if (warning) out.warnings.push_back(std::move(*warning));
  for (std::string& w : built.warnings) out.warnings.push_back(std::move(w));
  return out;
}

}  // namespace zuv::stl_import
