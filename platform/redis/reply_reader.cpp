#include "reply_reader.h"

#include <hiredis/hiredis.h>

#include <algorithm>

namespace kestro {
namespace redis {

ReplyReader::ReplyReader() : reader_(arena_.CreateReader()) {}

ReplyReader::~ReplyReader() {
  if (reader_ != nullptr) redisReaderFree(reader_);
}

ReplyReader::Result ReplyReader::Feed(const char* data, std::size_t size, Listener& listener) {
  if (!error_.empty()) return Result::kFailed;
  listener_ = &listener;
  const Result result = scanner_.Feed(data, size, *this);
  if (!error_.empty()) return Result::kFailed;  // hiredis's reader failed
  if (result == Result::kFailed) error_ = scanner_.error();
  return result;
}

std::size_t ReplyReader::kept_bytes() const {
  return scanner_.held_bytes() + (reader_->len - reader_->pos);
}

// hiredis's reader grows its buffer to twice what one feed brings and keeps it until the next
// feed; fed in slices of this size, a burst of replies (the confirmations of thousands of
// channels at start) leaves 4 KiB behind rather than 32.
constexpr std::size_t kFeedSlice = 2 * 1024;

bool ReplyReader::Pass(const char* data, std::size_t size) {
  for (std::size_t done = 0; done < size; done += kFeedSlice)
    if (!PassSlice(data + done, std::min(kFeedSlice, size - done))) return false;
  return true;
}

bool ReplyReader::PassSlice(const char* data, std::size_t size) {
  if (redisReaderFeed(reader_, data, size) != REDIS_OK) {
    error_ = reader_->errstr;
    return false;
  }
  for (;;) {
    void* reply = nullptr;
    if (redisReaderGetReply(reader_, &reply) != REDIS_OK) {
      error_ = reader_->errstr;
      return false;
    }
    if (reply == nullptr) return true;
    const bool go_on = listener_->Replied(*static_cast<const redisReply*>(reply));
    arena_.Reset();
    if (!go_on) return false;
  }
}

bool ReplyReader::Refused(const RefusedMessage& message) { return listener_->Refused(message); }

}  // namespace redis
}  // namespace kestro
