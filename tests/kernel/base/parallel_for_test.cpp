// Work spread over threads: every task once, and a task that fails to allocate on a worker thread
// fails the call on the calling thread instead of ending the process.
#include <gtest/gtest.h>

#include "kernel/base/parallel_for.hpp"

#include <atomic>
#include <new>
#include <thread>
#include <vector>

namespace zuv::kernel {
namespace {

TEST(ParallelFor, EveryTaskRunsOnce) {
  for (const unsigned threads : {1u, 2u, 5u}) {
    std::vector<std::atomic<int>> runs(1000);
    parallel_for(runs.size(), threads, [&](std::size_t i) { ++runs[i]; });
    for (const auto& r : runs) EXPECT_EQ(r.load(), 1) << threads << " threads";
  }
}

TEST(ParallelFor, AFailedAllocationOnAnyThreadIsThrownToTheCaller) {
  // Each task waits until every worker has one, so that tasks fail on threads of their own too.
  for (const std::size_t failing : {0u, 1u, 2u, 3u}) {
    std::atomic<int> started{0};
    auto run = [&] {
      parallel_for(4, 4, [&](std::size_t task) {
        ++started;
        while (started.load() < 4) std::this_thread::yield();
        if (task == failing) throw std::bad_alloc();
      });
    };
    EXPECT_THROW(run(), std::bad_alloc) << "task " << failing;
  }
}

}  // namespace
}  // namespace zuv::kernel
