/*
 * Runs HTTP transfers one at a time on a curl multi handle that outlives the single request.
 * NextRequest must come before Perform, as it creates the handle on first use; Perform then drives
 * the request to its end, and Close frees both.
 */
#include "tessmer/upload_connection.h"

#include <stdexcept>

namespace tessmer {

namespace {
// The longest wait for the socket before the transfer's callbacks run again.
constexpr int kPollMs = 100;
}  // namespace

curlpp::Easy& UploadConnection::NextRequest() {
  if (!transfers_) {
    transfers_ = curl_multi_init();
    if (!transfers_) throw std::runtime_error("Could not set up the transfer");
  }
  if (request_)
    request_->reset();
  else
    request_ = std::make_unique<curlpp::Easy>();
  return *request_;
}

CURLcode UploadConnection::Perform(curlpp::Easy& request) {
  CURL* handle = request.getHandle();
  if (curl_multi_add_handle(transfers_, handle) != CURLM_OK) return CURLE_FAILED_INIT;
  CURLcode result = CURLE_OK;
  for (;;) {
    int running = 0;
    if (curl_multi_perform(transfers_, &running) != CURLM_OK) {
      result = CURLE_FAILED_INIT;
      break;
    }
    if (running == 0) {
      int left = 0;
      // A transfer's own error is reported only in its DONE message, so the queue is read before
      // the handle is removed.
      while (CURLMsg* message = curl_multi_info_read(transfers_, &left))
        if (message->msg == CURLMSG_DONE && message->easy_handle == handle) result = message->data.result;
      break;
    }
    if (curl_multi_poll(transfers_, nullptr, 0, kPollMs, nullptr) != CURLM_OK) {
      result = CURLE_FAILED_INIT;
      break;
    }
  }
  curl_multi_remove_handle(transfers_, handle);
  return result;
}

void UploadConnection::Close() {
  request_.reset();
  // The connections live in the multi handle's cache: its cleanup closes them.
  if (transfers_) curl_multi_cleanup(transfers_);
  // Lets a later NextRequest create a new handle, and a second Close skip the cleanup.
  transfers_ = nullptr;
}

}  // namespace tessmer
