// Where a streamed export's bytes go as they are made.
#pragma once

#include <algorithm>
#include <cstdint>
#include <span>
#include <vector>

namespace zuv::mesh_export {

/// Receives a file's bytes in order; a writer that learns a field only at the end (the STL
/// triangle count) overwrites bytes it appended before.
class ByteSink {
 public:
  virtual ~ByteSink() = default;
  /// Appends `bytes` after everything before.
  virtual void append(std::span<const std::uint8_t> bytes) = 0;
  /// Replaces appended bytes from `offset` on; `offset + bytes.size()` is at most the size so far.
  virtual void overwrite(std::size_t offset, std::span<const std::uint8_t> bytes) = 0;
};

/// The bytes kept in memory.
class VectorSink final : public ByteSink {
 public:
  explicit VectorSink(std::size_t expected_size = 0) { bytes_.reserve(expected_size); }
  void append(std::span<const std::uint8_t> bytes) override { bytes_.insert(bytes_.end(), bytes.begin(), bytes.end()); }
  void overwrite(std::size_t offset, std::span<const std::uint8_t> bytes) override {
    std::copy(bytes.begin(), bytes.end(), bytes_.begin() + static_cast<std::ptrdiff_t>(offset));
  }
  [[nodiscard]] std::vector<std::uint8_t> take() && { return std::move(bytes_); }

 private:
  std::vector<std::uint8_t> bytes_;
};

/// The bytes dropped.
class DiscardSink final : public ByteSink {
 public:
  void append(std::span<const std::uint8_t>) override {}
  void overwrite(std::size_t, std::span<const std::uint8_t>) override {}
};

}  // namespace zuv::mesh_export
