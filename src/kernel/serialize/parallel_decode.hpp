// Decoding the geometry buffers of a file's objects on several threads, with the result and the
// first error of the one-by-one decode.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <span>
#include <vector>

#include "kernel/serialize/geom_buffer.hpp"

namespace zuv::kernel {

/// The first buffer (in buffer order) that did not decode, and why.
struct ObjectDecodeFailure {
  std::size_t index = 0;
  DecodeError error;
};

/// Below this many geometry bytes a decode stays on the calling thread: starting threads would
/// cost more than they save.
inline constexpr std::size_t kDecodeBytesPerThread = std::size_t{1} << 16;

/// Decodes every buffer with `decode_object` and `material_ids`, in order or, when the buffers are
/// large enough together, on up to `threads` threads (0: one per core). The result is the one the
/// one-by-one decode gives: every object in buffer order, or the failure of the first buffer that
/// fails. `spent(i)`, when given, is called on the thread that decoded buffer i as soon as it is
/// done with it (decoded or refused), for the caller to free the buffer; it may run on several
/// threads at once, never twice for one buffer.
[[nodiscard]] std::expected<std::vector<std::shared_ptr<const Object>>, ObjectDecodeFailure> decode_objects(
    std::span<const std::span<const std::uint8_t>> buffers, std::span<const MaterialId> material_ids,
    unsigned threads = 0, const std::function<void(std::size_t)>& spent = {});

/// Where `decode_objects_into` hands each solid: the buffer's index and the solid.
using SolidSink = std::function<void(std::size_t, std::shared_ptr<const Object>)>;
/// Buffer i of a decode, looked up as it is needed (on any of the decode's threads).
using BufferAt = std::function<std::span<const std::uint8_t>(std::size_t)>;

/// The decode of `decode_objects` over the `n` buffers `buffer_at` gives, with no list of the
/// solids: each is handed to `put` as soon as it is made, on the thread that decoded it (several
/// threads at once, never twice for one buffer). Until the call returns, a solid's slots may
/// still move into the room it shares with the solids decoded after it on that thread; on a
/// failure the solids handed over before it are to be dropped with the rest.
[[nodiscard]] std::expected<void, ObjectDecodeFailure> decode_objects_into(
    std::size_t n, const BufferAt& buffer_at, std::span<const MaterialId> material_ids, unsigned threads,
    const std::function<void(std::size_t)>& spent, const SolidSink& put);

/// The same decode and checks as `decode_objects`, keeping nothing: answers the failure of the
/// first buffer that the loader would refuse. The saver runs it on what it wrote.
[[nodiscard]] std::expected<void, ObjectDecodeFailure> check_objects(
    std::span<const std::span<const std::uint8_t>> buffers, std::span<const MaterialId> material_ids,
    unsigned threads = 0);

}  // namespace zuv::kernel
