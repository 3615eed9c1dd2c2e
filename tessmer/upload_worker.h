// The skeleton that both archive uploaders share: a worker thread with an event loop and a cycle
// timer of its own, the cycle over the archive folder (sorted listing, name selection by a POSIX
// extended regular expression searched in the name, the device identifier from one of its groups,
// empty files deleted without a request, files done with deleted, the cycle ended at the first
// failure) and the start and stop of the thread. What one file's upload is comes from the owner
// as a function.
//
// Owned by value by UploadThread or AlarmUploadThread. Start and Stop are called on the owner's
// (main) thread; everything else runs on the worker thread. Nothing is locked: the folder is the
// only thing shared with the rest of the program.
#pragma once

#include <boost/asio/basic_waitable_timer.hpp>
#include <boost/asio/io_service.hpp>
#include <boost/chrono.hpp>
#include <boost/thread/thread.hpp>

#include <regex.h>

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace tessmer {

// The sorted entry names of a folder ("." and ".." included), byte-wise ascending, so that
// archive names with time stamps of equal length come oldest first. Logs "Failed to open
// directory: " and returns an empty list when the folder cannot be opened; a listing cut short
// by a failing readdir is logged ("Failed to list directory: ") and its entries until then returned.
std::vector<std::string> FileList(const std::string& folder);

// A compiled POSIX extended regular expression for archive names.
class ArchiveNamePattern {
 public:
  enum class Result { kNoMatch, kInvalid, kMatch };

  // id_group: the group whose digits are the device identifier. Throws std::runtime_error
  // "Could not compile regular expression" when the pattern does not compile.
  ArchiveNamePattern(const std::string& pattern, std::size_t id_group);
  ~ArchiveNamePattern();
  ArchiveNamePattern(const ArchiveNamePattern&) = delete;
  ArchiveNamePattern& operator=(const ArchiveNamePattern&) = delete;

  // Searches the pattern anywhere in name. kInvalid when the identifier group took no part in the
  // match or its number does not fit a signed 64-bit integer.
  Result Match(const std::string& name, long long* id) const;

 private:
  regex_t regex_;
  std::size_t id_group_;
};

class UploadWorker {
 public:
  // Uploads one file; true when it is done with (to be deleted), false to end the cycle.
  using UploadFunction = std::function<bool(const std::string& path, long long id)>;

  UploadWorker(const std::string& folder, int interval_sec, const std::string& name_pattern,
               std::size_t id_group, bool log_removal, UploadFunction upload);
  // Detaches a thread that was not stopped.
  ~UploadWorker();
  UploadWorker(const UploadWorker&) = delete;
  UploadWorker& operator=(const UploadWorker&) = delete;

  // Creates the worker thread, which runs body (the owner's call operator, which calls Run).
  void Start(std::function<void()> body);
  // Stops the loop and joins the thread: returns after a cycle in progress has ended.
  void Stop();
  // The worker thread's body: the first cycle at once, then the loop until stopped.
  void Run();
  // One cycle, then the timer is re-armed for the interval from now.
  void Callback();
  void UploadFiles();

 private:
  std::unique_ptr<boost::thread> thread_;
  boost::asio::io_service io_;
  boost::asio::basic_waitable_timer<boost::chrono::steady_clock> timer_;
  std::string folder_;
  long long interval_sec_;
  ArchiveNamePattern pattern_;
  bool log_removal_;
  UploadFunction upload_;
};

}  // namespace tessmer
