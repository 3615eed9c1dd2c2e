// ReplyScanner: what stands between the subscriber connection's socket and hiredis's reader. It
// reads the shape of each reply as its bytes come (type bytes, the lengths of its parts, the kind
// of a pub/sub message) and decides, before any part is kept, whether the reply goes on:
// - a message ("message", channel, text) or pattern message ("pmessage", pattern, channel, text)
//   whose channel or pattern is longer than kMaxNameBytes or whose text is longer than
//   kMaxTextBytes is skipped as its bytes arrive, never held, and reported once it has gone by;
// - every other reply passes unchanged, byte for byte, as long as it stays within
//   kMaxReplyBytes, kMaxElements and kMaxDepth; beyond them, or on bytes that are not RESP2 (the
//   connection never asks for another protocol), the scan fails.
// Until a message is decided (at its text's length) its first bytes are held across feeds: at
// most kMaxHeldBytes. Nothing else is kept between feeds.
//
// I/O-free. Owned by the subscriber connection's ReplyReader; used on its thread only.
#pragma once

#include <kestro/redis_record.h>

#include <cstddef>
#include <string>
#include <string_view>

namespace kestro {
namespace redis {

// A message skipped for the length of one of its parts.
struct RefusedMessage {
  enum class Part { kPattern, kChannel, kText };
  Part too_long = Part::kText;
  std::size_t too_long_bytes = 0;
  bool pattern_message = false;
  // The channel's first bytes (at most kMaxNameBytes); empty when none came as text.
  std::string_view channel;
  std::size_t channel_bytes = 0;
};

class ReplyScanner {
 public:
  // Every subscriber of ours takes record text.
  static constexpr std::size_t kMaxTextBytes = kMaxRecordTextBytes;
  static constexpr std::size_t kMaxNameBytes = 1024;
  // A message within both bounds with its headers, and room to spare.
  static constexpr std::size_t kMaxReplyBytes = kMaxTextBytes + 8 * 1024;
  static constexpr std::size_t kMaxElements = 1024;  // in all the arrays of one reply
  static constexpr int kMaxDepth = 4;                // arrays within arrays
  static constexpr std::size_t kMaxHeldBytes = 2 * kMaxNameBytes + 256;

  class Output {
   public:
    // The next bytes for the reader; false stops the scan.
    virtual bool Pass(const char* data, std::size_t size) = 0;
    // false stops the scan.
    virtual bool Refused(const RefusedMessage& message) = 0;

   protected:
    ~Output() = default;
  };

  enum class Result { kDone, kStopped, kFailed };
  // Scans the next bytes read, handing out what passes and what was refused, in order. After
  // kFailed, error() says why and every further feed fails. After kStopped the scanner is not
  // fed again.
  Result Feed(const char* data, std::size_t size, Output& output);

  const std::string& error() const { return error_; }
  // Bytes of an undecided message kept since the last feed.
  std::size_t held_bytes() const { return held_.size(); }

 private:
  enum class Stage { kType, kLine, kLength, kLengthEnd, kBulk, kBulkCr, kBulkLf };
  enum class Fate { kUndecided, kPass, kSkip };
  enum class Kind { kUnknown, kMessage, kPMessage };

  // Each takes the bytes of its stage from data[*at]; false ends the feed (failed or stopped).
  bool TypeByte(char c);
  bool Line(const char* data, std::size_t size, std::size_t* at);
  bool Length(const char* data, std::size_t size, std::size_t* at);
  bool LengthRead();
  bool BulkBytes(const char* data, std::size_t size, std::size_t* at);
  bool ElementDone();

  bool Undecided() const { return fate_ == Fate::kUndecided; }
  // The element being read is one of the top-level array's (depth 1).
  bool TopElement() const { return depth_ == 1; }
  void BeginReply(std::size_t at);
  bool DecidePass();
  bool Refuse(RefusedMessage::Part part, std::size_t bytes);
  bool Fail(std::string error);

  // This feed's.
  Output* output_ = nullptr;
  const char* data_ = nullptr;
  std::size_t run_ = 0;          // first byte of data_ not yet passed or skipped
  std::size_t reply_start_ = 0;  // where the reply being read began in data_ (0: before)

  Stage stage_ = Stage::kType;
  bool in_reply_ = false;
  Fate fate_ = Fate::kUndecided;
  std::size_t reply_bytes_ = 0;
  std::size_t reply_elements_ = 0;
  std::size_t left_[kMaxDepth] = {};  // elements still to come in each open array
  int depth_ = 0;

  bool line_cr_ = false;  // the line's last byte was CR
  char length_of_ = 0;    // '$' or '*'
  bool negative_ = false;
  int digits_ = 0;
  std::size_t length_ = 0;
  std::size_t bulk_left_ = 0;

  // The top-level array of 3 or 4 that may be a message.
  std::size_t index_ = 0;  // of its element being read
  std::size_t count_ = 0;
  Kind kind_ = Kind::kUnknown;
  std::size_t kind_matched_ = 0;  // bytes of "message" or "pmessage" matched
  std::string channel_;           // its first kMaxNameBytes
  RefusedMessage refused_;

  std::string held_;
  std::string error_;
};

}  // namespace redis
}  // namespace kestro
