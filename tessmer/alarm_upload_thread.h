// AlarmUploadThread delivers the alarm archives (one event each): on a thread of its own it lists
// the alarm archive folder every cycle and posts each archive (oldest first) as the raw request
// body with the header lines "X-Duid: <id>" and "X-Api-Key: <key>", in that order, deleting the
// files that are done with. The server accepts an archive with a 2xx status and a body that is
// one JSON value (nested at most 64 deep, as a deeper one would exhaust the reader's stack); a
// 4xx status drops it. Cycles, stop and failure handling as UploadThread's.
// The API key is sent in its header line only and never logged.
//
// Owned by tessmer's main, which starts and stops it on the main thread (Stop before destruction).
#pragma once

#include "tessmer/upload_worker.h"

#include <string>

class AlarmUploadThread {
 public:
  // Throws std::runtime_error "Could not compile regular expression".
  AlarmUploadThread(const std::string& folder, int interval_sec, const std::string& url,
                    int timeout_ms, const std::string& api_key);

  void Start();
  void Stop();
  void operator()();
  void Callback() { worker_.Callback(); }
  void UploadFiles() { worker_.UploadFiles(); }
  static std::vector<std::string> FileList(const std::string& folder) { return tessmer::FileList(folder); }
  bool UploadFile(const std::string& path, long long duid);

 private:
  std::string api_key_;
  std::string url_;
  int timeout_ms_;
  tessmer::UploadWorker worker_;  // last: its thread uses the members above
};
