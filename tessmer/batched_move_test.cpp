// When archives written into the run directory are moved into their folder: the interval of the
// batched move, and the run directory's bound, which moves them early.
#include "tessmer/batched_move.h"

#include <gtest/gtest.h>

namespace {

using std::chrono::milliseconds;
using tessmer::PendingArchives;

TEST(BatchedMoveTest, ArchivesWaitWhileTheyFitAndTheIntervalLasts) {
  constexpr unsigned long long kPage = 4096, kLimit = 16 * kPage;
  const struct {
    const char* what;
    PendingArchives pending;
    bool move_now;
  } cases[] = {
      {"a pass without the archive thread", {true, false, milliseconds(0), kLimit, 0, kPage, kPage}, true},
      {"a pass soon after the last move", {true, true, milliseconds(99), kLimit, 0, kPage, kPage}, false},
      {"a pass once the interval is over", {true, true, milliseconds(100), kLimit, 0, kPage, kPage}, true},
      {"within a pass, the interval over", {false, true, milliseconds(500), kLimit, 0, kPage, kPage}, false},
      {"within a pass without the thread", {false, false, milliseconds(0), kLimit, 0, kPage, kPage}, false},
      // The bound: the files waiting and the next one would not fit.
      {"the next file fits exactly", {true, true, milliseconds(0), kLimit, 0, 15 * kPage, kPage}, false},
      {"the next file would not fit", {true, true, milliseconds(0), kLimit, 0, 16 * kPage, kPage}, true},
      {"within a pass, it would not fit", {false, true, milliseconds(0), kLimit, 0, 16 * kPage, kPage}, true},
      {"within a pass, no thread, not fitting", {false, false, milliseconds(0), kLimit, 0, 16 * kPage, kPage}, true},
      {"what the last move left counts", {false, true, milliseconds(0), kLimit, 10 * kPage, 6 * kPage, kPage}, true},
      {"and fits with fewer waiting", {false, true, milliseconds(0), kLimit, 10 * kPage, 5 * kPage, kPage}, false},
      {"a larger next file", {true, true, milliseconds(0), kLimit, 0, 8 * kPage, 9 * kPage}, true},
      // A move frees nothing when none of the files are this container's.
      {"the held alone over the bound", {false, true, milliseconds(0), kLimit, 20 * kPage, 0, kPage}, false},
      {"and one of its own waiting", {false, true, milliseconds(0), kLimit, 20 * kPage, kPage, kPage}, true},
      {"the folder refused the last move", {false, true, milliseconds(0), kLimit, 10 * kPage, 16 * kPage, kPage, true}, false},
      {"and its batch once the interval is over", {true, true, milliseconds(100), kLimit, 10 * kPage, 16 * kPage, kPage, true}, true},
      {"no bound", {false, true, milliseconds(0), 0, 20 * kPage, 1000 * kPage, kPage}, false},
      {"no bound, the pass soon after", {true, true, milliseconds(1), 0, 0, 1000 * kPage, kPage}, false},
  };
  for (const auto& c : cases) EXPECT_EQ(tessmer::MoveNow(c.pending), c.move_now) << c.what;
}

}  // namespace
