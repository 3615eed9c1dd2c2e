// ReplyReader: the subscriber connection's reading, apart from the socket. The bytes each read
// gives go through a ReplyScanner, which skips over-long messages before anything keeps them;
// what passes goes to hiredis's reader, which builds each reply in a ReplyArena. So whatever the
// server sends, at most ReplyScanner::kMaxReplyBytes of a reply and the scanner's held bytes are
// kept between reads.
//
// Owned by the SubscriberConnection (and the fuzzer); used on its owner's thread only.
#pragma once

#include "reply_arena.h"
#include "reply_scanner.h"

#include <cstddef>
#include <string>

struct redisReader;
struct redisReply;

namespace kestro {
namespace redis {

class ReplyReader final : private ReplyScanner::Output {
 public:
  class Listener {
   public:
    // One reply, valid for the call only. false: read no further (the connection closed).
    virtual bool Replied(const redisReply& reply) = 0;
    // A message skipped for its length, valid for the call only; false as above.
    virtual bool Refused(const RefusedMessage& message) = 0;

   protected:
    ~Listener() = default;
  };

  ReplyReader();
  ~ReplyReader();
  ReplyReader(const ReplyReader&) = delete;
  ReplyReader& operator=(const ReplyReader&) = delete;

  // False when hiredis could not allocate its reader; such a reader is not fed.
  bool ok() const { return reader_ != nullptr; }

  // Reads the next bytes, telling the listener each reply and refusal, in order. After kFailed
  // (bytes that are not the protocol, or a reply beyond the scanner's bounds) error() says why
  // and the reader is not fed again; nor after kStopped.
  using Result = ReplyScanner::Result;
  Result Feed(const char* data, std::size_t size, Listener& listener);
  const std::string& error() const { return error_; }

  // Bytes kept since the last feed: those of a reply not yet complete.
  std::size_t kept_bytes() const;

 private:
  bool Pass(const char* data, std::size_t size) override;
  // One slice of a pass: to hiredis's reader, then every reply it completes to the listener.
  bool PassSlice(const char* data, std::size_t size);
  bool Refused(const RefusedMessage& message) override;

  ReplyArena arena_;  // before reader_, which builds its replies there
  redisReader* reader_;
  ReplyScanner scanner_;
  Listener* listener_ = nullptr;  // this feed's
  std::string error_;
};

}  // namespace redis
}  // namespace kestro
