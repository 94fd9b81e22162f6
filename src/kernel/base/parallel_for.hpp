// Work spread over threads: every task runs exactly once, on whichever worker takes it next.
#pragma once

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <thread>
#include <vector>

namespace zuv::kernel {

/// The cores this process may run on: its CPU affinity (`taskset`, a container's cpuset), which
/// can be fewer than the machine has; at least 1.
inline unsigned usable_cores() {
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) == 0) return static_cast<unsigned>(std::max(1, CPU_COUNT(&set)));
  return std::max(1u, std::thread::hardware_concurrency());
}

/// Runs `fn(task)` for tasks 0 … count − 1 on up to `threads` threads, the calling one among them;
/// each task runs once. Results that must not depend on the thread are the caller's to write into
/// per-task slots.
template <class Fn>
void parallel_for(std::size_t count, unsigned threads, const Fn& fn) {
  const std::size_t workers = std::min<std::size_t>(threads, count);
  if (workers <= 1) {
    for (std::size_t i = 0; i < count; ++i) fn(i);
    return;
  }
  std::atomic<std::size_t> next{0};
  auto work = [&] {
    for (std::size_t i = next++; i < count; i = next++) fn(i);
  };
  std::vector<std::jthread> pool;
  pool.reserve(workers - 1);
  for (std::size_t w = 1; w < workers; ++w) pool.emplace_back(work);
  work();
}

}  // namespace zuv::kernel
