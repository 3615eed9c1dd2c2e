// AlarmUploadThread delivers the alarm archives (one event each): on a thread of its own it lists
// the alarm archive folder every cycle and uploads each archive (oldest first) by
// AlarmUploadPolicy, deleting the files that are done with. Cycles, stop and failure handling as
// UploadThread's.
//
// Owned by TessmerWiring, which starts and stops it on the main thread (Stop before
// destruction); the cycles run on the worker thread (upload_worker.h).
#pragma once

#include "tessmer/upload_worker.h"

#include <string>

class AlarmUploadThread {
 public:
  AlarmUploadThread(const std::string& folder, int interval_sec, const std::string& url,
                    int timeout_ms, const std::string& api_key);

  void Start();
  void RequestStop() { worker_.RequestStop(); }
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
