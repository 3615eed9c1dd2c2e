// The least a Redis-to-MQTT forwarder can do, as the yardstick of quavix's throughput: a hiredis
// subscriber to the given channel patterns that publishes every message through libmosquitto
// unchanged, under its channel name, with no parsing and no logging.
//
// minimal-forwarder SOCKET MQTT_HOST MQTT_PORT PATTERN...
// Prints "ready" once connected to both sides and subscribed.
#include <hiredis/hiredis.h>
#include <mosquitto.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace {
std::atomic<bool> connected{false};
void OnConnect(struct mosquitto*, void*, int rc) {
  if (rc == 0) connected = true;
}
}  // namespace

int main(int argc, char** argv) {
  if (argc < 5) {
    std::fprintf(stderr, "usage: %s SOCKET MQTT_HOST MQTT_PORT PATTERN...\n", argv[0]);
    return 2;
  }
  redisContext* redis = redisConnectUnix(argv[1]);
  if (!redis || redis->err) {
    std::fprintf(stderr, "cannot connect to redis\n");
    return 1;
  }

  mosquitto_lib_init();
  struct mosquitto* mosq = mosquitto_new(nullptr, true, nullptr);
  mosquitto_connect_callback_set(mosq, OnConnect);
  if (mosquitto_connect_async(mosq, argv[2], std::atoi(argv[3]), 120) != MOSQ_ERR_SUCCESS ||
      mosquitto_loop_start(mosq) != MOSQ_ERR_SUCCESS) {
    std::fprintf(stderr, "cannot connect to the broker\n");
    return 1;
  }
  for (int i = 0; i < 1000 && !connected; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  if (!connected) return 1;

  std::vector<const char*> words = {"PSUBSCRIBE"};
  for (int i = 4; i < argc; ++i) words.push_back(argv[i]);
  redisAppendCommandArgv(redis, static_cast<int>(words.size()), words.data(), nullptr);
  for (size_t i = 1; i < words.size(); ++i) {
    void* reply = nullptr;
    if (redisGetReply(redis, &reply) != REDIS_OK) return 1;
    freeReplyObject(reply);
  }
  std::printf("ready\n");
  std::fflush(stdout);

  void* raw = nullptr;
  while (redisGetReply(redis, &raw) == REDIS_OK) {
    auto* reply = static_cast<redisReply*>(raw);
    // pmessage, pattern, channel, message
    if (reply->type == REDIS_REPLY_ARRAY && reply->elements == 4) {
      const redisReply* channel = reply->element[2];
      const redisReply* message = reply->element[3];
      mosquitto_publish(mosq, nullptr, channel->str, static_cast<int>(message->len), message->str, 0, true);
    }
    freeReplyObject(reply);
  }
  return 1;
}
