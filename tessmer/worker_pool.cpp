/*
 * Spreads the indexes of a loop over pool threads and the calling thread, and sets names and nice
 * values of threads. ForEach publishes the loop under the mutex and raises generation_; the
 * threads wake on a generation they have not seen and draw indexes from next_ until none are left.
 * The shared fields describe a single loop, so ForEach calls must not overlap.
 */
#include "tessmer/worker_pool.h"

#include "tessmer/log_prefix.h"

#include <kestro/log.h>

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>

namespace tessmer {

WorkerPool::WorkerPool(unsigned threads, int nice, const char* name)
    : wanted_(threads), nice_(nice), name_(name) {}

WorkerPool::~WorkerPool() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  for (std::thread& thread : threads_) thread.join();
}

void WorkerPool::ForEach(std::size_t count, const std::function<void(std::size_t)>& fn) {
  if (count <= 1 || wanted_ == 0) {
    for (std::size_t i = 0; i < count; ++i) fn(i);
    return;
  }
  // Threads created under this lock block at the start of Serve until the loop is published.
  std::unique_lock<std::mutex> lock(mutex_);
  while (threads_.size() < wanted_) threads_.emplace_back([this] { Serve(); });
  fn_ = &fn;
  count_ = count;
  next_ = 0;
  // Counts every thread, even with fewer indexes than threads: one that wakes late draws nothing
  // but must still check in.
  pending_ = threads_.size();
  ++generation_;
  lock.unlock();
  wake_.notify_all();
  std::exception_ptr thrown;
  try {
    Drain(fn, count);
  } catch (...) {
    thrown = std::current_exception();
    next_ = count;  // the threads take nothing more
  }
  lock.lock();
  // fn must outlive its use: every thread has left this generation before this returns.
  done_.wait(lock, [this] { return pending_ == 0; });
  fn_ = nullptr;
  if (thrown) std::rethrow_exception(thrown);
}

void WorkerPool::Serve() {
  NameThisThread(name_);
  SetThreadNice(nice_);
  std::unique_lock<std::mutex> lock(mutex_);
  unsigned long long seen = 0;
  for (;;) {
    wake_.wait(lock, [&] { return stopping_ || generation_ != seen; });
    if (stopping_) return;
    seen = generation_;
    const std::function<void(std::size_t)>& fn = *fn_;
    const std::size_t count = count_;
    lock.unlock();
    Drain(fn, count);
    lock.lock();
    if (--pending_ == 0) done_.notify_one();
  }
}

void WorkerPool::Drain(const std::function<void(std::size_t)>& fn, std::size_t count) {
  // Each participant overshoots by one draw: 5 indexes and 4 participants leave next_ at 9, which
  // the next ForEach resets.
  for (std::size_t i; (i = next_++) < count;) fn(i);
}

namespace {

id_t ThisThread() { return static_cast<id_t>(::syscall(SYS_gettid)); }

}  // namespace

void SetThreadNice(int nice) {
  const id_t tid = ThisThread();
  if (::setpriority(PRIO_PROCESS, tid, nice) != 0)
    KLOG(6, kTessmerPrefix) << "Could not set the nice value of thread " << tid << " to " << nice
                            << ": " << std::strerror(errno);
}

int NiceBelowThisThread(int by) {
  // -1 is also a valid nice value, so only errno tells a failure, which counts as 0. Nice 15
  // raised by 10 is capped at 19.
  errno = 0;
  const int nice = ::getpriority(PRIO_PROCESS, ThisThread());
  const int current = nice == -1 && errno != 0 ? 0 : nice;
  return std::min(19, current + by);
}

void NameThisThread(const char* name) {
  // Linux refuses names longer than 15 characters plus the terminator, so longer ones are cut.
  char cut[16];
  std::snprintf(cut, sizeof cut, "%s", name);
  ::pthread_setname_np(::pthread_self(), cut);
}

unsigned UsableCores() {
  cpu_set_t cpus;
  // Counts the cores this thread may run on: bound to 2 of 8, it gives 2.
  if (::sched_getaffinity(0, sizeof cpus, &cpus) != 0) return 1;
  const int n = CPU_COUNT(&cpus);
  return n > 0 ? static_cast<unsigned>(n) : 1;
}

}  // namespace tessmer
