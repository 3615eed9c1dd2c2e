// The cloud outage as skelmo's log tells it: each failed request logs its own line, and the first
// request that succeeds after failed ones ends the outage with one line that says how long the
// requests failed (by the steady clock given) and how many did.
//
// One process-wide object in ping.cpp, used by Ping on skelmo's main thread.
#pragma once

#include <kestro/clock.h>
#include <kestro/log_text.h>

#include <cstdint>
#include <string>
#include <utility>

namespace skelmo {

class RequestOutage {
 public:
  explicit RequestOutage(kestro::SteadyClock clock = kestro::SteadyNow) : outage_(std::move(clock)) {}

  void Failed();
  // Empty unless this success ends an outage; then the line for it: "Requests to <destination
  // without credentials, query and fragment> work again after <time>; N failed meanwhile".
  std::string Succeeded(const std::string& destination);

 private:
  kestro::log::Outage outage_;
  std::uint64_t failed_ = 0;
};

}  // namespace skelmo
