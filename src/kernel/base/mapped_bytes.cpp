// Buffers mapped from the system for themselves alone.
#include "kernel/base/mapped_bytes.hpp"

#include <algorithm>
#include <cstdint>
#include <new>

#include <sys/mman.h>
#include <unistd.h>

namespace zuv::kernel {

MappedBytes::MappedBytes(std::size_t size) : size_(size) {
  if (size == 0) return;
  if (size < kHugePageBytes) {
    void* p = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) throw std::bad_alloc();
    data_ = static_cast<std::uint8_t*>(p);
    return;
  }
  // A huge page more than needed, then the ends cut off so that the buffer starts on one.
  const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  const std::size_t length = (size + page - 1) / page * page;
  void* p = ::mmap(nullptr, length + kHugePageBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) throw std::bad_alloc();
  auto* const mapped = static_cast<std::uint8_t*>(p);
  const std::uintptr_t at = reinterpret_cast<std::uintptr_t>(mapped);
  const std::size_t head = (kHugePageBytes - at % kHugePageBytes) % kHugePageBytes;
  if (head != 0) ::munmap(mapped, head);
  ::munmap(mapped + head + length, kHugePageBytes - head);
  data_ = mapped + head;
  ::madvise(data_, length, MADV_HUGEPAGE);  // only advice: the buffer works on any pages
}

MappedBytes::~MappedBytes() {
  if (data_ != nullptr) ::munmap(data_, size_);
}

void MappedBytes::release(std::size_t from, std::size_t to) {
  const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  to = std::min(to, size_) / page * page;
  from = (from + page - 1) / page * page;
  if (from < to) ::madvise(data_ + from, to - from, MADV_DONTNEED);
}

FileBytes FileBytes::copy_of(std::span<const std::uint8_t> bytes) {
  FileBytes out{MappedBytes(bytes.size()), bytes.size()};
  std::copy(bytes.begin(), bytes.end(), out.buffer.data());
  return out;
}

}  // namespace zuv::kernel
