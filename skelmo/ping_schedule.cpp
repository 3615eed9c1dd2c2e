#include "skelmo/ping_schedule.h"

#include <algorithm>

namespace skelmo {

Clock::duration WaitAfterAnswer(Clock::time_point started, Clock::time_point answered,
                                std::chrono::seconds interval) {
  return std::max<Clock::duration>(Clock::duration::zero(), started + interval - answered);
}

}  // namespace skelmo
