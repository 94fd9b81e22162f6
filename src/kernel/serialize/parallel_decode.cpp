// Geometry buffers decoded in blocks taken by worker threads; the merge keeps buffer order.
#include "kernel/serialize/parallel_decode.hpp"

#include <algorithm>
#include <atomic>
#include <optional>
#include <thread>

#include "kernel/base/parallel_for.hpp"

namespace zuv::kernel {

namespace {

// Buffers a worker takes at a time: large enough to keep the shared counter cold, small enough
// to spread a few large objects over the workers.
constexpr std::size_t kDecodeBlock = 16;

unsigned decode_threads(unsigned requested, std::size_t total_bytes, std::size_t buffers) {
  const unsigned cores = requested != 0 ? requested : usable_cores();
  const std::size_t useful = std::min(total_bytes / kDecodeBytesPerThread, (buffers + kDecodeBlock - 1) / kDecodeBlock);
  return static_cast<unsigned>(std::clamp<std::size_t>(useful, 1, std::min(cores, 64u)));
}

/// Runs `decode_one` (buffer index → its error, if any) over buffers 0 … n−1, in order on the
/// calling thread or in blocks on `workers` threads, and answers the failure of the lowest buffer
/// that fails.
template <class F>
std::optional<ObjectDecodeFailure> for_each_buffer(std::size_t n, unsigned workers, F&& decode_one) {
  if (workers == 1) {
    for (std::size_t i = 0; i < n; ++i)
      if (auto e = decode_one(i)) return ObjectDecodeFailure{i, std::move(*e)};
    return std::nullopt;
  }

  // Every worker keeps the first failure it met; blocks past the lowest failure known so far are
  // skipped, so every buffer before the final lowest one has been decoded (and succeeded).
  std::atomic<std::size_t> next_block{0};
  std::atomic<std::size_t> lowest_bad{n};
  std::vector<std::optional<ObjectDecodeFailure>> failures(workers);
  auto work = [&](unsigned w) {
    for (;;) {
      const std::size_t first = next_block.fetch_add(kDecodeBlock, std::memory_order_relaxed);
      if (first >= n || first > lowest_bad.load(std::memory_order_relaxed)) return;
      const std::size_t last = std::min(n, first + kDecodeBlock);
      for (std::size_t i = first; i < last; ++i) {
        auto e = decode_one(i);
        if (!e) continue;
        if (!failures[w] || i < failures[w]->index) failures[w] = ObjectDecodeFailure{i, std::move(*e)};
        std::size_t seen = lowest_bad.load(std::memory_order_relaxed);
        while (i < seen && !lowest_bad.compare_exchange_weak(seen, i, std::memory_order_relaxed)) {
        }
        break;
      }
    }
  };
  {
    std::vector<std::jthread> pool;
    pool.reserve(workers - 1);
    for (unsigned w = 1; w < workers; ++w) pool.emplace_back(work, w);
    work(0);
  }  // joined here
  std::optional<ObjectDecodeFailure> first;
  for (auto& f : failures)
    if (f && (!first || f->index < first->index)) first = std::move(f);
  return first;
}

std::size_t total_size(std::span<const std::span<const std::uint8_t>> buffers) {
  std::size_t total = 0;
  for (const auto& b : buffers) total += b.size();
  return total;
}

}  // namespace

std::expected<std::vector<std::shared_ptr<const Object>>, ObjectDecodeFailure> decode_objects(
    std::span<const std::span<const std::uint8_t>> buffers, std::span<const MaterialId> material_ids,
    unsigned threads) {
  const std::size_t n = buffers.size();
  std::vector<std::shared_ptr<const Object>> objects(n);
  auto decode_one = [&](std::size_t i) -> std::optional<DecodeError> {
    auto obj = decode_object(buffers[i], material_ids);
    if (!obj) return std::move(obj.error());
    objects[i] = std::make_shared<const Object>(std::move(*obj));
    return std::nullopt;
  };
  if (auto failed = for_each_buffer(n, decode_threads(threads, total_size(buffers), n), decode_one))
    return std::unexpected(std::move(*failed));
  return objects;
}

std::expected<void, ObjectDecodeFailure> check_objects(std::span<const std::span<const std::uint8_t>> buffers,
                                                       std::span<const MaterialId> material_ids, unsigned threads) {
  const std::size_t n = buffers.size();
  auto decode_one = [&](std::size_t i) -> std::optional<DecodeError> {
    auto obj = decode_object(buffers[i], material_ids);
    if (!obj) return std::move(obj.error());
    return std::nullopt;
  };
  if (auto failed = for_each_buffer(n, decode_threads(threads, total_size(buffers), n), decode_one))
    return std::unexpected(std::move(*failed));
  return {};
}

}  // namespace zuv::kernel
