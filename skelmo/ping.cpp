#include "skelmo/ping.h"

#include "common/config.h"
#include "skelmo/log_prefix.h"
#include "skelmo/ping_schedule.h"
#include "skelmo/request_outage.h"

#include <kestro/clock.h>
#include <kestro/http_client.h>
#include <kestro/log.h>
#include <kestro/log_text.h>
#include <kestro/release_memory.h>

#include <algorithm>
#include <chrono>
#include <climits>

namespace {
const char* const kContentType = "application/x-www-form-urlencoded";

long TimeoutMs() {
  const long long ms = static_cast<long long>(Config::Get<int>("request_timeout_sec")) * 1000;
  return static_cast<long>(std::max<long long>(LONG_MIN, std::min<long long>(LONG_MAX, ms)));
}

PingCounts counts;
skelmo::RequestOutage outage;

// The request and the judgement of its answer; *failure says why it failed.
bool Request(const std::string& destination, const std::string& body, std::string* failure) {
  kestro::HttpClient client(destination, TimeoutMs());
  std::string response;
  KLOG(7, kSkelmoPrefix) << "Sending request to " << destination;
  if (!client.Post(body, &response, kContentType)) {
    KLOG(3, kSkelmoPrefix) << "Request failed: " << response;
    *failure = "request failed: " + response;
    return false;
  }
  KLOG(7, kSkelmoPrefix) << "Response: " << kestro::log::PeerText(response);
  if (response == "0") {
    KLOG(3, kSkelmoPrefix) << "Invalid response";
    *failure = "invalid response";
    return false;
  }
  KLOG(7, kSkelmoPrefix) << "Success";
  return true;
}

}  // namespace

std::string RequestBody(int duid) { return "duid=" + std::to_string(duid); }

bool Ping(const std::string& body) {
  ++counts.requests;
  const std::string destination = Config::Get<std::string>("destination");
  if (!Request(destination, body, &counts.last_failure)) {
    ++counts.failures;
    outage.Failed();
    return false;
  }
  const std::string end_of_outage = outage.Succeeded(destination);
  if (!end_of_outage.empty()) KLOG(4, kSkelmoPrefix) << end_of_outage;
  counts.last_failure.clear();
  ++counts.successes;
  counts.last_success_ms = kestro::WallNowMs();
  return true;
}

const PingCounts& PingCountsSinceStart() { return counts; }

void PingCallback(SteadyTimer* timer, const std::string& body) {
  const std::chrono::seconds interval(Config::Get<int>("request_interval_sec"));
  const skelmo::Clock::time_point started = skelmo::Clock::now();
  Ping(body);
  // The request's TLS connection is freed by now, but its pages stay in the heap; hand them back
  // for the wait until the next one.
  kestro::ReleaseFreedMemory();
  timer->expires_from_now(skelmo::WaitAfterAnswer(started, skelmo::Clock::now(), interval));
  timer->async_wait([timer, body](const boost::system::error_code&) { PingCallback(timer, body); });
}
