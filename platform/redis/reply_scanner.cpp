/*
 * Follows the server's reply text as it arrives and decides for each reply whether its bytes go on
 * to the Output or are dropped. Feed drives a state machine over the parts of an element;
 * LengthRead takes most decisions, through DecidePass or Refuse, and ElementDone finds the end of
 * the reply. Passing bytes are not copied: run_ marks where the stretch of the current feed still
 * to be passed begins. The start of a reply still undecided when a feed ends is copied into held_.
 * After an error each further feed fails at once.
 */
#include "reply_scanner.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <limits>
#include <utility>

namespace kestro {
namespace redis {

constexpr std::size_t ReplyScanner::kMaxTextBytes;
constexpr std::size_t ReplyScanner::kMaxNameBytes;
constexpr std::size_t ReplyScanner::kMaxReplyBytes;
constexpr std::size_t ReplyScanner::kMaxElements;
constexpr std::size_t ReplyScanner::kMaxHeldBytes;

namespace {

// Every length of this many digits fits a size_t: 18 on 64 bits, 9 on the 32-bit gateway.
constexpr int kMaxLengthDigits = std::min(18, std::numeric_limits<std::size_t>::digits10);

// Bytes 33 to 126 are shown in quotes, others as hex: '!' gives "!" and a carriage return gives
// \x0d. The cast keeps a negative char from printing as more than two digits.
std::string Printable(char c) {
  if (c > 32 && c < 127) return std::string("\"") + c + "\"";
  char text[8];
  std::snprintf(text, sizeof text, "\\x%02x", static_cast<unsigned char>(c));
  return text;
}

}  // namespace

ReplyScanner::Result ReplyScanner::Feed(const char* data, std::size_t size, Output& output) {
  if (!error_.empty()) return Result::kFailed;
  output_ = &output;
  data_ = data;
  // run_ and reply_start_ are offsets into this feed's data. A reply begun in an earlier feed
  // therefore starts at 0 here; its earlier bytes have been passed, dropped or held.
  run_ = 0;
  reply_start_ = 0;
  // A step returns false both for an error and when the output wants no more; error_ tells the two
  // apart.
  const auto ended = [&] { return error_.empty() ? Result::kStopped : Result::kFailed; };
  std::size_t at = 0;
  while (at < size) {
    if (!in_reply_) BeginReply(at);
    bool go_on = true;
    switch (stage_) {
      case Stage::kType:
        go_on = TypeByte(data[at++]);
        break;
      case Stage::kLine:
        go_on = Line(data, size, &at);
        break;
      case Stage::kLength:
      case Stage::kLengthEnd:
        go_on = Length(data, size, &at);
        break;
      case Stage::kBulk:
        go_on = BulkBytes(data, size, &at);
        break;
      case Stage::kBulkCr:
        ++reply_bytes_;
        stage_ = Stage::kBulkLf;
        go_on = data[at++] == '\r' || Fail("Protocol error: bulk string not ended by CRLF");
        break;
      case Stage::kBulkLf:
        ++reply_bytes_;
        go_on = data[at++] == '\n' ? ElementDone() : Fail("Protocol error: bulk string not ended by CRLF");
        break;
    }
    if (!go_on) return ended();
    if (in_reply_) continue;
    // The reply ended with the byte before at.
    if (Undecided() && !DecidePass()) return ended();
    if (fate_ == Fate::kSkip) {
      // The next stretch to pass starts behind the skipped reply.
      run_ = at;
      refused_.channel = channel_;
      if (!output_->Refused(refused_)) return Result::kStopped;
    }
  }
  // The feed's last bytes: passed, skipped, or held while their reply is undecided.
  const std::size_t pass_end = in_reply_ && Undecided() ? reply_start_ : size;
  // Inside a skipped reply nothing is left to pass, because Refuse has already sent what came
  // before it.
  if (!(in_reply_ && fate_ == Fate::kSkip) && pass_end > run_ &&
      !output_->Pass(data + run_, pass_end - run_))
    return Result::kStopped;
  if (in_reply_ && Undecided()) held_.append(data + reply_start_, size - reply_start_);
  return Result::kDone;
}

// held_ needs no clearing here: a reply is decided at its end at the latest, and either decision
// empties it.
void ReplyScanner::BeginReply(std::size_t at) {
  in_reply_ = true;
  reply_start_ = at;
  fate_ = Fate::kUndecided;
  reply_bytes_ = 0;
  reply_elements_ = 0;
  depth_ = 0;
  index_ = 0;
  count_ = 0;
  kind_ = Kind::kUnknown;
  kind_matched_ = 0;
  channel_.clear();
  refused_ = RefusedMessage();
}

bool ReplyScanner::TypeByte(char c) {
  ++reply_bytes_;
  switch (c) {
    case '+':
    case '-':
    case ':':
      stage_ = Stage::kLine;
      line_cr_ = false;
      // A reply of one line, or a line in a top-level array: no message.
      return !Undecided() || DecidePass();
    case '$':
    case '*':
      stage_ = Stage::kLength;
      length_of_ = c;
      negative_ = false;
      digits_ = 0;
      length_ = 0;
      return true;
    default:
      return Fail("Protocol error, got " + Printable(c) + " as reply type byte");
  }
}

// A line ends at its first CR LF, as hiredis's reader finds it.
bool ReplyScanner::Line(const char* data, std::size_t size, std::size_t* at) {
  const std::size_t from = *at;
  std::size_t i = from;
  bool ended = false;
  while (i < size) {
    const void* found = std::memchr(data + i, '\n', size - i);
    if (found == nullptr) {
      // The line may be cut between CR and LF: after "+OK\r" the next feed can begin with "\n",
      // and line_cr_ then says that the CR was there.
      line_cr_ = data[size - 1] == '\r';
      i = size;
      break;
    }
    const std::size_t newline = static_cast<std::size_t>(static_cast<const char*>(found) - data);
    const bool cr = newline > from ? data[newline - 1] == '\r' : line_cr_;
    i = newline + 1;
    line_cr_ = false;
    if (cr) {
      ended = true;
      break;
    }
  }
  reply_bytes_ += i - from;
  *at = i;
  // A skipped reply is exempt, since its bytes are not kept anywhere.
  if (fate_ != Fate::kSkip && reply_bytes_ > kMaxReplyBytes)
    return Fail("Reply longer than " + std::to_string(kMaxReplyBytes) + " bytes");
  return !ended || ElementDone();
}

bool ReplyScanner::Length(const char* data, std::size_t size, std::size_t* at) {
  const std::size_t from = *at;
  std::size_t i = from;
  const auto consumed = [&] {
    reply_bytes_ += i - from;
    *at = i;
  };
  while (i < size) {
    const char c = data[i++];
    if (stage_ == Stage::kLengthEnd) {
      // Counted first, because LengthRead adds the string's length to reply_bytes_ for its bound.
      consumed();
      return c == '\n' ? LengthRead() : Fail("Protocol error: length not ended by CRLF");
    }
    // The digit limit keeps length_ from overflowing; one digit more ends as a bad length. The
    // state is in members, so a length may be cut anywhere by a read.
    if (c >= '0' && c <= '9' && digits_ < kMaxLengthDigits) {
      ++digits_;
      length_ = length_ * 10 + static_cast<std::size_t>(c - '0');
    } else if (c == '\r' && digits_ > 0) {
      stage_ = Stage::kLengthEnd;
    } else if (c == '-' && digits_ == 0 && !negative_) {
      negative_ = true;
    } else {
      consumed();
      return Fail("Protocol error: bad length");
    }
  }
  consumed();
  return true;
}

bool ReplyScanner::LengthRead() {
  stage_ = Stage::kType;
  if (negative_) {
    if (length_ != 1) return Fail("Protocol error: bad length");
    // A nil at the top or in a top-level array: no message.
    if (Undecided() && !DecidePass()) return false;
    return ElementDone();
  }
  if (length_of_ == '*') {
    if (depth_ == kMaxDepth)
      return Fail("Reply nested deeper than " + std::to_string(kMaxDepth) + " arrays");
    // Adds up all arrays of the reply, nested ones too: a *2 holding another *2 counts 4.
    reply_elements_ += length_;
    if (reply_elements_ > kMaxElements)
      return Fail("Reply of more than " + std::to_string(kMaxElements) + " elements");
    if (Undecided()) {
      if (depth_ == 0 && (length_ == 3 || length_ == 4))
        count_ = length_;
      else if (!DecidePass())
        return false;
    }
    // An empty array is complete already; it is not pushed, so each open array has at least one
    // element to come.
    if (length_ == 0) return ElementDone();
    left_[depth_++] = length_;
    return true;
  }

  // A bulk string: the decisions about a message are taken at the lengths of its parts.
  const bool message_part = kind_ != Kind::kUnknown && TopElement();
  // Only the lengths 7 and 8, those of "message" and "pmessage", keep the first element undecided;
  // "subscribe" with 9 passes at once. A name within bounds leaves the matter open, and the length
  // of the last element settles it. With three elements index 1 is the channel; with four, index 1
  // is the pattern and index 2 the channel.
  if (Undecided()) {
    using Part = RefusedMessage::Part;
    if (depth_ == 0) {
      if (!DecidePass()) return false;
    } else if (index_ == 0) {
      if (length_ != (count_ == 3 ? 7u : 8u) && !DecidePass()) return false;
    } else if (index_ + 1 == count_) {
      if (!(length_ > kMaxTextBytes ? Refuse(Part::kText, length_) : DecidePass())) return false;
    } else if (length_ > kMaxNameBytes) {
      if (!Refuse(index_ + 2 == count_ ? Part::kChannel : Part::kPattern, length_)) return false;
    }
  }
  // Checked before any byte of the string is read; the 2 is its closing CR LF.
  if (fate_ != Fate::kSkip && reply_bytes_ + length_ + 2 > kMaxReplyBytes)
    return Fail("Reply longer than " + std::to_string(kMaxReplyBytes) + " bytes");
  // Records the full length, while channel_ keeps at most kMaxNameBytes. This also runs after a
  // refused pattern, so the refusal can still name its channel.
  if (message_part && index_ + 2 == count_) refused_.channel_bytes = length_;
  bulk_left_ = length_;
  stage_ = length_ == 0 ? Stage::kBulkCr : Stage::kBulk;
  return true;
}

bool ReplyScanner::BulkBytes(const char* data, std::size_t size, std::size_t* at) {
  const std::size_t n = std::min(bulk_left_, size - *at);
  const char* const bytes = data + *at;
  if (Undecided() && TopElement() && index_ == 0) {
    const char* const kind = count_ == 3 ? "message" : "pmessage";
    // The word may arrive in pieces: after "mess" the next 3 bytes are compared with "age".
    // LengthRead has checked the length, so the comparison stays within the word.
    if (std::memcmp(bytes, kind + kind_matched_, n) != 0) {
      if (!DecidePass()) return false;
    } else {
      kind_matched_ += n;
      if (kind_matched_ == std::strlen(kind)) kind_ = count_ == 3 ? Kind::kMessage : Kind::kPMessage;
    }
  } else if (kind_ != Kind::kUnknown && TopElement() && index_ + 2 == count_) {
    channel_.append(bytes, std::min(n, kMaxNameBytes - channel_.size()));
  }
  *at += n;
  bulk_left_ -= n;
  reply_bytes_ += n;
  if (bulk_left_ == 0) stage_ = Stage::kBulkCr;
  return true;
}

bool ReplyScanner::ElementDone() {
  stage_ = Stage::kType;
  // A finished array is itself an element of the one around it, so the loop goes outwards. In *2
  // holding *1 and a number, the inner element closes the *1 and takes the outer count from 2 to
  // 1; the number then ends the reply.
  for (;;) {
    if (depth_ == 0) {
      in_reply_ = false;
      return true;
    }
    if (depth_ == 1) ++index_;
    if (--left_[depth_ - 1] > 0) return true;
    --depth_;
  }
}

// What was held goes out first; the feed's bytes of the reply follow with the rest of the run.
bool ReplyScanner::DecidePass() {
  fate_ = Fate::kPass;
  if (held_.empty()) return true;
  // Held bytes mean that the reply began in an earlier feed, so no other reply of this feed can be
  // waiting ahead of them.
  const bool go_on = output_->Pass(held_.data(), held_.size());
  held_.clear();
  return go_on;
}

// The replies before this one in the feed go out; this one's bytes, held or not, go nowhere.
bool ReplyScanner::Refuse(RefusedMessage::Part part, std::size_t bytes) {
  fate_ = Fate::kSkip;
  refused_.too_long = part;
  refused_.too_long_bytes = bytes;
  refused_.pattern_message = kind_ == Kind::kPMessage;
  held_.clear();
  const std::size_t before = reply_start_ - run_;
  // Moved up so that neither Feed nor Fail passes the earlier replies a second time.
  run_ = reply_start_;
  return before == 0 || output_->Pass(data_ + reply_start_ - before, before);
}

// The complete replies before this one in the feed go out first, as they would have had the
// feed ended before it.
bool ReplyScanner::Fail(std::string error) {
  // If the output stops here, error_ stays empty and Feed reports kStopped instead of kFailed.
  if (in_reply_ && reply_start_ > run_ && !output_->Pass(data_ + run_, reply_start_ - run_))
    return false;
  held_.clear();
  error_ = std::move(error);
  return false;
}

}  // namespace redis
}  // namespace kestro
