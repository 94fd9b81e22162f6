// Geometry buffers decoded in blocks taken by worker threads; the merge keeps buffer order.
#include "kernel/serialize/parallel_decode.hpp"

#include <algorithm>
#include <atomic>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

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

/// Runs `decode_one` (buffer index and worker number → the buffer's error, if any) over buffers
/// 0 … n−1, in order on the calling thread (worker 0) or in blocks on `workers` threads, then
/// `finish` (worker number) on each worker's thread once it takes no more buffers, and answers the
/// failure of the lowest buffer that fails.
template <class F, class G>
std::optional<ObjectDecodeFailure> for_each_buffer(std::size_t n, unsigned workers, F&& decode_one, G&& finish) {
  if (workers == 1) {
    std::optional<ObjectDecodeFailure> failed;
    for (std::size_t i = 0; i < n && !failed; ++i)
      if (auto e = decode_one(i, 0u)) failed = ObjectDecodeFailure{i, std::move(*e)};
    finish(0u);
    return failed;
  }

  // Every worker keeps the first failure it met; blocks past the lowest failure known so far are
  // skipped, so every buffer before the final lowest one has been decoded (and succeeded).
  std::atomic<std::size_t> next_block{0};
  std::atomic<std::size_t> lowest_bad{n};
  std::vector<std::optional<ObjectDecodeFailure>> failures(workers);
  auto work = [&](unsigned w) {
    for (;;) {
      const std::size_t first = next_block.fetch_add(kDecodeBlock, std::memory_order_relaxed);
      if (first >= n || first > lowest_bad.load(std::memory_order_relaxed)) break;
      const std::size_t last = std::min(n, first + kDecodeBlock);
      for (std::size_t i = first; i < last; ++i) {
        auto e = decode_one(i, w);
        if (!e) continue;
        if (!failures[w] || i < failures[w]->index) failures[w] = ObjectDecodeFailure{i, std::move(*e)};
        std::size_t seen = lowest_bad.load(std::memory_order_relaxed);
        while (i < seen && !lowest_bad.compare_exchange_weak(seen, i, std::memory_order_relaxed)) {
        }
        break;
      }
    }
    finish(w);
  };
  run_workers(workers, work);
  std::optional<ObjectDecodeFailure> first;
  for (auto& f : failures)
    if (f && (!first || f->index < first->index)) first = std::move(f);
  return first;
}

/// The solids one worker decodes one after the other, the slots of each run of small ones placed
/// together in one room (`Object::move_slots_to`), so that the allocator rounds up a room instead
/// of each solid. A room holds at most `kSharedRoomBytes` of slots and is freed when the last of
/// its solids' stores lets go of it: while any solid of a run lives (or a store taken out of it,
/// before it grows), the room keeps the slots of the run's solids that are gone, never more than
/// the open put in it. A solid whose slots take more than `kSharedRoomSolidBytes` keeps a room of
/// its own, as does any solid edited after the open (an edit copies it).
///
/// Each solid's slots move to the room as soon as it is built, so the room its stores grew into
/// is given back before the next solid is decoded, and the next solid grows into it again. A room
/// is taken at its full size and filled until the next solid does not fit (leaving less than
/// `kSharedRoomSolidBytes` unused); the last one a worker fills in part gives its run a room of
/// the run's exact size.
class SlotRoomFiller {
 public:
  /// Bytes of slots in a room shared by several solids: with the room's header and the
  /// allocator's own, a room stays below 128 KiB, which the allocators round to no more than that
  /// and glibc serves from its heap.
  static constexpr std::size_t kSharedRoomBytes = (std::size_t{1} << 17) - 64;
  /// Solids whose slots take more keep a room of their own; the end of a shared room that no next
  /// solid fits in is less than this.
  static constexpr std::size_t kSharedRoomSolidBytes = kSharedRoomBytes / 16;

  explicit SlotRoomFiller(const SolidSink& put) : put_(put) {}
  SlotRoomFiller(const SlotRoomFiller&) = delete;
  SlotRoomFiller& operator=(const SlotRoomFiller&) = delete;

  /// Hands the solid decoded from buffer `i` over, its slots in their room.
  void add(std::size_t i, Object obj) {
    auto solid = std::make_shared<Object>(std::move(obj));
    put_(i, solid);
    const std::size_t bytes = solid->slot_bytes();
    if (bytes > kSharedRoomSolidBytes) {
      solid->keep_slots_together();
    } else {
      if (!room_ || used_ + bytes > kSharedRoomBytes) {
        run_.clear();
        room_.emplace(kSharedRoomBytes);
        used_ = 0;
      }
      solid->move_slots_to(room_->data() + used_, *room_);
      used_ += bytes;
      run_.push_back(solid.get());
    }
    trim_decoded_stores(*solid);
  }
  /// The worker takes no more solids: a room it left with room for another solid gives its run
  /// a room of the run's size.
  void finish() {
    if (room_ && kSharedRoomBytes - used_ >= kSharedRoomSolidBytes) Object::keep_slots_together(run_);
    run_.clear();
    room_.reset();
  }

 private:
  const SolidSink& put_;
  std::optional<SlotBlock> room_;
  std::vector<Object*> run_;  // held where `put_` put them, their slots in `room_`
  std::size_t used_ = 0;
};

std::size_t total_size(std::span<const std::span<const std::uint8_t>> buffers) {
  std::size_t total = 0;
  for (const auto& b : buffers) total += b.size();
  return total;
}

}  // namespace

std::expected<std::vector<std::shared_ptr<const Object>>, ObjectDecodeFailure> decode_objects(
    std::span<const std::span<const std::uint8_t>> buffers, std::span<const MaterialId> material_ids, unsigned threads,
    const std::function<void(std::size_t)>& spent) {
  std::vector<std::shared_ptr<const Object>> objects(buffers.size());
  auto decoded = decode_objects_into(
      buffers.size(), [&](std::size_t i) { return buffers[i]; }, material_ids, threads, spent,
      [&](std::size_t i, std::shared_ptr<const Object> solid) { objects[i] = std::move(solid); });
  if (!decoded) return std::unexpected(std::move(decoded.error()));
  return objects;
}

std::expected<void, ObjectDecodeFailure> decode_objects_into(std::size_t n, const BufferAt& buffer_at,
                                                             std::span<const MaterialId> material_ids, unsigned threads,
                                                             const std::function<void(std::size_t)>& spent,
                                                             const SolidSink& put) {
  std::size_t total = 0;
  for (std::size_t i = 0; i < n; ++i) total += buffer_at(i).size();
  const unsigned workers = decode_threads(threads, total, n);
  std::vector<std::optional<SlotRoomFiller>> fillers(workers);
  auto decode_one = [&](std::size_t i, unsigned w) -> std::optional<DecodeError> {
    auto obj = decode_object_unplaced(buffer_at(i), material_ids);
    if (spent) spent(i);
    if (!obj) return std::move(obj.error());
    if (!fillers[w]) fillers[w].emplace(put);
    fillers[w]->add(i, std::move(*obj));
    return std::nullopt;
  };
  auto finish = [&](unsigned w) {
    if (fillers[w]) fillers[w]->finish();
  };
  if (auto failed = for_each_buffer(n, workers, decode_one, finish)) return std::unexpected(std::move(*failed));
  return {};
}

std::expected<void, ObjectDecodeFailure> check_objects(std::span<const std::span<const std::uint8_t>> buffers,
                                                       std::span<const MaterialId> material_ids, unsigned threads) {
  const std::size_t n = buffers.size();
  auto decode_one = [&](std::size_t i, unsigned) -> std::optional<DecodeError> {
    auto obj = decode_object_unplaced(buffers[i], material_ids);
    if (!obj) return std::move(obj.error());
    return std::nullopt;
  };
  if (auto failed = for_each_buffer(n, decode_threads(threads, total_size(buffers), n), decode_one, [](unsigned) {}))
    return std::unexpected(std::move(*failed));
  return {};
}

}  // namespace zuv::kernel
