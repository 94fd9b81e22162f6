#include "zuv_cli/heap.hpp"

#include <malloc.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

namespace zuv::zuv_cli {

namespace {

constexpr const char* kTunables =
    "glibc.malloc.hugetlb=1:glibc.malloc.mmap_threshold=33554432:glibc.malloc.trim_threshold=268435456";

}  // namespace

void tune_heap(int argc, char** argv) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  // The sanitizers bring their own allocator.
  (void)argc;
  (void)argv;
#else
  const char* set = std::getenv("GLIBC_TUNABLES");
  if (set != nullptr) {
    // Ours, from the run before the exec: in force now, and not for the programs this one starts.
    if (std::strcmp(set, kTunables) == 0) unsetenv("GLIBC_TUNABLES");
    return;
  }
  // A script or a session is worth a second start (about as long as the first); a single command
  // would feel it.
  const bool long_run = argc > 1 && (std::strcmp(argv[1], "run") == 0 || std::strcmp(argv[1], "mcp") == 0);
  if (long_run && setenv("GLIBC_TUNABLES", kTunables, 1) == 0) {
    execv("/proc/self/exe", argv);
    unsetenv("GLIBC_TUNABLES");  // no second run: what can be set from here
  }
  mallopt(M_MMAP_THRESHOLD, 32 << 20);
  mallopt(M_TRIM_THRESHOLD, 256 << 20);
#endif
}

}  // namespace zuv::zuv_cli
