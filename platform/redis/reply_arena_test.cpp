// Replies built in the arena against those of hiredis's own functions, on the same server text:
// whole, and cut at every byte as reads may cut it.
#include "reply_arena.h"

#include <gtest/gtest.h>
#include <hiredis/hiredis.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using kestro::redis::ReplyArena;

std::string Dump(const redisReply* r) {
  switch (r->type) {
    case REDIS_REPLY_ARRAY: {
      std::string text = "[";
      for (size_t i = 0; i < r->elements; ++i) text += (i ? " " : "") + Dump(r->element[i]);
      return text + "]";
    }
    case REDIS_REPLY_INTEGER:
      return ":" + std::to_string(r->integer);
    case REDIS_REPLY_NIL:
      return "nil";
#if HIREDIS_MAJOR >= 1
    case REDIS_REPLY_DOUBLE:
      return "," + std::to_string(r->dval) + "'" + std::string(r->str, r->len) + "'";
    case REDIS_REPLY_BOOL:
      return "#" + std::to_string(r->integer);
#endif
    default:
      return std::to_string(r->type) + "'" + std::string(r->str, r->len) + "'";
  }
}

using ReaderPointer = std::unique_ptr<redisReader, void (*)(redisReader*)>;

// Every reply of text, read with hiredis's own functions in one feed.
std::vector<std::string> Expected(const std::string& text) {
  const ReaderPointer reader(redisReaderCreate(), redisReaderFree);
  std::vector<std::string> dumps;
  EXPECT_EQ(redisReaderFeed(reader.get(), text.data(), text.size()), REDIS_OK);
  for (;;) {
    void* reply = nullptr;
    EXPECT_EQ(redisReaderGetReply(reader.get(), &reply), REDIS_OK);
    if (reply == nullptr) break;
    dumps.push_back(Dump(static_cast<redisReply*>(reply)));
    freeReplyObject(reply);
  }
  return dumps;
}

// The same through the arena, fed in pieces of at most piece bytes, as the connection does it.
std::vector<std::string> FromArena(const std::string& text, size_t piece) {
  ReplyArena arena;
  const ReaderPointer reader(arena.CreateReader(), redisReaderFree);
  std::vector<std::string> dumps;
  for (size_t at = 0; at < text.size(); at += piece) {
    const std::string part = text.substr(at, piece);
    EXPECT_EQ(redisReaderFeed(reader.get(), part.data(), part.size()), REDIS_OK);
    for (;;) {
      void* reply = nullptr;
      EXPECT_EQ(redisReaderGetReply(reader.get(), &reply), REDIS_OK);
      if (reply == nullptr) break;
      dumps.push_back(Dump(static_cast<redisReply*>(reply)));
      arena.Reset();
    }
  }
  return dumps;
}

std::string Bulk(const std::string& s) { return "$" + std::to_string(s.size()) + "\r\n" + s + "\r\n"; }

// What a subscriber reads: confirmations, messages, pattern messages, and the odd other reply;
// a long message first, so that the reader trims and moves its buffer between replies.
std::string SubscriberStream() {
  std::string text = "*3\r\n" + Bulk("message") + Bulk("tag/1") + Bulk(std::string(3000, 'x'));
  text += "*3\r\n" + Bulk("subscribe") + Bulk("tag/1") + ":1\r\n";
  text += "*3\r\n" + Bulk("psubscribe") + Bulk("alarm/*") + ":2\r\n";
  for (int i = 0; i < 40; ++i) {
    text += "*3\r\n" + Bulk("message") + Bulk("tag/" + std::to_string(i)) + Bulk(std::to_string(i) + ".5,1700000000000");
    text += "*4\r\n" + Bulk("pmessage") + Bulk("alarm/*") + Bulk("alarm/1/" + std::to_string(i)) + Bulk("{}");
  }
  text += "+PONG\r\n-ERR unknown command\r\n$-1\r\n*-1\r\n*0\r\n$0\r\n\r\n";
  text += "*2\r\n*2\r\n:1\r\n" + Bulk("nested") + "*1\r\n$-1\r\n";
  return text;
}

TEST(ReplyArenaTest, BuildsTheRepliesHiredisBuildsHoweverReadsCutTheText) {
  const std::string text = SubscriberStream();
  const std::vector<std::string> expected = Expected(text);
  ASSERT_EQ(expected.size(), 90u);
  for (size_t piece : {text.size(), size_t{1}, size_t{2}, size_t{3}, size_t{7}, size_t{64}, size_t{1000}, size_t{4096}}) {
    SCOPED_TRACE("pieces of " + std::to_string(piece) + " bytes");
    EXPECT_EQ(FromArena(text, piece), expected);
  }
}

TEST(ReplyArenaTest, AReplyLargerThanUsualLeavesTheNextOnesIntact) {
  std::string text = "*200\r\n";
  for (int i = 0; i < 200; ++i) text += Bulk("element " + std::to_string(i));
  text += "*3\r\n" + Bulk("message") + Bulk("tag/1") + Bulk("1,2");
  text += text;
  EXPECT_EQ(FromArena(text, 100), Expected(text));
}

#if HIREDIS_MAJOR >= 1
// hiredis 1.x reads RESP3's doubles and booleans too; the arena builds them as hiredis does.
TEST(ReplyArenaTest, BuildsDoublesAndBooleansAsHiredisDoes) {
  const std::string text = "*4\r\n,3.25\r\n#t\r\n#f\r\n,-inf\r\n,1e300\r\n" + Bulk("after");
  ASSERT_EQ(Expected(text).size(), 3u);
  for (size_t piece : {text.size(), size_t{1}, size_t{5}}) {
    SCOPED_TRACE("pieces of " + std::to_string(piece) + " bytes");
    EXPECT_EQ(FromArena(text, piece), Expected(text));
  }
}
#endif

}  // namespace
