// When the Bridge starts its MQTT client afresh (MqttWrapper::RetryFirstConnection) while the
// broker has never accepted a connection. The owner checks after kFirstWait and then after each
// wait that OnWaitEnded gives, until it says no more.
//
// A plain value owned by the Bridge and used on its event-loop thread only.
#pragma once

#include <chrono>

class FirstConnectionRetry {
 public:
  static constexpr std::chrono::milliseconds kFirstWait{2000};
  static constexpr std::chrono::milliseconds kLongestWait{60000};

  struct Action {
    bool retry;                           // start the client again, then check after next_wait
    std::chrono::milliseconds next_wait;  // zero without retry
  };
  // A wait has ended. Connected once: nothing more to do. Else retry, and wait twice as long as
  // before, up to kLongestWait.
  Action OnWaitEnded(bool ever_connected);

 private:
  std::chrono::milliseconds wait_ = kFirstWait;
};
