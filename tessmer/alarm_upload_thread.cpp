/*
 * Wraps an UploadWorker that runs with an AlarmUploadPolicy, passing start, stop and the cycle
 * loop on to it.
 */
#include "tessmer/alarm_upload_thread.h"

#include "tessmer/alarm_upload_policy.h"

#include <memory>

AlarmUploadThread::AlarmUploadThread(const std::string& folder, int interval_sec,
                                     const std::string& url, int timeout_ms,
                                     const std::string& api_key)
    : worker_(folder, interval_sec,
              std::make_unique<tessmer::AlarmUploadPolicy>(url, timeout_ms, api_key)) {}

void AlarmUploadThread::Start() {
  // The lambda holds this, so the object must stay in place while the worker runs.
  worker_.Start([this] { (*this)(); });
}

void AlarmUploadThread::Stop() { worker_.Stop(); }

void AlarmUploadThread::operator()() { worker_.Run(); }
