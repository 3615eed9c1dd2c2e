// The scanner on server text in tables: what it passes, refuses and fails on, the same whether the
// text comes whole or cut into small reads, and what it holds between reads.
#include "reply_scanner.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

using kestro::redis::RefusedMessage;
using kestro::redis::ReplyScanner;
using Part = RefusedMessage::Part;

// The length comes from the string itself, so Bulk("tag/1") is "$5\r\ntag/1\r\n", an empty s gives
// "$0\r\n\r\n", and a CR LF inside s counts as content.
std::string Bulk(const std::string& s) { return "$" + std::to_string(s.size()) + "\r\n" + s + "\r\n"; }
std::string Message(const std::string& channel, const std::string& text) {
  return "*3\r\n" + Bulk("message") + Bulk(channel) + Bulk(text);
}
std::string PMessage(const std::string& pattern, const std::string& channel, const std::string& text) {
  return "*4\r\n" + Bulk("pmessage") + Bulk(pattern) + Bulk(channel) + Bulk(text);
}

// Copies what it needs of m.channel, a view, into the result, which can then outlive the Refused
// call. Only 20 bytes of the channel are shown; channel_bytes still gives its full length.
std::string Describe(const RefusedMessage& m) {
  const char* part = m.too_long == Part::kText ? "text" : m.too_long == Part::kChannel ? "channel" : "pattern";
  return std::string(m.pattern_message ? "pmessage" : "message") + " refused, " + part + " of " +
         std::to_string(m.too_long_bytes) + " bytes, channel " +
         std::string(m.channel.substr(0, 20)) + " of " + std::to_string(m.channel_bytes) + " bytes";
}

// What came out, in order: the bytes passed (consecutive passes joined), refusals and the error.
struct Outcome {
  std::vector<std::string> events;
  std::size_t most_held = 0;

  // Joining neighbouring passes makes the events independent of how the scanner portions out its
  // bytes: "+PO" then "NG\r\n" becomes the one event "pass +PONG\r\n". A refusal between two
  // passes keeps them apart, so the order is still tested.
  void Add(std::string event, bool pass) {
    if (pass && !events.empty() && events.back().rfind("pass ", 0) == 0)
      events.back() += event;
    else
      events.push_back((pass ? "pass " : "") + event);
  }
};

class Recorder final : public ReplyScanner::Output {
 public:
  explicit Recorder(Outcome* outcome) : outcome_(outcome) {}
  bool Pass(const char* data, std::size_t size) override {
    // An empty pass joined to the one before it would leave no trace in the events, so it has to
    // be caught here.
    EXPECT_GT(size, 0u);
    outcome_->Add(std::string(data, size), true);
    return true;
  }
  bool Refused(const RefusedMessage& message) override {
    outcome_->Add(Describe(message), false);
    return true;
  }

 private:
  Outcome* outcome_;
};

std::string AllPassed(const Outcome& outcome) {
  std::string passed;
  for (const std::string& event : outcome.events)
    if (event.rfind("pass ", 0) == 0) passed += event.substr(5);
  return passed;
}
std::vector<std::string> AllButPasses(const Outcome& outcome) {
  std::vector<std::string> others;
  for (const std::string& event : outcome.events)
    if (event.rfind("pass ", 0) != 0) others.push_back(event);
  return others;
}

// Feeds text to a new scanner, piece bytes at a time; piece must not be 0, or the loop would never
// advance. The last piece may be shorter: 10 bytes in pieces of 7 are fed as 7 and 3.
Outcome Scan(const std::string& text, std::size_t piece) {
  ReplyScanner scanner;
  Outcome outcome;
  Recorder recorder(&outcome);
  for (std::size_t at = 0; at < text.size(); at += piece) {
    // A copy that dies with each turn of the loop, so a scanner that kept a pointer into an
    // earlier piece, instead of its bytes, would be reading freed memory.
    const std::string part = text.substr(at, piece);
    if (scanner.Feed(part.data(), part.size(), recorder) == ReplyScanner::Result::kFailed) {
      outcome.Add("failed: " + scanner.error(), false);
      break;
    }
    outcome.most_held = std::max(outcome.most_held, scanner.held_bytes());
  }
  return outcome;
}

// The expected events below spell the limits out as numbers: 65537 is kText + 1, 1025 is kName + 1
// and 73728 is kMaxReplyBytes (65536 + 8 * 1024). A change to a limit in the header has to be
// carried into those strings.
const std::size_t kText = ReplyScanner::kMaxTextBytes;
const std::size_t kName = ReplyScanner::kMaxNameBytes;

// Replies a subscriber reads, all of which pass.
std::string Ordinary() {
  std::string text = "*3\r\n" + Bulk("subscribe") + Bulk("tag/1") + ":1\r\n";
  text += "*3\r\n" + Bulk("psubscribe") + Bulk("alarm/*") + ":2\r\n";
  text += Message("tag/1", "1.5,1700000000000") + PMessage("alarm/*", "alarm/1/2", "{}");
  // The edges of the message shape: an empty text, an empty channel, and a null text, which has no
  // bytes to measure against the bound.
  text += Message("tag/1", "") + Message("", "x") + "*3\r\n" + Bulk("message") + Bulk("tag/1") + "$-1\r\n";
  // A CR not followed by LF belongs to its line, so "+a\rb" is one simple string. Null and empty
  // arrays are complete with their header and wait for no elements.
  text += "+PONG\r\n-ERR unknown command\r\n:-12\r\n$-1\r\n*-1\r\n*0\r\n$0\r\n\r\n+a\rb\r\n";
  text += "*2\r\n*2\r\n:1\r\n" + Bulk("nested") + "*1\r\n$-1\r\n";
  return text;
}

TEST(ReplyScannerTest, PassesRefusesAndFailsAlikeHoweverReadsCutTheText) {
  const std::string ok = Ordinary();
  const std::string long_name(kName + 1, 'n');
  // events is what one feed of the whole text must give. Some failing cases cross a bound only in
  // sum: "*1000" then "*100" declares 1100 elements though neither passes 1024 alone, and two
  // parts of 65536 bytes pass 73728 only together. The look-alikes carry texts of 65537 bytes and
  // still pass, because the reply bound, not the text bound, applies to them.
  const struct {
    const char* name;
    std::string text;
    std::vector<std::string> events;
  } cases[] = {
      {"ordinary replies pass unchanged", ok, {"pass " + ok}},
      {"parts of the longest sizes taken pass",
       Message(std::string(kName, 'c'), std::string(kText, 't')) +
           PMessage(std::string(kName, 'p'), std::string(kName, 'c'), std::string(kText, 't')),
       {"pass " + Message(std::string(kName, 'c'), std::string(kText, 't')) +
        PMessage(std::string(kName, 'p'), std::string(kName, 'c'), std::string(kText, 't'))}},
      {"a text one byte longer is refused between the replies around it",
       ok + Message("tag/1", std::string(kText + 1, 't')) + ok,
       {"pass " + ok, "message refused, text of 65537 bytes, channel tag/1 of 5 bytes", "pass " + ok}},
      {"so is a pattern message's",
       PMessage("alarm/*", "alarm/1/2", std::string(1 << 20, 't')) + ok,
       {"pmessage refused, text of 1048576 bytes, channel alarm/1/2 of 9 bytes", "pass " + ok}},
      {"a channel name one byte longer, with its first bytes",
       Message(long_name, "1,2") + ok,
       {"message refused, channel of 1025 bytes, channel nnnnnnnnnnnnnnnnnnnn of 1025 bytes", "pass " + ok}},
      {"a pattern message's channel or pattern",
       PMessage("alarm/*", long_name, "1") + PMessage(long_name, "tag/1", "1"),
       {"pmessage refused, channel of 1025 bytes, channel nnnnnnnnnnnnnnnnnnnn of 1025 bytes",
        "pmessage refused, pattern of 1025 bytes, channel tag/1 of 5 bytes"}},
      {"refused messages back to back",
       Message(long_name, std::string(kText + 1, 't')) + Message("tag/2", std::string(kText + 1, 't')),
       {"message refused, channel of 1025 bytes, channel nnnnnnnnnnnnnnnnnnnn of 1025 bytes",
        "message refused, text of 65537 bytes, channel tag/2 of 5 bytes"}},
      {"look-alikes of messages pass within the reply bound",
       "*4\r\n" + Bulk("message") + Bulk("a") + Bulk("b") + Bulk(std::string(kText + 1, 't')) +
           "*3\r\n" + Bulk("messagE") + Bulk(long_name) + Bulk(std::string(kText + 1, 't')) +
           "*3\r\n" + Bulk("message") + ":1\r\n" + Bulk(std::string(kText + 1, 't')),
       {"pass *4\r\n" + Bulk("message") + Bulk("a") + Bulk("b") + Bulk(std::string(kText + 1, 't')) +
        "*3\r\n" + Bulk("messagE") + Bulk(long_name) + Bulk(std::string(kText + 1, 't')) +
        "*3\r\n" + Bulk("message") + ":1\r\n" + Bulk(std::string(kText + 1, 't'))}},
      {"a bulk string beyond the reply bound fails, after the replies before it",
       ok + Bulk(std::string(ReplyScanner::kMaxReplyBytes, 'x')),
       {"pass " + ok, "failed: Reply longer than 73728 bytes"}},
      {"so does a line", "+" + std::string(ReplyScanner::kMaxReplyBytes, 'x') + "\r\n",
       {"failed: Reply longer than 73728 bytes"}},
      {"and an array of such parts", "*2\r\n" + Bulk(std::string(kText, 'x')) + Bulk(std::string(kText, 'x')),
       {"failed: Reply longer than 73728 bytes"}},
      {"too many elements", "*1025\r\n", {"failed: Reply of more than 1024 elements"}},
      {"too many in all", "*1000\r\n*100\r\n", {"failed: Reply of more than 1024 elements"}},
      {"nested too deep", "*1\r\n*1\r\n*1\r\n*1\r\n*1\r\n", {"failed: Reply nested deeper than 4 arrays"}},
      {"no type byte", ok + "?x\r\n", {"pass " + ok, "failed: Protocol error, got \"?\" as reply type byte"}},
      {"a length of another kind", "$-2\r\n", {"failed: Protocol error: bad length"}},
      {"a length with a sign", "*+1\r\n", {"failed: Protocol error: bad length"}},
      {"a length of 19 digits", "$1000000000000000000\r\n", {"failed: Protocol error: bad length"}},
      {"no length", "$\r\n", {"failed: Protocol error: bad length"}},
      {"a length not ended by CR LF", "$1\rx", {"failed: Protocol error: length not ended by CRLF"}},
      {"a bulk string not ended by CR LF", "$1\r\nab\r\n", {"failed: Protocol error: bulk string not ended by CRLF"}},
      {"not ended in a refused message",
       "*3\r\n" + Bulk("message") + Bulk("tag/1") + "$65537\r\n" + std::string(kText + 1, 't') + "xx",
       {"failed: Protocol error: bulk string not ended by CRLF"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Outcome whole = Scan(c.text, c.text.size());
    EXPECT_EQ(whole.events, c.events);
    // A feed that takes in complete replies must leave nothing held; where the feed fails, Scan
    // leaves most_held at 0.
    EXPECT_EQ(whole.most_held, 0u);
    // Pieces of 1 byte put a cut at every place, between CR and LF and inside a length included;
    // 16384 is the size of one read in subscriber_connection.cpp.
    for (std::size_t piece : {1, 2, 3, 7, 64, 1000, 16384}) {
      SCOPED_TRACE("pieces of " + std::to_string(piece) + " bytes");
      const Outcome cut = Scan(c.text, piece);
      if (c.events.back().rfind("failed", 0) != 0) {
        EXPECT_EQ(cut.events, c.events);
      } else {
        // What earlier reads gave of the failing reply has passed (these cases refuse nothing
        // before the failure).
        EXPECT_EQ(AllButPasses(cut), AllButPasses(whole));
        // The two compares are prefix tests. The cut feeds must pass at least what the whole feed
        // did, such as the ordinary replies before "?x", and what they pass must be the beginning
        // of the input, with no byte changed, dropped or repeated.
        EXPECT_EQ(AllPassed(cut).compare(0, AllPassed(whole).size(), AllPassed(whole)), 0);
        EXPECT_EQ(c.text.compare(0, AllPassed(cut).size(), AllPassed(cut)), 0);
      }
      EXPECT_LE(cut.most_held, ReplyScanner::kMaxHeldBytes);
    }
  }
}

// Undecided bytes are held until the text's length, and no longer: cut just before it, the
// message's longest beginning is held, and the next read passes or drops it.
TEST(ReplyScannerTest, HoldsAMessageOnlyUntilItsTextsLength) {
  const std::string pattern(kName, 'p'), channel(kName, 'c');
  const std::string head = "*4\r\n" + Bulk("pmessage") + Bulk(pattern) + Bulk(channel);
  // Both texts follow the same beginning, so the two runs differ only in what the text's length
  // decides.
  for (const std::string& text : {std::string("1,2"), std::string(kText + 1, 't')}) {
    const std::string whole = head + Bulk(text);
    ReplyScanner scanner;
    Outcome outcome;
    Recorder recorder(&outcome);
    // head is 2084 bytes: 4 for the array header, 14 for "pmessage" and 1033 for each name. The
    // three bytes more are "$3\r" for the short text and "$65" for the long one; in neither has
    // the length's line ended, so the scanner must hold all 2087 bytes, of the 2304 it may.
    const std::size_t cut = head.size() + 3;  // "$6" of the text's length
    ASSERT_EQ(scanner.Feed(whole.data(), cut, recorder), ReplyScanner::Result::kDone);
    EXPECT_EQ(scanner.held_bytes(), cut);
    EXPECT_LE(scanner.held_bytes(), ReplyScanner::kMaxHeldBytes);
    EXPECT_TRUE(outcome.events.empty());
    ASSERT_EQ(scanner.Feed(whole.data() + cut, whole.size() - cut, recorder), ReplyScanner::Result::kDone);
    EXPECT_EQ(scanner.held_bytes(), 0u);
    EXPECT_EQ(outcome.events.size(), 1u);
    EXPECT_EQ(outcome.events.front().rfind("pass ", 0) == 0, text.size() <= kText);
  }
}

// An output that says stop ends the feed at once.
TEST(ReplyScannerTest, StopsWhenTheOutputSaysSo) {
  class StopAtRefusal final : public ReplyScanner::Output {
   public:
    bool Pass(const char*, std::size_t) override { return ++passes, true; }
    bool Refused(const RefusedMessage&) override { return ++refusals, false; }
    int passes = 0, refusals = 0;
  } output;
  // All three messages are in one feed. The first must come out in a single Pass call; the refusal
  // of the second ends the feed, so the third, which would raise passes to 2, is never reached.
  const std::string text = Message("tag/1", "1") + Message("tag/1", std::string(kText + 1, 't')) + Message("tag/1", "2");
  ReplyScanner scanner;
  EXPECT_EQ(scanner.Feed(text.data(), text.size(), output), ReplyScanner::Result::kStopped);
  EXPECT_EQ(output.passes, 1);
  EXPECT_EQ(output.refusals, 1);
}

}  // namespace
