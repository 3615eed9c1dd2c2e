// tessmer-ingest-reference SOCKET TAGS COUNT: the yardstick of the ingest benchmarks. A plain
// hiredis subscriber of tag/1 .. tag/TAGS that only counts the messages; it prints "subscribed"
// once the subscriptions stand and "received COUNT" when COUNT messages have arrived, then ends
// (or after 120 s without reaching COUNT, with status 1). With COUNT 0 it counts until no message
// has come for 2 s and prints "received N" (status 0): for a producer bounded by time.
#include <hiredis/hiredis.h>

#include <sys/time.h>

#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: tessmer-ingest-reference SOCKET TAGS COUNT\n");
    return 2;
  }
  const int tags = std::atoi(argv[2]);
  const long long count = std::atoll(argv[3]);
  redisContext* c = redisConnectUnix(argv[1]);
  if (!c || c->err) {
    std::fprintf(stderr, "cannot connect to %s\n", argv[1]);
    return 1;
  }
  for (int i = 1; i <= tags; ++i) redisAppendCommand(c, "SUBSCRIBE tag/%d", i);
  for (int i = 1; i <= tags; ++i) {
    void* reply = nullptr;
    if (redisGetReply(c, &reply) != REDIS_OK) return 1;
    freeReplyObject(reply);
  }
  std::printf("subscribed\n");
  std::fflush(stdout);
  timeval timeout{count > 0 ? 120 : 2, 0};
  redisSetTimeout(c, timeout);
  long long received = 0;
  while (count == 0 || received < count) {
    void* reply = nullptr;
    if (redisGetReply(c, &reply) != REDIS_OK) {
      if (count == 0 && received > 0) break;
      std::printf("received %lld of %lld\n", received, count);
      return 1;
    }
    ++received;
    freeReplyObject(reply);
  }
  std::printf("received %lld\n", received);
  redisFree(c);
  return 0;
}
