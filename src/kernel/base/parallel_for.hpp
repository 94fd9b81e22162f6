// Work spread over threads: every task runs exactly once, on whichever worker takes it next.
#pragma once

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <exception>
#include <system_error>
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

/// Runs `work(w)` for workers w = 0 … workers − 1: worker 0 on the calling thread, the others on
/// threads of their own; returns once every one has ended. Workers must take their tasks from a
/// shared counter, so that any of them can do all the tasks: a thread the system cannot start
/// leaves its share to the others. An exception a worker throws (an allocation that failed) is
/// thrown again here, on the calling thread, once every worker has ended (the first worker's
/// first); a thread cannot let it end the process.
template <class Work>
void run_workers(unsigned workers, const Work& work) {
  std::vector<std::exception_ptr> failed(std::max(workers, 1u));
  {
    std::vector<std::jthread> pool;
    pool.reserve(failed.size() - 1);
    for (unsigned w = 1; w < workers; ++w) {
      try {
        pool.emplace_back([&work, &failed, w] {
          try {
            work(w);
          } catch (...) {
            failed[w] = std::current_exception();
          }
        });
      } catch (const std::system_error&) {
        break;
      }
    }
    try {
      work(0u);
    } catch (...) {
      failed[0] = std::current_exception();
    }
  }  // joined here
  for (const std::exception_ptr& e : failed)
    if (e) std::rethrow_exception(e);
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
  run_workers(static_cast<unsigned>(workers), [&](unsigned) {
    for (std::size_t i = next++; i < count; i = next++) fn(i);
  });
}

}  // namespace zuv::kernel
