// The subscriber connection's reader on server text read as a socket gives it: replies built by
// hiredis and refusals in order, nothing of a refused message kept, a stop or a failure said.
#include "reply_reader.h"

#include <gtest/gtest.h>
#include <hiredis/hiredis.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

using kestro::redis::RefusedMessage;
using kestro::redis::ReplyReader;
using kestro::redis::ReplyScanner;

std::string Bulk(const std::string& s) { return "$" + std::to_string(s.size()) + "\r\n" + s + "\r\n"; }
std::string Message(const std::string& channel, const std::string& text) {
  return "*3\r\n" + Bulk("message") + Bulk(channel) + Bulk(text);
}

// Writes down replies and refusals in one list, so their order can be checked. Replied reads str
// of each element, so it suits only replies whose elements are strings. stop_after counts both
// kinds of event; the default of -1 equals no count, so the recorder then never stops the reader.
class Recorder final : public ReplyReader::Listener {
 public:
  explicit Recorder(int stop_after = -1) : stop_after_(stop_after) {}
  bool Replied(const redisReply& r) override {
    std::string text;
    for (std::size_t i = 0; i < r.elements; ++i) text += (i ? " " : "") + std::string(r.element[i]->str, r.element[i]->len);
    events.push_back(text);
    return static_cast<int>(events.size()) != stop_after_;
  }
  bool Refused(const RefusedMessage& m) override {
    events.push_back("refused " + std::to_string(m.too_long_bytes) + " on " + std::string(m.channel.substr(0, 8)));
    return static_cast<int>(events.size()) != stop_after_;
  }
  std::vector<std::string> events;

 private:
  int stop_after_;
};

constexpr std::size_t kRead = 16 * 1024;  // as the connection reads

TEST(ReplyReaderTest, KeepsNothingOfARefusedMessageAndReadsOnAfterIt) {
  // One refusal for the text (10 << 20 is 10485760 bytes) and one for the channel name, with
  // ordinary messages around them to show that reading goes on.
  const std::string text = Message("tag/1", "1,1") + Message("tag/1", std::string(10 << 20, 't')) +
                           Message(std::string(2048, 'n'), "1") + Message("tag/1", "2,2");
  ReplyReader reader;
  ASSERT_TRUE(reader.ok());
  Recorder recorder;
  std::size_t most_kept = 0;
  for (std::size_t at = 0; at < text.size(); at += kRead) {
    ASSERT_EQ(reader.Feed(text.data() + at, std::min(kRead, text.size() - at), recorder), ReplyReader::Result::kDone);
    // Measured after every read: the long text spans about 640 of them, and none may leave a part
    // of it behind.
    most_kept = std::max(most_kept, reader.kept_bytes());
  }
  EXPECT_EQ(recorder.events, (std::vector<std::string>{"message tag/1 1,1", "refused 10485760 on tag/1",
                                                        "refused 2048 on nnnnnnnn", "message tag/1 2,2"}));
  EXPECT_LE(most_kept, ReplyScanner::kMaxHeldBytes);
  EXPECT_EQ(reader.kept_bytes(), 0u);
}

TEST(ReplyReaderTest, StopsWhenTheListenerSaysSoAndSaysWhyItFailed) {
  const std::string text = Message("tag/1", "1") + Message("tag/1", std::string(70000, 't')) + Message("tag/1", "3");
  // Stopping after 1 ends at the first reply, stopping after 2 at the refusal of the 70000-byte
  // text; the third message must not be reported in either case.
  for (int stop_after : {1, 2}) {
    ReplyReader reader;
    Recorder recorder(stop_after);
    EXPECT_EQ(reader.Feed(text.data(), text.size(), recorder), ReplyReader::Result::kStopped);
    EXPECT_EQ(recorder.events.size(), static_cast<std::size_t>(stop_after));
  }
  ReplyReader reader;
  Recorder recorder;
  const std::string bad = Message("tag/1", "1") + "!";
  EXPECT_EQ(reader.Feed(bad.data(), bad.size(), recorder), ReplyReader::Result::kFailed);
  EXPECT_EQ(reader.error(), "Protocol error, got \"!\" as reply type byte");
  // The message before the bad byte came in the same feed and is still delivered.
  EXPECT_EQ(recorder.events.size(), 1u);
  // A failure is final: even well-formed text is turned away, without a call to the listener.
  EXPECT_EQ(reader.Feed("+OK\r\n", 5, recorder), ReplyReader::Result::kFailed);
}

}  // namespace
