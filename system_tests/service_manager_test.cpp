// The four daemons under the service manager's notification protocol, end to end with real
// servers (redis-server, mosquitto for quavix, an HTTP cloud for tessmer and skelmo): each is
// started with NOTIFY_SOCKET naming a datagram socket of the test's and WATCHDOG_USEC, as systemd
// starts a Type=notify unit with WatchdogSec=. Each must send READY=1 once it runs (tessmer and
// vorndel after their ready file), then WATCHDOG=1 at least every half interval from its event
// loop, and STOPPING=1 when it stops in order on its stop signal.
#include "testsupport/http_sink.h"
#include "testsupport/mqtt_broker.h"
#include "testsupport/process.h"
#include "testsupport/redis_server.h"
#include "testsupport/tessmer_cloud.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using testsupport::Binary;
using testsupport::Process;
using testsupport::WriteFile;

constexpr auto kWatchdog = 400ms;  // WATCHDOG_USEC of the daemons
constexpr auto kHalf = kWatchdog / 2;
// What a loaded machine may add to a timer's half interval; systemd would act only after a whole.
constexpr auto kLatency = 50ms;
constexpr int kPings = 6;  // the watchdog pings measured per daemon

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// The test's end of one daemon's notification socket, with what arrived on it, each message
// stamped when it was read.
class ManagerSocket {
 public:
  ManagerSocket(const std::string& daemon, const std::string& ready_file)
      : daemon_(daemon), ready_file_(ready_file), path_("/run/" + daemon + ".notify") {
    fd_ = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path_.c_str(), sizeof address.sun_path - 1);
    unlink(path_.c_str());
    if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
      throw std::runtime_error("cannot bind " + path_ + ": " + std::strerror(errno));
  }
  ~ManagerSocket() {
    close(fd_);
    unlink(path_.c_str());
  }

  int fd() const { return fd_; }
  const std::string& daemon() const { return daemon_; }

  // The daemon's command line with the manager's variables set, as systemd's environment.
  std::vector<std::string> Command(std::vector<std::string> args) const {
    std::vector<std::string> argv = {"env", "NOTIFY_SOCKET=" + path_,
                                     "WATCHDOG_USEC=" + std::to_string(kWatchdog / 1us),
                                     Binary(daemon_)};
    argv.insert(argv.end(), args.begin(), args.end());
    return argv;
  }

  // Reads every message waiting; a message may hold several lines.
  void Drain() {
    char buffer[4096];
    for (;;) {
      const ssize_t n = recv(fd_, buffer, sizeof buffer, MSG_DONTWAIT);
      if (n < 0) return;
      const auto now = Clock::now();
      std::istringstream lines(std::string(buffer, static_cast<size_t>(n)));
      for (std::string line; std::getline(lines, line);) Note(line, now);
    }
  }

  std::optional<Clock::time_point> ready;
  bool ready_file_before_ready = false;
  std::vector<Clock::time_point> watchdogs;
  int watchdogs_before_ready = 0;
  bool stopping = false;
  std::vector<std::string> others;

  // The largest time from READY=1 to the first ping and between two pings.
  Clock::duration LargestGap() const {
    Clock::duration largest{};
    std::optional<Clock::time_point> last = ready;
    for (const Clock::time_point ping : watchdogs) {
      if (last) largest = std::max(largest, ping - *last);
      last = ping;
    }
    return largest;
  }

 private:
  void Note(const std::string& line, Clock::time_point at) {
    if (line == "READY=1") {
      if (!ready) ready = at;
      ready_file_before_ready = ready_file_.empty() || std::filesystem::exists(ready_file_);
    } else if (line == "WATCHDOG=1") {
      if (!ready) ++watchdogs_before_ready;
      watchdogs.push_back(at);
    } else if (line == "STOPPING=1") {
      stopping = true;
    } else {
      others.push_back(line);
    }
  }

  std::string daemon_, ready_file_, path_;
  int fd_ = -1;
};

// Reads the sockets until done() or the deadline; between reads, between() (load on the loops).
void Receive(const std::vector<ManagerSocket*>& sockets, const std::function<bool()>& done,
             const std::function<void()>& between, Clock::duration timeout = 10s) {
  const auto deadline = Clock::now() + timeout;
  std::vector<pollfd> fds;
  for (ManagerSocket* s : sockets) fds.push_back({s->fd(), POLLIN, 0});
  while (!done() && Clock::now() < deadline) {
    poll(fds.data(), fds.size(), 20);
    for (ManagerSocket* s : sockets) s->Drain();
    between();
  }
}

struct Servers {
  testsupport::RedisServer redis;
  testsupport::MqttBroker broker;
  testsupport::HttpSink skelmo_destination;
  testsupport::TessmerCloud cloud;

  Servers() {
    redis.Start();
    broker.Start();
    testsupport::RemoveTessmerFolders();
    testsupport::TessmerSetup tessmer;
    tessmer.cloud = cloud.Url();
    testsupport::WriteTessmerFiles(tessmer);
    WriteFile("/etc/vorndel.json", R"({"alarms": [{"enable": true, "tag_id": 1,
      "source_key": "tag/1", "result_key": "alarm/17/1", "message": "Pump 1 high",
      "description": "Pump 1", "condition": "> 50", "level": 2}]})");
    WriteFile("/etc/quavix/quavix.conf", "mqtt_host = 127.0.0.1\nmqtt_port = " +
                                             std::to_string(broker.port()) +
                                             "\nmqtt_user = gateway\nmqtt_password =\n");
    WriteFile("/etc/quavix/topics.json", R"({"aliases": {"tag/1": "plant/t1"}})");
    WriteFile("/run/board/duid", "17\n");
    WriteFile("/etc/skelmo.conf", "destination = " + skelmo_destination.Url("/ping") +
                                      "\nrequest_interval_sec = 1\nrequest_timeout_sec = 5\n");
  }
};

TEST(ServiceManager, ReadyThenWatchdogEveryHalfIntervalThenStopping) {
  Servers servers;
  struct Case {
    std::string daemon;
    std::string ready_file;  // empty: the daemon writes none
    int stop_signal;         // its unit's KillSignal=
    bool stops_in_order;     // otherwise the signal's default action ends it
  };
  const std::vector<Case> cases = {
      {"tessmer", "/run/tessmer-notify.ready", SIGTERM, true},
      {"vorndel", "/run/vorndel-notify.ready", SIGINT, true},
      {"quavix", "", SIGTERM, false},
      {"skelmo", "", SIGTERM, false},
  };
  std::vector<std::unique_ptr<ManagerSocket>> sockets;
  std::vector<std::unique_ptr<Process>> daemons;
  for (const Case& c : cases) {
    std::filesystem::remove(c.ready_file);
    sockets.push_back(std::make_unique<ManagerSocket>(c.daemon, c.ready_file));
    std::vector<std::string> args = {"-d", "7"};
    if (!c.ready_file.empty()) args.insert(args.end(), {"-R", c.ready_file});
    daemons.push_back(std::make_unique<Process>(sockets.back()->Command(args)));
  }
  std::vector<ManagerSocket*> all;
  for (const auto& s : sockets) all.push_back(s.get());

  // Values on tag/1 keep tessmer's, vorndel's and quavix's loops at work between the pings.
  long long stamp = 1700000000000;
  auto last_publish = Clock::now();
  Receive(
      all,
      [&] {
        return std::all_of(all.begin(), all.end(), [](const ManagerSocket* s) {
          return s->ready && s->watchdogs.size() >= static_cast<size_t>(kPings);
        });
      },
      [&] {
        if (Clock::now() - last_publish < 50ms) return;
        last_publish = Clock::now();
        servers.redis.Publish("tag/1", std::to_string(stamp % 100) + "," + std::to_string(stamp));
        ++stamp;
      });

  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    ManagerSocket& s = *sockets[i];
    Process& p = *daemons[i];
    SCOPED_TRACE(c.daemon);
    ASSERT_TRUE(s.ready.has_value()) << p.Output();
    EXPECT_TRUE(s.ready_file_before_ready) << "READY=1 before " << c.ready_file;
    EXPECT_EQ(s.watchdogs_before_ready, 0);
    ASSERT_GE(s.watchdogs.size(), static_cast<size_t>(kPings)) << p.Output();
    const Clock::duration largest = s.LargestGap();
    std::printf("[notify] %s: READY=1, then %zu WATCHDOG=1, largest gap %.1f ms (WATCHDOG_USEC %lld)\n",
                c.daemon.c_str(), s.watchdogs.size(), Ms(largest),
                static_cast<long long>(kWatchdog / 1us));
    EXPECT_LE(Ms(largest), Ms(kHalf + kLatency));

    p.Signal(c.stop_signal);
    const int status = p.Wait();
    s.Drain();
    if (c.stops_in_order) {
      EXPECT_EQ(status, 0) << p.Output();
      EXPECT_TRUE(s.stopping) << p.Output();
    } else {
      EXPECT_EQ(status, 128 + c.stop_signal) << p.Output();
      EXPECT_FALSE(s.stopping);
    }
    EXPECT_EQ(s.others, std::vector<std::string>{});
  }
}

// The pings come from the event loop, not from a thread of their own: while skelmo's loop waits
// for a slow answer, they stop, so a manager would restart a daemon whose loop hangs.
TEST(ServiceManager, WatchdogStopsWhileTheLoopIsBlocked) {
  Servers servers;
  constexpr auto kSlowAnswer = 2 * kWatchdog;
  // The first request runs before the loop; the second, a second later, holds the loop.
  servers.skelmo_destination.Script({{}, {200, "1", kSlowAnswer}});
  ManagerSocket socket("skelmo", "");
  Process skelmo(socket.Command({"-d", "7"}));
  Receive(
      {&socket},
      [&] { return socket.LargestGap() >= kSlowAnswer - kLatency; }, [] {});
  const Clock::duration largest = socket.LargestGap();
  std::printf("[notify] skelmo with an answer taking %.0f ms: largest gap %.1f ms\n",
              Ms(kSlowAnswer), Ms(largest));
  EXPECT_GE(Ms(largest), Ms(kSlowAnswer - kLatency)) << skelmo.Output();
  EXPECT_GE(servers.skelmo_destination.RequestCount(), 2u) << skelmo.Output();
}

// vorndel without an enabled alarm ends at once with status 0; Type=notify would take an end
// without READY=1 for a failed start (and restart it), so it says ready and stopping first.
TEST(ServiceManager, VorndelWithoutAlarmsEndsAsAStop) {
  testsupport::RedisServer redis;
  redis.Start();
  WriteFile("/etc/vorndel.json", R"({"alarms": []})");
  ManagerSocket socket("vorndel", "");
  Process vorndel(socket.Command({"-d", "7"}));
  EXPECT_EQ(vorndel.Wait(), 0) << vorndel.Output();
  socket.Drain();
  EXPECT_TRUE(socket.ready.has_value());
  EXPECT_TRUE(socket.stopping);
  EXPECT_TRUE(socket.watchdogs.empty());
}

}  // namespace
