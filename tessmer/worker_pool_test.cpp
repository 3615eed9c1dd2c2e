// The archive work's helper threads: each index run exactly once, call after call, on the caller
// and up to the pool's threads, those at the pool's nice value.
#include "tessmer/worker_pool.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace {

int NiceOfThisThread() {
  return ::getpriority(PRIO_PROCESS, static_cast<id_t>(::syscall(SYS_gettid)));
}

TEST(WorkerPool, EachIndexRunsOnceOnTheCallerAndThePoolsThreadsAtTheirNiceValue) {
  const int caller_nice = NiceOfThisThread();
  const int pool_nice = tessmer::NiceBelowThisThread(3);
  ASSERT_EQ(pool_nice, std::min(19, caller_nice + 3));
  for (const unsigned threads : {0u, 1u, 3u}) {
    tessmer::WorkerPool pool(threads, pool_nice, "pool-test");
    for (const size_t count : {0u, 1u, 2u, 7u, 300u, 5u}) {
      std::vector<int> runs(count, 0);
      std::mutex mutex;
      std::set<std::thread::id> used;
      bool nice_right = true;
      const std::thread::id caller = std::this_thread::get_id();
      pool.ForEach(count, [&](size_t i) {
        std::this_thread::sleep_for(std::chrono::microseconds(200));  // lets every thread take some
        std::lock_guard<std::mutex> lock(mutex);
        ++runs[i];
        used.insert(std::this_thread::get_id());
        const bool on_caller = std::this_thread::get_id() == caller;
        nice_right = nice_right && NiceOfThisThread() == (on_caller ? caller_nice : pool_nice);
      });
      EXPECT_EQ(runs, std::vector<int>(count, 1)) << threads << " threads, " << count << " calls";
      EXPECT_LE(used.size(), threads + 1u);
      EXPECT_TRUE(nice_right);
      if (count >= 300 && threads > 0) {
        EXPECT_GT(used.size(), 1u) << "the pool's threads took none";
      }
    }
  }
}

}  // namespace
