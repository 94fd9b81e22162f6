// Accessor reading over loaded buffers: strided elements with sparse substitution applied.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "gltf_import/document.hpp"

namespace zuv::gltf_import::accessor {

/// The bytes of each buffer of a file, in order (absent where they cannot be had); the bytes are
/// the caller's, and several buffers may show the same bytes.
using BufferList = std::vector<std::optional<std::span<const std::uint8_t>>>;

/// The accessor's elements, each as `component_count` doubles (integers as stored, or divided by
/// their type's maximum when `normalize`). Nothing when a buffer it needs is absent or a byte
/// range (accessor in view, view in buffer, sparse parts) does not fit; never reads outside the
/// bytes. Requires a validated document.
[[nodiscard]] std::optional<std::vector<double>> read(const doc::Document& d, const BufferList& buffers,
                                                      doc::Index accessor, bool normalize);

/// POSITION: three 32-bit floats per element.
[[nodiscard]] std::optional<std::vector<std::array<float, 3>>> read_positions(const doc::Document& d,
                                                                              const BufferList& buffers,
                                                                              doc::Index accessor);
/// TEXCOORD_n: pairs of 32-bit floats, or normalised unsigned 8-bit and 16-bit values.
[[nodiscard]] std::optional<std::vector<std::array<float, 2>>> read_texcoords(const doc::Document& d,
                                                                              const BufferList& buffers,
                                                                              doc::Index accessor);
/// Indices: unsigned 8, 16 or 32-bit scalars.
[[nodiscard]] std::optional<std::vector<std::uint32_t>> read_indices(const doc::Document& d, const BufferList& buffers,
                                                                     doc::Index accessor);

}  // namespace zuv::gltf_import::accessor
