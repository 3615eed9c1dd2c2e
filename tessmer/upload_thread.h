// UploadThread delivers the tag archives: on a thread of its own it lists the tag archive folder
// every cycle, posts each finished archive (oldest first) as a multipart form with the fields
// "duid" and "file" (the file streamed from disk under its base name) and deletes the files that
// are done with. A cycle ends at the first failure; the next starts the interval after it ended.
// The server accepts an archive with a 2xx status and the body "1"; a 4xx status drops it.
//
// Owned by tessmer's main, which starts and stops it on the main thread (Stop before destruction).
#pragma once

#include "tessmer/upload_worker.h"

#include <list>
#include <string>

class UploadThread {
 public:
  // Throws std::runtime_error "Could not compile regular expression".
  UploadThread(const std::string& folder, int interval_sec, const std::string& url, int timeout_ms,
               const std::list<std::string>& header_lines);

  void Start();
  // Returns once the worker has ended (after a cycle in progress). Not on the worker thread.
  void Stop();
  void operator()();
  void Callback() { worker_.Callback(); }
  void UploadFiles() { worker_.UploadFiles(); }
  static std::vector<std::string> FileList(const std::string& folder) { return tessmer::FileList(folder); }
  // True when the file is done with and is to be deleted.
  bool UploadFile(const std::string& path, long long duid);

 private:
  std::list<std::string> header_lines_;
  std::string url_;
  int timeout_ms_;
  tessmer::UploadWorker worker_;  // last: its thread uses the members above
};
