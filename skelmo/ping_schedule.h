// When skelmo's next periodic request starts: request_interval_sec after the start of the last
// one, so a slow answer does not push the period back, and at once when the answer came later
// than that. Pure: the times in, the timer's wait out. Used by PingCallback (ping.h) on skelmo's
// main thread.
#pragma once

#include <chrono>

namespace skelmo {

using Clock = std::chrono::steady_clock;

// The wait after an answer at `answered` to a request that started at `started`; zero when the
// next start is due already.
Clock::duration WaitAfterAnswer(Clock::time_point started, Clock::time_point answered,
                                std::chrono::seconds interval);

}  // namespace skelmo
