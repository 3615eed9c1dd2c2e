// Redis-to-MQTT forwarding cost of quavix against the minimal forwarder, in one run.
//
// Each benchmark starts a private redis-server and mosquitto broker, the forwarder under test
// (quavix with 100 aliases, or minimal-forwarder on the same 100 channels, on one thread or with
// libmosquitto's network thread) and a counting MQTT subscriber, then publishes values that
// always change, spread over the 100 channels, until all have arrived at the subscriber:
//   - paced: kPacedMessages at kPacedRate messages per second, in rounds of one value per channel
//     (every 10 ms), as producers that sample all their tags at once send them;
//   - unpaced: kMessages as fast as they go, at most kWindow in flight.
// Counters: msgs/s (end to end), CPU µs per message (see CpuMicros) and peak RSS of the forwarder
// process; a run in which a message is missing is an error.
// Runs inside testsupport/sandbox (the Redis socket path is fixed): see run-quavix-forwarding.
#include "testsupport/mqtt_broker.h"
#include "testsupport/process.h"
#include "testsupport/redis_server.h"

#include <benchmark/benchmark.h>
#include <hiredis/hiredis.h>
#include <mosquitto.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <dirent.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kTopics = 100;
constexpr long kMessages = 200000;
constexpr long kWindow = 2000;
constexpr long kPacedMessages = 50000;
constexpr long kPacedRate = 10000;
constexpr auto kTimeLimit = std::chrono::seconds(120);

// A subscriber that only counts.
class Counter {
 public:
  explicit Counter(int port) {
    mosquitto_lib_init();
    mosq_ = mosquitto_new(nullptr, true, this);
    mosquitto_connect_callback_set(mosq_, [](struct mosquitto* m, void*, int rc) {
      if (rc == 0) mosquitto_subscribe(m, nullptr, "#", 0);
    });
    mosquitto_subscribe_callback_set(mosq_, [](struct mosquitto*, void* self, int, int, const int*) {
      static_cast<Counter*>(self)->subscribed = true;
    });
    mosquitto_message_callback_set(mosq_, [](struct mosquitto*, void* self, const struct mosquitto_message* m) {
      if (!m->retain) ++static_cast<Counter*>(self)->received;
    });
    mosquitto_connect(mosq_, testsupport::MqttBroker::kHost, port, 60);
    mosquitto_loop_start(mosq_);
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    while (!subscribed && Clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    if (!subscribed) throw std::runtime_error("counter did not subscribe");
  }
  ~Counter() {
    mosquitto_disconnect(mosq_);
    mosquitto_loop_stop(mosq_, true);
    mosquitto_destroy(mosq_);
  }
  std::atomic<long> received{0};
  std::atomic<bool> subscribed{false};

 private:
  struct mosquitto* mosq_;
};

std::string Channel(long i) { return "tag/" + std::to_string(i % kTopics); }

// The CPU time of a process in microseconds: the scheduler's run time of each of its threads,
// to the microsecond (/proc/PID/task/TID/sched), or where the kernel does not show it, utime +
// stime, which come in clock ticks (10 ms, a tenth of a paced run's time).
double CpuMicros(pid_t pid) {
  const std::string proc = "/proc/" + std::to_string(pid);
  double run_ms = 0;
  bool found = false;
  if (DIR* tasks = opendir((proc + "/task").c_str())) {
    while (const dirent* task = readdir(tasks)) {
      if (task->d_name[0] == '.') continue;
      std::ifstream sched(proc + "/task/" + task->d_name + "/sched");
      for (std::string line; std::getline(sched, line);)
        if (line.rfind("se.sum_exec_runtime", 0) == 0) {
          run_ms += std::stod(line.substr(line.find(':') + 1));
          found = true;
        }
    }
    closedir(tasks);
  }
  if (found) return run_ms * 1000;
  std::ifstream stat(proc + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  std::istringstream fields(text.substr(text.rfind(')') + 2));
  std::string skip;
  for (int i = 3; i < 14; ++i) fields >> skip;  // fields 3..13
  long long utime = 0, stime = 0;
  fields >> utime >> stime;
  return (utime + stime) * 1e6 / static_cast<double>(sysconf(_SC_CLK_TCK));
}

long PeakRssKb(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  return -1;
}

enum class Forwarder { kQuavix, kSingleThread, kNetworkThread };

void Forward(benchmark::State& state, Forwarder kind, bool paced) {
  testsupport::RedisServer redis;
  redis.Start();
  testsupport::MqttBroker broker;
  broker.Start();

  std::unique_ptr<testsupport::Process> forwarder;
  if (kind == Forwarder::kQuavix) {
    std::string aliases = R"({"aliases": {)";
    for (int i = 0; i < kTopics; ++i)
      aliases += std::string(i ? "," : "") + "\"" + Channel(i) + "\": \"" + Channel(i) + "\"";
    testsupport::WriteFile("/etc/quavix/topics.json", aliases + "}}");
    testsupport::WriteFile("/etc/quavix/quavix.conf",
                           "mqtt_host=127.0.0.1\nmqtt_port=" + std::to_string(broker.port()) +
                               "\nmqtt_user=bench\nmqtt_password=\ngi_interval_ms=3600000\n");
    forwarder = std::make_unique<testsupport::Process>(
        std::vector<std::string>{testsupport::Binary("quavix"), "-d", "6", "-m"});
    if (!forwarder->WaitForLine("Connect: MOSQ_ERR_SUCCESS")) throw std::runtime_error(forwarder->Output());
  } else {
    std::vector<std::string> argv = {testsupport::Binary("minimal-forwarder")};
    if (kind == Forwarder::kNetworkThread) argv.push_back("--network-thread");
    argv.insert(argv.end(), {testsupport::RedisServer::kSocket, testsupport::MqttBroker::kHost,
                             std::to_string(broker.port())});
    for (int i = 0; i < kTopics; ++i) argv.push_back(Channel(i));
    forwarder = std::make_unique<testsupport::Process>(argv);
    if (!forwarder->WaitForLine("ready")) throw std::runtime_error(forwarder->Output());
  }
  if (!redis.WaitForSubscriptionsOf("", kTopics)) throw std::runtime_error("forwarder did not subscribe");

  Counter counter(broker.port());
  redisContext* publisher = redisConnectUnix(testsupport::RedisServer::kSocket);
  if (!publisher || publisher->err) throw std::runtime_error("publisher cannot connect");

  const long messages = paced ? kPacedMessages : kMessages;
  for (auto _ : state) {
    const long start_count = counter.received;
    const double cpu_before = CpuMicros(forwarder->pid());
    const auto start = Clock::now();
    const auto deadline = start + kTimeLimit;
    long sent = 0;
    while (counter.received - start_count < messages && Clock::now() < deadline) {
      const long in_flight = sent - (counter.received - start_count);
      // Paced: the rounds due by now; unpaced: all, within the window.
      const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
      const long rounds_due = static_cast<long>(elapsed * kPacedRate / kTopics) + 1;
      const long allowed = paced ? std::min<long>(messages, rounds_due * kTopics) : messages;
      if (sent < allowed && in_flight < kWindow) {
        const long batch = std::min<long>({100, allowed - sent, kWindow - in_flight});
        for (long i = 0; i < batch; ++i, ++sent) {
          // Every value differs from the last one of its channel, so the change filter passes it.
          const std::string payload = std::to_string(sent) + ".5," + std::to_string(1700000000000 + sent);
          const std::string channel = Channel(sent);
          redisAppendCommand(publisher, "PUBLISH %b %b", channel.data(), channel.size(), payload.data(),
                             payload.size());
        }
        for (long i = 0; i < batch; ++i) {
          void* reply = nullptr;
          if (redisGetReply(publisher, &reply) != REDIS_OK) throw std::runtime_error("publish failed");
          freeReplyObject(reply);
        }
      } else {
        std::this_thread::sleep_for(std::chrono::microseconds(50));
      }
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    const long received = counter.received - start_count;
    if (received < messages) state.SkipWithError("not every message arrived in time");
    state.SetIterationTime(seconds);
    state.counters["msgs_per_s"] = received / seconds;
    state.counters["cpu_us_per_msg"] = (CpuMicros(forwarder->pid()) - cpu_before) / received;
    state.counters["peak_rss_kB"] = static_cast<double>(PeakRssKb(forwarder->pid()));
  }
  redisFree(publisher);
}

// Names: <forwarder>_<load>, which run-quavix-forwarding reads.
#define FORWARDING_BENCHMARK(name, kind, paced) \
  BENCHMARK_CAPTURE(Forward, name, kind, paced)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond)
FORWARDING_BENCHMARK(SingleThread_paced, Forwarder::kSingleThread, true);
FORWARDING_BENCHMARK(NetworkThread_paced, Forwarder::kNetworkThread, true);
FORWARDING_BENCHMARK(Quavix_paced, Forwarder::kQuavix, true);
FORWARDING_BENCHMARK(SingleThread_unpaced, Forwarder::kSingleThread, false);
FORWARDING_BENCHMARK(NetworkThread_unpaced, Forwarder::kNetworkThread, false);
FORWARDING_BENCHMARK(Quavix_unpaced, Forwarder::kQuavix, false);

}  // namespace
