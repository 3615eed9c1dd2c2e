// WorkerPool: a few threads kept for the parallel step of the archive work (compressing the files
// of a pass), so that a pass neither starts nor ends threads and what a thread keeps for its next
// file (its deflate stream, gzip_file.h) lives on. The threads start at the first ForEach that
// has work for them, at the pool's nice value, and end with the pool.
//
// Owned by ArchiveThread. ForEach is called by one thread at a time (the archive thread, or the
// loop thread once the archive thread has stopped); the pool's threads run fn only inside it.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace tessmer {

class WorkerPool {
 public:
  // threads: how many run beside the caller of ForEach; name: theirs (at most 15 characters), as
  // top -H and /proc/PID/task show it.
  WorkerPool(unsigned threads, int nice, const char* name);
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // Runs fn(0) .. fn(count - 1), each once, on the caller and the pool's threads; returns when
  // all are done. fn must not throw on the pool's threads; what it throws on the caller's ends
  // the call (once the threads are done) with that exception, some calls not made.
  void ForEach(std::size_t count, const std::function<void(std::size_t)>& fn);

 private:
  void Serve();
  void Drain(const std::function<void(std::size_t)>& fn, std::size_t count);

  const unsigned wanted_;
  const int nice_;
  const char* const name_;
  std::mutex mutex_;
  std::condition_variable wake_, done_;
  const std::function<void(std::size_t)>* fn_ = nullptr;
  std::size_t count_ = 0;
  std::atomic<std::size_t> next_{0};
  unsigned long long generation_ = 0;  // one per ForEach that used the threads
  std::size_t pending_ = 0;            // threads not yet through the current generation
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

// Sets the calling thread's nice value (Linux schedules threads one by one); an unprivileged
// process can only raise it, that is, lower the thread's priority. Logged when refused.
void SetThreadNice(int nice);
// The calling thread's nice value plus by, at most 19 (the lowest priority).
int NiceBelowThisThread(int by);

// Names the calling thread (at most 15 characters; a longer name is cut).
void NameThisThread(const char* name);

// The cores this process may run on (its affinity mask), at least 1.
unsigned UsableCores();

}  // namespace tessmer
