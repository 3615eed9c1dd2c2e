/*
 * Runs posted work one item at a time off the event loop and brings each completion back to it.
 * Run queues an item and wakes Loop, which runs the work unlocked and adds its completion to
 * completions_, from where RunCompletions takes it on the loop thread. mutex_ guards queue_,
 * completions_ and stopping_; timers_ has no lock, as it belongs to the loop thread alone.
 */
#include "tessmer/archive_thread.h"

#include "tessmer/gzip_file.h"
#include "tessmer/log_prefix.h"

#include <kestro/log.h>
#include <kestro/release_memory.h>

#include <algorithm>
#include <exception>

namespace tessmer {

namespace {

void RunLogged(const ArchiveThread::Work& work) {
  try {
    work();
  } catch (const std::exception& e) {
    KLOG(3, kTessmerPrefix) << "Archive failed: " << e.what();
  }
}

// How many nice levels the archive work runs below the loop: 3 halves its weight against the loop
// where both want the CPU; 10 starved it (values overwritten at 300,000 values/s on two cores).
constexpr int kNiceBelowLoop = 3;

}  // namespace

constexpr std::chrono::milliseconds ArchiveThread::kIdleRelease;

// ForEach's caller works too, hence the minus one: 2 usable cores give min(4, 2) - 1 = 1 helper.
ArchiveThread::ArchiveThread(boost::asio::io_service& loop, std::chrono::milliseconds idle_release)
    : loop_(loop),
      idle_release_(idle_release),
      nice_(NiceBelowThisThread(kNiceBelowLoop)),
      helpers_(std::min(kParallel, UsableCores()) - 1, nice_, "tessmer-gzip") {}

ArchiveThread::~ArchiveThread() { Stop(); }

void ArchiveThread::Start() {
  if (running()) return;
  // Needs no lock, since the worker does not exist yet.
  stopping_ = false;
  thread_ = std::thread([this] {
    NameThisThread("tessmer-archive");
    SetThreadNice(nice_);
    Loop();
  });
}

void ArchiveThread::Stop() {
  for (const auto& waiting : timers_)
    if (const auto timer = waiting.lock()) timer->cancel();
  timers_.clear();
  if (!running()) return;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_one();
  thread_.join();
  // After the join no worker adds completions; a RunCompletions still posted on the loop later
  // finds these gone.
  RunCompletions();
}

void ArchiveThread::Run(ArchiveThread* thread, Work work, Work done) {
  if (thread == nullptr || !thread->running()) {
    RunLogged(work);
    done();
    return;
  }
  {
    std::lock_guard<std::mutex> lock(thread->mutex_);
    thread->queue_.push_back({std::move(work), std::move(done)});
  }
  thread->wake_.notify_one();
}

void ArchiveThread::RunAfter(std::chrono::milliseconds delay, Work work, Work done) {
  auto timer = std::make_shared<boost::asio::steady_timer>(loop_, delay);
  timers_.erase(std::remove_if(timers_.begin(), timers_.end(),
                               [](const std::weak_ptr<boost::asio::steady_timer>& t) { return t.expired(); }),
                timers_.end());
  timers_.push_back(timer);
  // The handler's copy of the pointer keeps the timer alive, as timers_ holds only weak ones.
  timer->async_wait([this, timer, work = std::move(work),
                     done = std::move(done)](const boost::system::error_code& error) {
    if (!error) Run(this, work, done);
  });
}

void ArchiveThread::ForEach(ArchiveThread* thread, std::size_t count,
                            const std::function<void(std::size_t)>& fn) {
  if (thread == nullptr) {
    for (std::size_t i = 0; i < count; ++i) fn(i);
    return;
  }
  thread->helpers_.ForEach(count, fn);
}

void ArchiveThread::Loop() {
  std::unique_lock<std::mutex> lock(mutex_);
  const auto has_work = [this] { return stopping_ || !queue_.empty(); };
  for (;;) {
    // False means idle_release_ passed without work. The lock is dropped so that Run need not wait
    // for the release; the untimed wait then tests has_work first, so an item queued meanwhile is
    // not missed.
    if (!wake_.wait_for(lock, idle_release_, has_work)) {
      lock.unlock();
      ReleaseIdleMemory();
      lock.lock();
      wake_.wait(lock, has_work);
    }
    if (queue_.empty()) return;  // stopping, and everything posted is done
    Item item = std::move(queue_.front());
    queue_.pop_front();
    lock.unlock();
    RunLogged(item.work);
    lock.lock();
    completions_.push_back(std::move(item.done));
    // One post serves a batch: if three items finish before the loop gets to it, only the first
    // posts.
    if (completions_.size() == 1) loop_.post([this] { RunCompletions(); });
  }
}

void ArchiveThread::ReleaseIdleMemory() {
  // Their pages lie amid the heap: freed, they stay resident until trimmed.
  if (gzip::ReleaseStreams() > 0) kestro::ReleaseFreedMemory();
}

void ArchiveThread::RunCompletions() {
  std::vector<Work> ready;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    ready.swap(completions_);
  }
  // Called unlocked, since a completion may call Run, which locks mutex_ itself.
  for (const Work& done : ready) done();
}

}  // namespace tessmer
