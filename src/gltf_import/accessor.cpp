// Accessor reading: bounds-checked views into the buffer list, little-endian components.
#include "gltf_import/accessor.hpp"

#include <algorithm>
#include <bit>
#include <cstring>
#include <span>

namespace zuv::gltf_import::accessor {
namespace {

using Bytes = std::span<const std::uint8_t>;

// Decodes accessors into flat arrays of doubles, then narrows those to the types callers ask for.
// The typed readers check shape and component type and hand over to read, which resolves the
// buffer view through view_bytes, has read_elements check the range and decode, and finally writes
// sparse substitutes over the base elements. Doubles work as the common form because they hold
// 32-bit integers and floats exactly. A failure at any step yields nothing instead of a partial
// result.
constexpr std::uint64_t kMaxUnbackedElements = std::uint64_t{1} << 22;

/// The bytes of buffer view `v` from `offset` on, or nothing when anything is absent or out of range.
std::optional<Bytes> view_bytes(const doc::Document& d, const BufferList& buffers, doc::Index v) {
  if (v >= d.buffer_views.size()) return std::nullopt;
  const doc::BufferView& view = d.buffer_views[v];
  if (!view.buffer || *view.buffer >= buffers.size() || !view.byte_length) return std::nullopt;
  const auto& buffer = buffers[*view.buffer];
  if (!buffer) return std::nullopt;
  const std::uint64_t size = buffer->size();
  // The offset is compared first so that the subtraction cannot wrap. In a 100-byte buffer with
  // offset 40, lengths up to 60 pass.
  if (view.byte_offset > size || *view.byte_length > size - view.byte_offset) return std::nullopt;
  return Bytes(buffer->data() + view.byte_offset, *view.byte_length);
}

// Builds the value byte by byte, so neither the host's byte order nor the alignment of p matters.
// The caller must already have checked that the bytes are in range.
double component(const std::uint8_t* p, std::uint32_t type, bool normalize) {
  std::uint32_t bits = 0;
  switch (type) {
    case 5120: {
      const auto v = static_cast<std::int8_t>(p[0]);
      // Signed types reach one step further below zero than above: -128 / 127.0 is about -1.008,
      // hence the clamp to -1.
      return normalize ? std::max(v / 127.0, -1.0) : v;
    }
    case 5121: return normalize ? p[0] / 255.0 : p[0];
    case 5122: {
      const auto v = static_cast<std::int16_t>(std::uint16_t(p[0] | p[1] << 8));
      return normalize ? std::max(v / 32767.0, -1.0) : v;
    }
    case 5123: {
      const std::uint16_t v = std::uint16_t(p[0] | p[1] << 8);
      return normalize ? v / 65535.0 : v;
    }
    case 5125:
      bits = std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 | std::uint32_t{p[3]} << 24;
      return normalize ? bits / 4294967295.0 : bits;
    default:
      bits = std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 | std::uint32_t{p[3]} << 24;
      // The four bytes are reinterpreted as a float and widened exactly; normalize has no effect
      // here.
      return std::bit_cast<float>(bits);
  }
}

/// Reads `count` elements of `n` components of `type` from `bytes` at `offset` with `stride`,
/// appending them to `out`; false when out of range.
bool read_elements(Bytes bytes, std::uint64_t offset, std::uint64_t stride, std::uint64_t count, std::uint32_t n,
                   std::uint32_t type, bool normalize, std::vector<double>& out) {
  const std::uint32_t size = doc::component_size(type);
  const std::uint64_t element = std::uint64_t{size} * n;
  // Must come before the range check, where count - 1 would wrap around for 0.
  if (count == 0) return true;
  if (offset > bytes.size()) return false;
  // The last element ends at offset + (count - 1) * stride + element; check without overflow.
  const std::uint64_t room = bytes.size() - offset;
  // Dividing instead of multiplying keeps a huge count from overflowing. With 36 bytes of room and
  // element and stride both 12, the quotient is 2, so count 3 passes and 4 fails. The stride must
  // not be 0.
  if (element > room || (count - 1) > (room - element) / stride) return false;
  out.reserve(out.size() + count * n);
  for (std::uint64_t i = 0; i < count; ++i) {
    const std::uint8_t* p = bytes.data() + offset + i * stride;
    for (std::uint32_t c = 0; c < n; ++c) out.push_back(component(p + std::uint64_t{c} * size, type, normalize));
  }
  return true;
}

}  // namespace

std::optional<std::vector<double>> read(const doc::Document& d, const BufferList& buffers, doc::Index index,
                                        bool normalize) {
  if (index >= d.accessors.size()) return std::nullopt;
  const doc::Accessor& a = d.accessors[index];
  const std::uint32_t n = doc::component_count(a.type);
  const std::uint32_t size = doc::component_size(a.component_type);
  if (n == 0 || size == 0 || !a.count) return std::nullopt;
  const std::uint64_t count = *a.count;
  const std::uint64_t element = std::uint64_t{size} * n;
  // Integers are scaled whenever the caller asks, whatever the accessor's own normalized flag
  // says; for floats component ignores the setting.
  const bool norm = normalize && (a.normalized || a.component_type != 5126);

  std::vector<double> out;
  if (a.buffer_view) {
    const auto bytes = view_bytes(d, buffers, *a.buffer_view);
    if (!bytes) return std::nullopt;
    const auto& stride_field = d.buffer_views[*a.buffer_view].byte_stride;
    // An absent or zero stride means tightly packed elements, and it also keeps the divisor in
    // read_elements above 0.
    const std::uint64_t stride = stride_field && *stride_field != 0 ? *stride_field : element;
    if (!read_elements(*bytes, a.byte_offset, stride, count, n, a.component_type, norm, out)) return std::nullopt;
  } else {
    // Without a view the elements are zeros that no byte of the file backs: cap them so a tiny
    // file cannot ask for gigabytes.
    if (count > kMaxUnbackedElements) return std::nullopt;
    // At the cap of 4194304 elements, three components each make 12582912 doubles, about 100 MB.
    out.assign(count * n, 0.0);
  }
  if (!a.sparse || a.sparse->count == 0) return out;

  const doc::Sparse& s = *a.sparse;
  if (!s.indices.buffer_view || !s.values.buffer_view) return std::nullopt;
  const auto ibytes = view_bytes(d, buffers, *s.indices.buffer_view);
  const auto vbytes = view_bytes(d, buffers, *s.values.buffer_view);
  if (!ibytes || !vbytes || doc::component_size(s.indices.component_type) == 0) return std::nullopt;
  std::vector<double> where, values;
  const std::uint32_t isize = doc::component_size(s.indices.component_type);
  // Indices are read unscaled because they are element numbers. The values take the same norm as
  // the base elements, so both end up on one scale.
  if (!read_elements(*ibytes, s.indices.byte_offset, isize, s.count, 1, s.indices.component_type, false, where) ||
      !read_elements(*vbytes, s.values.byte_offset, element, s.count, n, a.component_type, norm, values)) {
    return std::nullopt;
  }
  for (std::uint64_t k = 0; k < s.count; ++k) {
    const auto at = static_cast<std::uint64_t>(where[k]);
    if (at >= count) return std::nullopt;
    // The check above keeps this copy inside out. With n = 3 and an index of 5, doubles 15 to 17
    // are overwritten; for a repeated index the later entry wins.
    std::memcpy(out.data() + at * n, values.data() + k * n, n * sizeof(double));
  }
  return out;
}

std::optional<std::vector<std::array<float, 3>>> read_positions(const doc::Document& d, const BufferList& buffers,
                                                                doc::Index index) {
  if (index >= d.accessors.size()) return std::nullopt;
  const doc::Accessor& a = d.accessors[index];
  // Checked before reading because read accepts other shapes too, and the regrouping below relies
  // on three values per element.
  if (a.type != "VEC3" || a.component_type != 5126) return std::nullopt;
  const auto values = read(d, buffers, index, false);
  if (!values) return std::nullopt;
  std::vector<std::array<float, 3>> out(values->size() / 3);
  for (std::size_t i = 0; i < out.size(); ++i) {
    for (std::size_t c = 0; c < 3; ++c) out[i][c] = static_cast<float>((*values)[i * 3 + c]);
  }
  return out;
}

std::optional<std::vector<std::array<float, 2>>> read_texcoords(const doc::Document& d, const BufferList& buffers,
                                                                doc::Index index) {
  if (index >= d.accessors.size()) return std::nullopt;
  const doc::Accessor& a = d.accessors[index];
  const std::uint32_t ct = a.component_type;
  if (a.type != "VEC2" || (ct != 5126 && ct != 5121 && ct != 5123)) return std::nullopt;
  // Normalizing turns a stored byte of 255 into 1.0 and leaves floats as they are.
  const auto values = read(d, buffers, index, true);
  if (!values) return std::nullopt;
  std::vector<std::array<float, 2>> out(values->size() / 2);
  for (std::size_t i = 0; i < out.size(); ++i) {
    out[i] = {static_cast<float>((*values)[i * 2]), static_cast<float>((*values)[i * 2 + 1])};
  }
  return out;
}

std::optional<std::vector<std::uint32_t>> read_indices(const doc::Document& d, const BufferList& buffers,
                                                       doc::Index index) {
  if (index >= d.accessors.size()) return std::nullopt;
  const doc::Accessor& a = d.accessors[index];
  const std::uint32_t ct = a.component_type;
  if (a.type != "SCALAR" || (ct != 5121 && ct != 5123 && ct != 5125)) return std::nullopt;
  const auto values = read(d, buffers, index, false);
  if (!values) return std::nullopt;
  std::vector<std::uint32_t> out(values->size());
  // The cast back is lossless, since the type check admits unsigned integers of at most 32 bits.
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = static_cast<std::uint32_t>((*values)[i]);
  return out;
}

}  // namespace zuv::gltf_import::accessor
