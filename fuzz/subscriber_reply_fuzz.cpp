// The subscriber connection's ReplyReader on any server bytes: between reads it never keeps more
// than ReplyScanner::kMaxReplyBytes, no message it hands on has a part beyond its bound, every
// refusal names a part beyond it, and the bytes read whole or in small reads give the same
// replies and refusals, in order, and fail alike.
//
// Input: one byte for the size of the small reads (1 to 256, times 64 for streams beyond 8 KiB),
// then the server's bytes, where 0xff n c stands for (n + 1) KiB of the byte c, so that short
// inputs reach the bounds.
#include "fuzz/check.h"
#include "platform/redis/reply_reader.h"

#include <hiredis/hiredis.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace {

using kestro::redis::RefusedMessage;
using kestro::redis::ReplyReader;
using kestro::redis::ReplyScanner;

constexpr std::size_t kMaxStreamBytes = 160 * 1024;  // beyond two replies of the largest size taken

std::string Stream(const std::uint8_t* data, std::size_t size) {
  std::string stream;
  for (std::size_t i = 0; i < size && stream.size() < kMaxStreamBytes; ++i) {
    if (data[i] == 0xff && i + 2 < size) {
      stream.append((data[i + 1] + 1u) * 1024u, static_cast<char>(data[i + 2]));
      i += 2;
    } else {
      stream.push_back(static_cast<char>(data[i]));
    }
  }
  return stream;
}

bool IsText(const redisReply* r) { return r->type == REDIS_REPLY_STRING; }

void Dump(const redisReply& r, std::string* out) {
  *out += std::to_string(r.type) + ":";
  if (r.type == REDIS_REPLY_INTEGER) *out += std::to_string(r.integer);
  if (r.str != nullptr) *out += std::to_string(r.len) + "'" + std::string(r.str, r.len);
  for (std::size_t i = 0; i < r.elements; ++i) Dump(*r.element[i], out);
  *out += ";";
}

class Record final : public ReplyReader::Listener {
 public:
  bool Replied(const redisReply& r) override {
    if (r.type == REDIS_REPLY_ARRAY && (r.elements == 3 || r.elements == 4) &&
        std::all_of(r.element, r.element + r.elements, IsText)) {
      const std::string_view kind(r.element[0]->str, r.element[0]->len);
      if ((kind == "message" && r.elements == 3) || (kind == "pmessage" && r.elements == 4)) {
        for (std::size_t i = 1; i + 1 < r.elements; ++i)
          FUZZ_CHECK(r.element[i]->len <= ReplyScanner::kMaxNameBytes);
        FUZZ_CHECK(r.element[r.elements - 1]->len <= ReplyScanner::kMaxTextBytes);
      }
    }
    events.emplace_back();
    Dump(r, &events.back());
    return true;
  }
  bool Refused(const RefusedMessage& m) override {
    const std::size_t bound =
        m.too_long == RefusedMessage::Part::kText ? ReplyScanner::kMaxTextBytes : ReplyScanner::kMaxNameBytes;
    FUZZ_CHECK(m.too_long_bytes > bound);
    FUZZ_CHECK(m.channel.size() <= ReplyScanner::kMaxNameBytes);
    events.push_back("refused " + std::to_string(static_cast<int>(m.too_long)) + " " +
                     std::to_string(m.too_long_bytes) + " " + std::string(m.channel));
    return true;
  }

  std::vector<std::string> events;
  bool failed = false;
};

Record Read(const std::string& stream, std::size_t piece) {
  ReplyReader reader;
  FUZZ_CHECK(reader.ok());
  Record record;
  for (std::size_t at = 0; at < stream.size() && !record.failed; at += piece) {
    const std::size_t size = std::min(piece, stream.size() - at);
    const ReplyReader::Result result = reader.Feed(stream.data() + at, size, record);
    FUZZ_CHECK(result != ReplyReader::Result::kStopped);
    record.failed = result == ReplyReader::Result::kFailed;
    FUZZ_CHECK(record.failed == !reader.error().empty());
    if (!record.failed) FUZZ_CHECK(reader.kept_bytes() <= ReplyScanner::kMaxReplyBytes);
  }
  return record;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string stream = Stream(data + 1, size - 1);
  if (stream.empty()) return 0;
  // A long stream in reads of a byte takes too long to try many.
  const std::size_t piece = (data[0] + 1u) * (stream.size() > 8192 ? 64 : 1);
  const Record whole = Read(stream, stream.size());
  const Record cut = Read(stream, piece);
  FUZZ_CHECK(whole.failed == cut.failed);
  FUZZ_CHECK(whole.events == cut.events);
  return 0;
}
