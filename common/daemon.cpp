/*
 * Runs the steps around a daemon's event loop: logging set-up, stop signals, the ready file and
 * notices to the service manager. Some functions act at once; StopSignals and ServiceNotifier
 * instead leave handlers on the io_service, which run while the loop does and start the next wait
 * themselves. Those handlers capture this, so both objects must stay alive and in place while the
 * loop can run them. Config must hold the options before SetUpLogging or WriteReadyFile reads
 * them.
 */
#include "common/daemon.h"

#include "common/config.h"

#include <kestro/log.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <systemd/sd-daemon.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <stdexcept>

namespace skeleton {

void SetUpLogging(const LogSetup& setup) {
  const int debug = Config::Get<int>("debug");
  kestro::log::Init(debug, Config::Get<int>("syslog_level"), "",
                    kestro::log::Syslog::GetLocalFacility(Config::Get<int>("syslog_facility")));
  kestro::log::EchoErrors(true);
  if (setup.prefix_filter) {
    kestro::log::BlockPrefixes();
    for (const auto& sp : setup.switch_prefixes)
      if (Config::FlagEnabled(sp.first)) kestro::log::AllowPrefix(sp.second);
    // A debug below 0, such as common_options::Debug's default of -1, leaves own_prefixes blocked;
    // the prefixes allowed by switches above do not depend on it.
    if (debug >= 0) {
      if (setup.version_line) Config::VersionPrint();
      for (const std::string& prefix : setup.own_prefixes) kestro::log::AllowPrefix(prefix);
    }
  }
  for (const std::string& warning : Config::Warnings()) KLOG(4, setup.main_prefix) << warning;
}

void Running() { kestro::log::EchoErrors(false); }

StopSignals::StopSignals(boost::asio::io_service& io, std::initializer_list<int> signals,
                         std::function<void(int)> handler)
    : set_(io), handler_(std::move(handler)) {
  for (int s : signals) set_.add(s);
  Wait();
}

void StopSignals::Wait() {
  set_.async_wait([this](const boost::system::error_code& error, int signal) {
    // A cancelled wait, as when the signal set is destroyed, ends here before any member is
    // touched.
    if (error) return;
    handler_(signal);
    // One async_wait delivers one signal, so without this call a second one would go unhandled.
    Wait();
  });
}

void Terminate(boost::asio::io_service& io, const std::string& prefix) {
  KLOG(5, prefix) << "Terminating...";
  sd_notify(0, "STOPPING=1");
  io.stop();
}

void WriteReadyFile() {
  const std::string path = Config::Get<std::string>("readyfile");
  if (path.empty()) return;
  const auto failure = [&path](int error) {
    return std::runtime_error("Could not write ready file " + path + ": " + std::strerror(error));
  };
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) throw failure(errno);
  ::fchmod(fd, 0644);  // one left 0666 by an earlier run too; another owner's keeps its mode
  static const char kReady[] = "1\n";
  const bool written = ::write(fd, kReady, sizeof kReady - 1) == static_cast<ssize_t>(sizeof kReady - 1);
  // Saved before close, which may change errno; the descriptor is closed before either failure is
  // thrown.
  const int write_error = errno;
  if (::close(fd) != 0 && written) throw failure(errno);
  if (!written) throw failure(write_error);
}

ServiceNotifier::ServiceNotifier(boost::asio::io_service& io) : watchdog_timer_(io) {
  io.post([] { sd_notify(0, "READY=1"); });
  uint64_t interval_us = 0;
  // An interval of 1 would halve to a period of 0 and keep the timer firing without pause.
  if (sd_watchdog_enabled(0, &interval_us) <= 0 || interval_us < 2) return;
  watchdog_period_ = std::chrono::microseconds(interval_us / 2);
  watchdog_timer_.expires_from_now(watchdog_period_);
  Arm();
}

void ServiceNotifier::Arm() {
  watchdog_timer_.async_wait([this](const boost::system::error_code& error) {
    if (error) return;
    sd_notify(0, "WATCHDOG=1");
    // Every period from the first expiry, so the handlers' delays do not add up; after a loop that
    // was blocked, at once.
    const auto now = boost::asio::steady_timer::clock_type::now();
    // With a 15 s period and an expiry at 100 s, a handler run at 102 s sets 115 s, not 117 s; one
    // run at 120 s sets 120 s.
    watchdog_timer_.expires_at(std::max(watchdog_timer_.expiry() + watchdog_period_, now));
    Arm();
  });
}

void NotifyNothingToRun() { sd_notify(0, "READY=1\nSTOPPING=1"); }

int GuardMain(const std::string& prefix, const std::function<int()>& body) {
  try {
    return body();
  } catch (const std::exception& e) {
    KLOG(3, prefix) << e.what();
    return 1;
  }
}

}  // namespace skeleton
