/*
 * Repeats a pass over one folder on a timer, uploading the files found and deleting those it is
 * done with. Run makes the first pass and then serves the loop, where each pass arms the timer for
 * the next, so passes do not overlap. Within a pass a file goes through the name match, the empty
 * check, the upload and Count, whose totals and outage state outlive the pass. Stopping takes two
 * signals: the flag is looked at inside a pass, the loop's stop takes effect between passes.
 */
#include "tessmer/upload_worker.h"

#include "tessmer/folder_listing.h"
#include "tessmer/log_prefix.h"

#include <kestro/log.h>
#include <kestro/release_memory.h>
#include <kestro/wall_clock.h>

#include <boost/bind/bind.hpp>
#include <boost/system/system_error.hpp>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <utility>

namespace tessmer {

UploadWorker::UploadWorker(const std::string& folder, int interval_sec,
                           std::unique_ptr<const UploadPolicy> policy, kestro::SteadyClock clock)
    : timer_(io_),
      folder_(folder),
      interval_sec_(interval_sec),
      policy_(std::move(policy)),
      outage_(std::move(clock)) {}

UploadWorker::~UploadWorker() {
  if (thread_) thread_->detach();
}

void UploadWorker::Start(std::function<void()> body) { thread_.reset(new boost::thread(std::move(body))); }

void UploadWorker::RequestStop() {
  stopping_ = true;
  io_.stop();
}

void UploadWorker::Stop() {
  RequestStop();
  if (thread_) {
    thread_->join();
    thread_.reset();
  }
}

void UploadWorker::Run() {
  boost::this_thread::disable_interruption no_interruption;
  Callback();
  boost::system::error_code error;
  // A stop that came during the first cycle still holds here: a stopped io_service stays stopped
  // until it is reset, so run returns without waiting for the timer.
  io_.run(error);
  if (error) throw boost::system::system_error(error);
}

void UploadWorker::Callback() {
  UploadFiles();
  // What the cycle's transfers allocated (a TLS connection with its certificate store) is freed
  // by now, but the pages stay in the malloc arena; hand them back while it waits.
  kestro::ReleaseFreedMemory();
  // The wait starts after the uploads: with an interval of 60 and a cycle of 20 seconds, cycles
  // begin 80 seconds apart.
  timer_.expires_from_now(boost::chrono::seconds(interval_sec_));
  timer_.async_wait(boost::bind(&UploadWorker::Callback, this));
}

namespace {
void Delete(const std::string& path) {
  if (unlink(path.c_str()) != 0) KLOG(3, kTessmerPrefix) << "Could not delete file: " << path;
}
}  // namespace

void UploadWorker::Count(UploadOutcome outcome) {
  constexpr auto relaxed = std::memory_order_relaxed;
  switch (outcome) {
    case UploadOutcome::kAccepted: {
      counts_.accepted.fetch_add(1, relaxed);
      counts_.last_accepted_ms.store(kestro::WallClockUs().value_or(0) / 1000, relaxed);
      counts_.failing_since_ms.store(0, relaxed);
      std::string lasted;
      if (outage_.Ended(&lasted))
        KLOG(4, kTessmerPrefix) << "Uploads to " << policy_->Endpoint() << " work again after "
                                << lasted << "; " << failed_in_outage_
                                << " attempts failed meanwhile";
      failed_in_outage_ = 0;
      return;
    }
    case UploadOutcome::kDropped:  // the file's fault, not the endpoint's: no outage
      // Raises both totals and, like the two cases below, goes on to the failing_since_ms check
      // after the switch.
      counts_.dropped.fetch_add(1, relaxed);
      counts_.refused.fetch_add(1, relaxed);
      break;
    case UploadOutcome::kRefused:
      counts_.refused.fetch_add(1, relaxed);
      outage_.Began();
      ++failed_in_outage_;
      break;
    case UploadOutcome::kFailed:
      counts_.failed.fetch_add(1, relaxed);
      outage_.Began();
      ++failed_in_outage_;
      break;
  }
  // Keeps the time of the first failure in a row. Without a wall clock the fallback gives 1000 /
  // 1000 = 1, since 0 would read as no failure.
  if (counts_.failing_since_ms.load(relaxed) == 0)
    counts_.failing_since_ms.store(kestro::WallClockUs().value_or(1000) / 1000, relaxed);
}

void UploadWorker::UploadFiles() {
  struct CloseAtEnd {
    UploadConnection& connection;
    ~CloseAtEnd() { connection.Close(); }
  } close_at_end{connection_};
  for (const std::string& name : FileList(folder_)) {
    if (stopping_) return;
    const std::string path = folder_ + "/" + name;
    long long id = 0;
    switch (policy_->Names().Match(name, &id)) {
      case NameMatch::kNoMatch:
        continue;
      case NameMatch::kInvalid:
        KLOG(3, kTessmerPrefix) << "Invalid file name: " << name;
        continue;
      case NameMatch::kMatch:
        break;
    }
    struct stat info;
    // A file whose stat fails is not taken for empty and goes on to the upload. Empty ones bypass
    // Count, so neither refused nor failing_since_ms changes.
    if (stat(path.c_str(), &info) == 0 && info.st_size == 0) {
      KLOG(7, kTessmerPrefix) << "File is empty: " << path;
      KLOG(4, kTessmerPrefix) << "Dropped file: " << path << " (empty)";
      counts_.dropped.fetch_add(1, std::memory_order_relaxed);
      Delete(path);
      continue;
    }
    const UploadOutcome outcome = UploadFile(path, id);
    Count(outcome);
    // The file stays, and the next cycle lists the folder afresh.
    if (!DoneWith(outcome)) return;
    KLOG(7, kTessmerPrefix) << "Removing file: " << path;
    Delete(path);
  }
}

}  // namespace tessmer
