// Buffers mapped from the system for themselves alone, outside the heap, and given back to it
// page for page.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>

namespace zuv::kernel {

/// Bytes held outside the heap: mapped from the system for this buffer alone and given back to
/// it when freed, or a stretch at a time. A file's bytes and the copies of its geometry go back
/// as their solids are made; freed to the heap instead, they would join into free runs too large
/// for the heap to cut the solids' small blocks from, and stay resident beside them.
class MappedBytes {
 public:
  /// A buffer of this size or more is laid on whole huge pages (where the system gives them):
  /// filled at once, it takes a fault per huge page rather than one per page.
  static constexpr std::size_t kHugePageBytes = std::size_t{1} << 21;

  MappedBytes() noexcept = default;
  /// `size` bytes (their content unspecified); throws `std::bad_alloc` when the system refuses.
  explicit MappedBytes(std::size_t size);
  MappedBytes(MappedBytes&& o) noexcept : data_(std::exchange(o.data_, nullptr)), size_(std::exchange(o.size_, 0)) {}
  MappedBytes& operator=(MappedBytes&& o) noexcept {
    MappedBytes taken(std::move(o));
    std::swap(data_, taken.data_);
    std::swap(size_, taken.size_);
    return *this;
  }
  ~MappedBytes();
  std::uint8_t* data() const { return data_; }
  std::size_t size() const { return size_; }
  /// Gives the pages that lie wholly within bytes [from, to) back to the system while the rest
  /// stays: those bytes read as zeros afterwards.
  void release(std::size_t from, std::size_t to);

 private:
  std::uint8_t* data_ = nullptr;
  std::size_t size_ = 0;
};

/// A file's bytes read whole into a buffer of their own: the first `size` bytes of `buffer`.
struct FileBytes {
  MappedBytes buffer;
  std::size_t size = 0;
  std::span<const std::uint8_t> bytes() const { return {buffer.data(), size}; }
  /// A copy of `bytes` in a buffer of its own.
  static FileBytes copy_of(std::span<const std::uint8_t> bytes);
};

}  // namespace zuv::kernel
