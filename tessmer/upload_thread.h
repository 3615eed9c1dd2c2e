// UploadThread delivers the tag archives: on a thread of its own it lists the tag archive folder
// every cycle and uploads each finished archive (oldest first) by TagUploadPolicy, deleting the
// files that are done with. A cycle ends at the first failure; the next starts the interval after
// it ended.
//
// Owned by TessmerWiring, which starts and stops it on the main thread (Stop before
// destruction); the cycles run on the worker thread (upload_worker.h).
#pragma once

#include "tessmer/upload_worker.h"

#include <list>
#include <string>

class UploadThread {
 public:
  UploadThread(const std::string& folder, int interval_sec, const std::string& url, int timeout_ms,
               const std::list<std::string>& header_lines);

  void Start();
  // Asks the worker to end (UploadWorker::RequestStop); any thread.
  void RequestStop() { worker_.RequestStop(); }
  // Returns once the worker has ended: a transfer in progress is ended within a second, its file
  // kept, and the rest of the cycle is left for the next start. Not on the worker thread.
  void Stop();
  void operator()();
  void Callback() { worker_.Callback(); }
  void UploadFiles() { worker_.UploadFiles(); }
  static std::vector<std::string> FileList(const std::string& folder) { return tessmer::FileList(folder); }
  // One file by the policy, as the cycle (UploadWorker::UploadFiles, through the worker's
  // UploadFile) uploads it: true when the file is done with and is to be deleted.
  bool UploadFile(const std::string& path, long long duid) {
    return tessmer::DoneWith(worker_.UploadFile(path, duid));
  }
  const tessmer::UploadCounts& counts() const { return worker_.counts(); }

 private:
  tessmer::UploadWorker worker_;
};
