// Handing the heap's free pages back to the system between the phases of a large job.
#pragma once

#include <cstddef>

// jemalloc's control call, present when the binary runs on it (the test programs do not link it).
extern "C" int mallctl(const char* name, void* oldp, std::size_t* oldlenp, void* newp, std::size_t newlen)
    __attribute__((weak));

namespace zuv::kernel {

/// Returns the pages of the heap's free memory to the system, where the allocator can be asked
/// to (jemalloc); elsewhere nothing happens. The allocator keeps freed pages for seconds, for
/// reuse: a phase that frees much just before the next one fills other memory calls this, or
/// both stay resident at once.
inline void return_free_heap_pages() {
  if (mallctl) (void)mallctl("arena.4096.purge", nullptr, nullptr, nullptr, 0);  // 4096: every arena
}

}  // namespace zuv::kernel
