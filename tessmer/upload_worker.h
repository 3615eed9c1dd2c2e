// The skeleton that both archive uploaders share: a worker thread with an event loop and a cycle
// timer of its own, the cycle over the archive folder (sorted listing, names selected by the
// policy's pattern, empty files deleted without a request, files done with deleted, the cycle
// ended at the first failure, its uploads over one kept connection) and the start and stop of the
// thread. What one file's upload is comes from the UploadPolicy it owns. The first accepted upload
// after failed or unaccepted ones says so at level 4, with how long the uploads failed (by the
// clock given) and how many attempts failed.
//
// Owned by value by UploadThread or AlarmUploadThread. Start and Stop are called on the owner's
// (main) thread; everything else runs on the worker thread. Nothing is locked: the folder and
// the atomic counts (read by the main thread for the status) and the stop flag are all it shares.
#pragma once

#include "tessmer/folder_listing.h"
#include "tessmer/upload_connection.h"
#include "tessmer/upload_policy.h"

#include <kestro/clock.h>
#include <kestro/log_text.h>

#include <boost/asio/basic_waitable_timer.hpp>
#include <boost/asio/io_service.hpp>
#include <boost/chrono.hpp>
#include <boost/thread/thread.hpp>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace tessmer {

// What the worker did since start, for the status: written on the worker thread, read on the
// main thread.
struct UploadCounts {
  std::atomic<unsigned long long> accepted{0};
  std::atomic<unsigned long long> refused{0};  // answered without accepting: dropped or kept
  std::atomic<unsigned long long> failed{0};
  std::atomic<unsigned long long> dropped{0};  // deleted without acceptance: refused or empty
  std::atomic<long long> last_accepted_ms{0};  // Unix time; 0: none yet
  // Unix time of the first upload refused or failed since the last accepted one; 0: none.
  std::atomic<long long> failing_since_ms{0};
};

class UploadWorker {
 public:
  UploadWorker(const std::string& folder, int interval_sec, std::unique_ptr<const UploadPolicy> policy,
               kestro::SteadyClock clock = kestro::SteadyNow);
  // Detaches a thread that was not stopped.
  ~UploadWorker();
  UploadWorker(const UploadWorker&) = delete;
  UploadWorker& operator=(const UploadWorker&) = delete;

  // Creates the worker thread, which runs body (the owner's call operator, which calls Run).
  void Start(std::function<void()> body);
  // Asks the worker to end without waiting for it: a transfer in progress ends within a second
  // (its file kept), no further file of the cycle is sent, and the loop stops. Any thread.
  void RequestStop();
  // RequestStop, then joins the thread.
  void Stop();
  // The worker thread's body: the first cycle at once, then the loop until stopped.
  void Run();
  // One cycle, then the timer is re-armed for the interval from now.
  void Callback();
  // One cycle over the folder; its uploads share one connection, closed when the cycle ends.
  void UploadFiles();
  // One file by the policy over the worker's connection, ended early by a stop.
  UploadOutcome UploadFile(const std::string& path, long long duid) {
    return policy_->Upload(path, duid, connection_, stopping_);
  }
  const UploadCounts& counts() const { return counts_; }

 private:
  void Count(UploadOutcome outcome);

  std::unique_ptr<boost::thread> thread_;
  boost::asio::io_service io_;
  boost::asio::basic_waitable_timer<boost::chrono::steady_clock> timer_;
  std::string folder_;
  long long interval_sec_;
  std::unique_ptr<const UploadPolicy> policy_;
  UploadConnection connection_;
  std::atomic<bool> stopping_{false};  // set by RequestStop on the owner's thread
  UploadCounts counts_;
  kestro::log::Outage outage_;  // worker thread
  unsigned long long failed_in_outage_ = 0;
};

}  // namespace tessmer
