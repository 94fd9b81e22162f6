#include "zuv_cli/heap.hpp"

#include <malloc.h>

#include <cstdlib>

namespace zuv::zuv_cli {

void keep_freed_heap() {
  if (std::getenv("GLIBC_TUNABLES") != nullptr) return;
  mallopt(M_MMAP_THRESHOLD, 32 << 20);
  mallopt(M_TRIM_THRESHOLD, 256 << 20);
}

}  // namespace zuv::zuv_cli
