// Reading tag messages as the subscriber connection does, in 16 KiB reads: hiredis's reader with
// the arena alone, and behind the ReplyScanner (the ReplyReader), to show what the scanner costs
// per message.
#include "reply_reader.h"

#include <benchmark/benchmark.h>
#include <hiredis/hiredis.h>

#include <algorithm>
#include <string>

namespace {

using kestro::redis::RefusedMessage;
using kestro::redis::ReplyArena;
using kestro::redis::ReplyReader;

constexpr int kMessages = 10000;
constexpr std::size_t kRead = 16 * 1024;

std::string Bulk(const std::string& s) { return "$" + std::to_string(s.size()) + "\r\n" + s + "\r\n"; }

// Built once and shared, so both benchmarks read the same bytes. The channel names repeat after
// 1000 messages, from tag/0 to tag/999.
const std::string& Messages() {
  static const std::string text = [] {
    std::string t;
    for (int i = 0; i < kMessages; ++i)
      t += "*3\r\n" + Bulk("message") + Bulk("tag/" + std::to_string(i % 1000)) +
           Bulk(std::to_string(i) + ".5,1700000000000");
    return t;
  }();
  return text;
}

// The text ends with a complete message, so each iteration starts with the reader between two
// replies. hiredis gets each 16 KiB read whole here, while ReplyReader passes it on in slices of 2
// KiB; the difference between the two results includes that.
void ReaderAlone(benchmark::State& state) {
  const std::string& text = Messages();
  ReplyArena arena;
  redisReader* const reader = arena.CreateReader();
  for (auto _ : state) {
    for (std::size_t at = 0; at < text.size(); at += kRead) {
      redisReaderFeed(reader, text.data() + at, std::min(kRead, text.size() - at));
      void* reply = nullptr;
      while (redisReaderGetReply(reader, &reply) == REDIS_OK && reply != nullptr) {
        benchmark::DoNotOptimize(static_cast<redisReply*>(reply)->elements);
        // Reset follows each reply rather than each read, since one read completes many replies.
        arena.Reset();
      }
    }
  }
  redisReaderFree(reader);
  // Counts messages, not iterations, so the rate shown is messages per second.
  state.SetItemsProcessed(state.iterations() * kMessages);
}

void BehindTheScanner(benchmark::State& state) {
  class Count final : public ReplyReader::Listener {
   public:
    // Touches the same field as ReaderAlone and returns true, so that no feed stops early.
    bool Replied(const redisReply& reply) override {
      benchmark::DoNotOptimize(reply.elements);
      return true;
    }
    bool Refused(const RefusedMessage&) override { return true; }
  } count;
  const std::string& text = Messages();
  ReplyReader reader;
  for (auto _ : state)
    for (std::size_t at = 0; at < text.size(); at += kRead)
      reader.Feed(text.data() + at, std::min(kRead, text.size() - at), count);
  state.SetItemsProcessed(state.iterations() * kMessages);
}

BENCHMARK(ReaderAlone);
BENCHMARK(BehindTheScanner);

}  // namespace
