// The end line of skelmo's cloud outage, with time stepped.
#include "skelmo/request_outage.h"

#include <gtest/gtest.h>

#include <chrono>

namespace {

using namespace std::chrono_literals;

TEST(RequestOutageTest, TheFirstSuccessAfterFailuresSaysHowLongAndHowMany) {
  std::chrono::steady_clock::time_point now{};
  skelmo::RequestOutage outage([&] { return now; });
  const std::string destination = "https://user:secret@cloud.example:8443/ping?key=secret";
  const struct {
    std::chrono::milliseconds at;
    bool success;
    const char* line;  // after a success
  } steps[] = {
      {0ms, true, ""},  // no outage yet
      {1000ms, false, nullptr},
      {3000ms, false, nullptr},
      {121000ms, false, nullptr},
      {124200ms, true, "Requests to https://cloud.example:8443/ping work again after 2 min 3 s; 3 failed meanwhile"},
      {125000ms, true, ""},  // said once
      {126000ms, false, nullptr},
      {129200ms, true, "Requests to https://cloud.example:8443/ping work again after 3.2 s; 1 failed meanwhile"},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.at.count());
    now = std::chrono::steady_clock::time_point{} + step.at;
    if (step.success)
      EXPECT_EQ(outage.Succeeded(destination), step.line);
    else
      outage.Failed();
  }
}

}  // namespace
