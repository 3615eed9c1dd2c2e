#include "skelmo/request_outage.h"

#include <kestro/url_check.h>

namespace skelmo {

void RequestOutage::Failed() {
  outage_.Began();
  ++failed_;
}

std::string RequestOutage::Succeeded(const std::string& destination) {
  std::string lasted;
  if (!outage_.Ended(&lasted)) return std::string();
  const std::uint64_t failed = failed_;
  failed_ = 0;
  return "Requests to " + kestro::EndpointForLog(destination) + " work again after " + lasted + "; " +
         std::to_string(failed) + " failed meanwhile";
}

}  // namespace skelmo
