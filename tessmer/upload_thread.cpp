/*
 * Runs an upload worker that owns a TagUploadPolicy; the function given to it at Start leads
 * through operator() into its Run.
 */
#include "tessmer/upload_thread.h"

#include "tessmer/tag_upload_policy.h"

#include <memory>

UploadThread::UploadThread(const std::string& folder, int interval_sec, const std::string& url,
                           int timeout_ms, const std::list<std::string>& header_lines)
    : worker_(folder, interval_sec,
              std::make_unique<tessmer::TagUploadPolicy>(url, timeout_ms, header_lines)) {}

void UploadThread::Start() {
  // The function captures this, so the object must stay in place until Stop has returned.
  worker_.Start([this] { (*this)(); });
}

void UploadThread::Stop() { worker_.Stop(); }

void UploadThread::operator()() { worker_.Run(); }
