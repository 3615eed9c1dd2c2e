// ArchiveThread: the thread that does the slow part of archiving (formatting, compression, fsync,
// moves into the folders) for both containers, so that the event loop only takes values and
// hands finished buffers over. Work runs one item at a time in the order posted; after each, its
// completion runs on the event loop, so that a container's own state is touched on the loop
// thread only and the work touches only what was handed over with it.
//
// Without a running thread (before Start, after Stop, or with no ArchiveThread at all) Run does
// the work and its completion at once on the caller's thread: the final archives at stop and
// the container tests run that way.
//
// The archive thread and its helpers (worker_pool.h) run a few nice levels below the thread that
// made the ArchiveThread (the event loop): on a machine with few cores the loop must take the
// values from Redis first, or Redis closes the subscription of a reader that falls behind; the
// archive work takes what CPU remains, and the loop sees when it falls behind (the other set of
// buffers not back yet; values overwritten in full buffers are counted and logged).
//
// Owned by TessmerWiring. Start, Post, Stop and the completions on the loop thread (main); the
// work on the archive thread. Stop lets the thread finish everything posted, joins it, then runs
// the completions the loop has not run, on the caller's thread. A work item that throws is
// logged and its completion still runs.
#pragma once

#include "tessmer/worker_pool.h"

#include <boost/asio/io_service.hpp>
#include <boost/asio/steady_timer.hpp>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace tessmer {

class ArchiveThread {
 public:
  using Work = std::function<void()>;

  // After this long without work the thread hands back what the last passes kept for the next
  // (gzip_file.h's deflate streams, about 400 KiB each): a burst of passes keeps them, a daemon
  // that archives now and then holds them only while it does.
  static constexpr std::chrono::milliseconds kIdleRelease{500};

  explicit ArchiveThread(boost::asio::io_service& loop,
                         std::chrono::milliseconds idle_release = kIdleRelease);
  ~ArchiveThread();
  ArchiveThread(const ArchiveThread&) = delete;
  ArchiveThread& operator=(const ArchiveThread&) = delete;

  void Start();
  void Stop();
  bool running() const { return thread_.joinable(); }

  // Work on the archive thread, then done on the loop; at once, in turn, when thread is null or
  // not running.
  static void Run(ArchiveThread* thread, Work work, Work done);

  // Runs fn(0) .. fn(count - 1) on the caller and the helpers, up to kParallel threads in all
  // (fewer on fewer cores); all on the caller when thread is null. Called inside work, or after
  // Stop; fn must not throw.
  static constexpr unsigned kParallel = 4;
  static void ForEach(ArchiveThread* thread, std::size_t count,
                      const std::function<void(std::size_t)>& fn);

  // Runs fn on a later turn of the event loop (after the handlers that are ready now).
  void Defer(Work fn) { loop_.post(std::move(fn)); }

  // Run(this, work, done) once delay has passed, from a timer on the event loop; nothing runs
  // when Stop comes first or the loop ends first.
  void RunAfter(std::chrono::milliseconds delay, Work work, Work done);

 private:
  struct Item {
    Work work;
    Work done;
  };
  void Loop();
  void RunCompletions();
  // The thread found no work for idle_release_ (archive thread, no lock held).
  static void ReleaseIdleMemory();

  boost::asio::io_service& loop_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Item> queue_;
  std::vector<Work> completions_;  // done, waiting for the loop
  std::vector<std::weak_ptr<boost::asio::steady_timer>> timers_;  // of RunAfter (loop thread)
  bool stopping_ = false;
  const std::chrono::milliseconds idle_release_;
  const int nice_;  // of the archive thread and the helpers
  WorkerPool helpers_;
  std::thread thread_;
};

}  // namespace tessmer
