// The start-up and stop steps the four daemons share, called by each daemon's main in its order:
// stop signals on the event loop, logging set-up with the prefix filter, the ready file, the stop
// handler, the service manager's notifications, and the guard that turns an exception leaving main
// into a logged error and status 1.
// From the logging set-up until Running() every error logged is also written to standard error
// when the debug output does not show it, so the reason of a failed start reaches the user
// whatever "debug" says.
// All of it runs on the main thread (the signal handler on the event-loop thread, which is the
// main thread while the loop runs).
#pragma once

#include <boost/asio/io_service.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/steady_timer.hpp>

#include <chrono>
#include <functional>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

namespace skeleton {

// A prefix that tessmer's and vorndel's debug output allows beside their own; none of their lines
// carries it.
inline constexpr char kAlarmPrefix[] = "ALARM";

struct LogSetup {
  std::string main_prefix;    // of the daemon's own lines
  bool prefix_filter = true;  // false: no prefix is blocked
  // Switch name and the prefix it allows, in order.
  std::vector<std::pair<std::string, std::string>> switch_prefixes;
  // Allowed, after the version line is printed, when debug is 0 or more.
  std::vector<std::string> own_prefixes;
  bool version_line = true;
};

// Logging from the options "debug", "syslog_level" and "syslog_facility", then the prefix filter;
// then Config's warnings (unknown keys of the option file) at level 4.
void SetUpLogging(const LogSetup& setup);

// The daemon has started: errors are no longer echoed to standard error.
void Running();

// Calls handler(signal) on the loop's thread for each of the signals; registered at once, so a
// signal that arrives before the loop runs is handled when it does.
class StopSignals {
 public:
  StopSignals(boost::asio::io_service& io, std::initializer_list<int> signals,
              std::function<void(int)> handler);

 private:
  void Wait();
  boost::asio::signal_set set_;
  std::function<void(int)> handler_;
};

// "Terminating..." at level 5 with the prefix, tells the service manager that the daemon is
// stopping (STOPPING=1), then stops the loop.
void Terminate(boost::asio::io_service& io, const std::string& prefix);

// Writes "1\n" to the path in the option "readyfile" when it is not empty, leaving the file 0644
// whatever the umask allows beyond that. Throws std::runtime_error naming the path and the
// reason when it cannot be written: the service manager waiting for it would wait in vain.
void WriteReadyFile();

// The service manager's side of the daemon (systemd's notification socket, through sd_notify;
// nothing is sent when the daemon was not started with NOTIFY_SOCKET): READY=1 once the loop runs,
// then, when the manager asks for a watchdog (WATCHDOG_USEC), WATCHDOG=1 from a timer on the loop
// every half of its interval, so that a loop that stays blocked longer gets the daemon restarted.
// Built by main right before the loop runs; its handlers run on the loop's thread.
class ServiceNotifier {
 public:
  explicit ServiceNotifier(boost::asio::io_service& io);

 private:
  void Arm();
  boost::asio::steady_timer watchdog_timer_;
  std::chrono::microseconds watchdog_period_{0};
};

// For a daemon that finds nothing to do and ends after its start-up with status 0: READY=1 and
// STOPPING=1 at once, so that the manager takes the end for a clean one, not for a failed start.
void NotifyNothingToRun();

// Runs body; an exception that leaves it is logged at level 3 with the prefix, and the result is 1.
int GuardMain(const std::string& prefix, const std::function<int()>& body);

}  // namespace skeleton
