// The least a Redis-to-MQTT forwarder can do, as the yardstick of quavix's cost: a hiredis
// subscriber to the given channels (a name with a glob character as a pattern, as quavix does)
// that publishes every message through libmosquitto unchanged, under its channel name, QoS 0,
// retained, with no parsing and no logging.
//
// minimal-forwarder [--network-thread] SOCKET MQTT_HOST MQTT_PORT CHANNEL...
// By default one thread polls both sockets and each publish is written on the spot (the
// single-thread limit); with --network-thread libmosquitto runs its own network thread, which
// each publish wakes. Prints "ready" once connected to both sides and subscribed.
#include <hiredis/hiredis.h>
#include <mosquitto.h>

#include <poll.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

std::atomic<bool> connected{false};

void Publish(struct mosquitto* mosq, const redisReply* reply) {
  // message, channel, message; or pmessage, pattern, channel, message
  if (reply->type != REDIS_REPLY_ARRAY || reply->elements < 3 || reply->element[0]->type != REDIS_REPLY_STRING)
    return;
  const bool pmessage = std::strcmp(reply->element[0]->str, "pmessage") == 0;
  if (pmessage ? reply->elements != 4 : std::strcmp(reply->element[0]->str, "message") != 0) return;
  const redisReply* channel = reply->element[pmessage ? 2 : 1];
  const redisReply* message = reply->element[pmessage ? 3 : 2];
  mosquitto_publish(mosq, nullptr, channel->str, static_cast<int>(message->len), message->str, 0, true);
}

int RunWithNetworkThread(redisContext* redis, struct mosquitto* mosq) {
  void* raw = nullptr;
  while (redisGetReply(redis, &raw) == REDIS_OK) {
    Publish(mosq, static_cast<redisReply*>(raw));
    freeReplyObject(raw);
  }
  return 1;
}

int RunOnOneThread(redisContext* redis, struct mosquitto* mosq) {
  auto last_misc = std::chrono::steady_clock::now();
  for (;;) {
    const short mqtt_events = static_cast<short>(POLLIN | (mosquitto_want_write(mosq) ? POLLOUT : 0));
    pollfd fds[2] = {{redis->fd, POLLIN, 0}, {mosquitto_socket(mosq), mqtt_events, 0}};
    if (poll(fds, 2, 1000) < 0) return 1;
    if (fds[0].revents & POLLIN) {
      if (redisBufferRead(redis) != REDIS_OK) return 1;
      void* raw = nullptr;
      while (redisGetReplyFromReader(redis, &raw) == REDIS_OK && raw != nullptr) {
        Publish(mosq, static_cast<redisReply*>(raw));
        freeReplyObject(raw);
      }
    }
    if ((fds[1].revents & POLLIN) && mosquitto_loop_read(mosq, 1) != MOSQ_ERR_SUCCESS) return 1;
    if ((fds[1].revents & POLLOUT) && mosquitto_loop_write(mosq, 1) != MOSQ_ERR_SUCCESS) return 1;
    if (std::chrono::steady_clock::now() - last_misc > std::chrono::seconds(1)) {
      mosquitto_loop_misc(mosq);
      last_misc = std::chrono::steady_clock::now();
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  const bool network_thread = argc > 1 && std::strcmp(argv[1], "--network-thread") == 0;
  if (network_thread) --argc, ++argv;
  if (argc < 5) {
    std::fprintf(stderr, "usage: minimal-forwarder [--network-thread] SOCKET MQTT_HOST MQTT_PORT CHANNEL...\n");
    return 2;
  }
  redisContext* redis = redisConnectUnix(argv[1]);
  if (!redis || redis->err) {
    std::fprintf(stderr, "cannot connect to redis\n");
    return 1;
  }

  mosquitto_lib_init();
  struct mosquitto* mosq = mosquitto_new(nullptr, true, nullptr);
  mosquitto_connect_callback_set(mosq, [](struct mosquitto*, void*, int rc) {
    if (rc == 0) connected = true;
  });
  if (network_thread) {
    if (mosquitto_connect_async(mosq, argv[2], std::atoi(argv[3]), 120) != MOSQ_ERR_SUCCESS ||
        mosquitto_loop_start(mosq) != MOSQ_ERR_SUCCESS)
      return 1;
    for (int i = 0; i < 1000 && !connected; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  } else {
    if (mosquitto_connect(mosq, argv[2], std::atoi(argv[3]), 120) != MOSQ_ERR_SUCCESS) return 1;
    for (int i = 0; i < 100 && !connected; ++i) mosquitto_loop(mosq, 100, 1);
  }
  if (!connected) {
    std::fprintf(stderr, "cannot connect to the broker\n");
    return 1;
  }

  std::vector<const char*> channels = {"SUBSCRIBE"}, patterns = {"PSUBSCRIBE"};
  for (int i = 4; i < argc; ++i)
    (std::strpbrk(argv[i], "*?[\\") ? patterns : channels).push_back(argv[i]);
  for (std::vector<const char*>* words : {&channels, &patterns})
    if (words->size() > 1)
      redisAppendCommandArgv(redis, static_cast<int>(words->size()), words->data(), nullptr);
  for (int i = 4; i < argc; ++i) {
    void* reply = nullptr;
    if (redisGetReply(redis, &reply) != REDIS_OK) return 1;
    freeReplyObject(reply);
  }
  std::printf("ready\n");
  std::fflush(stdout);
  return network_thread ? RunWithNetworkThread(redis, mosq) : RunOnOneThread(redis, mosq);
}
