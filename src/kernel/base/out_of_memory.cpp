// The reserve of memory given back when the heap refuses an allocation.
#include "kernel/base/out_of_memory.hpp"

#include <algorithm>
#include <cstdint>
#include <exception>
#include <mutex>

#include <sys/mman.h>
#include <sys/resource.h>

#include "kernel/base/free_pages.hpp"

namespace zuv::kernel {

namespace out_of_memory_detail {
std::atomic<bool> work_given_reserve{false};
}  // namespace out_of_memory_detail

namespace {

using out_of_memory_detail::work_given_reserve;

/// One part of the reserve: a mapping of its own, never touched, so that it holds address space
/// and no pages. Given back, it is unmapped: the heap maps its own memory there at once, where a
/// block freed to it might first need room for its own records, which a heap refused memory
/// cannot find. After a failure the heap keeps the address space it took (it reuses it rather
/// than map anew): when the system has no room left for the part, it is taken from the heap's
/// free memory instead, and given back to the heap.
class Part {
 public:
  /// Takes the part unless it is held: `bytes`, or as much of it down to a sixteenth as the
  /// system or else the heap gives, or nothing.
  void take(std::size_t bytes) noexcept {
    if (held()) return;
    for (const bool from_heap : {false, true}) {
      for (std::size_t size = bytes; size >= bytes / 16 && size > 0; size /= 2) {
        void* block = from_heap ? std::malloc(size)
                                : ::mmap(nullptr, size, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        if (block == (from_heap ? nullptr : MAP_FAILED)) continue;
        bytes_ = size;
        from_heap_ = from_heap;
        block_.store(block);
        return;
      }
    }
  }
  /// Gives the part back; whether it was held.
  bool release() noexcept {
    void* held = block_.exchange(nullptr);
    if (held == nullptr) return false;
    if (from_heap_) {
      std::free(held);
    } else {
      ::munmap(held, bytes_);
    }
    return true;
  }
  bool held() const noexcept { return block_.load() != nullptr; }

 private:
  std::atomic<void*> block_{nullptr};
  std::size_t bytes_ = 0;
  bool from_heap_ = false;
};

// Given to work whose allocation was refused, which may have been a destructor's.
Part for_work;
// Kept for the unwinding of the work that failed.
Part for_unwinding;

// Set from the moment the work is failed until the next work begins: everything that runs then
// (the unwinding, the clean-up inside handlers that throw again, the error's answer) frees
// rather than builds, and cannot be left to fail.
std::atomic<bool> failing{false};

/// Gives back a part to try a refused allocation again with; false when there is none to give.
bool release_to_retry() noexcept {
  if (failing.load(std::memory_order_relaxed) || std::uncaught_exceptions() > 0)
    return for_work.release() || for_unwinding.release();
  if (!for_work.release()) return false;
  work_given_reserve.store(true, std::memory_order_relaxed);
  return true;
}

[[noreturn]] void fail_the_work() {
  // What the work was given goes to its unwinding.
  for_work.release();
  work_given_reserve.store(false, std::memory_order_relaxed);
  failing.store(true, std::memory_order_relaxed);
  throw std::bad_alloc();
}

void on_failed_allocation() {
  // An allocation function that is not ours (aligned, or the library's).
  if (release_to_retry()) return;
  fail_the_work();
}

}  // namespace

void hold_memory_reserve() noexcept {
  static std::once_flag installed;
  std::call_once(installed, [] { std::set_new_handler(on_failed_allocation); });
  work_given_reserve.store(false, std::memory_order_relaxed);
  failing.store(false, std::memory_order_relaxed);
  if (for_work.held() && for_unwinding.held()) return;
  // A failure left the heap's free pages with it: they go back to the system first, where they can.
  return_free_heap_pages();
  rlimit limit{};
  const std::uint64_t room =
      getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY ? limit.rlim_cur : UINT64_MAX;
  for_work.take(static_cast<std::size_t>(std::min<std::uint64_t>(room / 16, std::uint64_t{16} << 20)));
  for_unwinding.take(static_cast<std::size_t>(std::min<std::uint64_t>(room / 8, std::uint64_t{32} << 20)));
}

void end_of_work() noexcept { work_given_reserve.store(false, std::memory_order_relaxed); }

namespace out_of_memory_detail {

void* allocate_after_refusal(std::size_t size) {
  while (release_to_retry()) {
    if (void* p = std::malloc(size)) return p;
  }
  fail_the_work();
}

void* allocate_for_work_given_reserve(std::size_t size) {
  if (failing.load(std::memory_order_relaxed) || std::uncaught_exceptions() > 0) {
    if (void* p = std::malloc(size)) return p;
    return allocate_after_refusal(size);
  }
  fail_the_work();
}

}  // namespace out_of_memory_detail

}  // namespace zuv::kernel
