// The queue of alarm changes Redis has not stored yet, stepped through a table without a server:
// the order kept, what each answer of the record cache does to the front change, and the bound.
#include "vorndel/change_queue.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using kestro::SetResult;
using Written = SetResult::Written;

// Change n: key "alarm/17/<n>", time stamp n, log text "change <n>".
PendingChange Change(int n) {
  PendingChange pending{"alarm/17/" + std::to_string(n), {}};
  pending.change.record.timestamp = n;
  pending.change.log_text = "change " + std::to_string(n);
  return pending;
}

// The time stamps in the queue, front first, as "1 2 3".
std::string Contents(ChangeQueue queue) {
  std::string text;
  for (; !queue.empty(); queue.DropFront()) {
    if (!text.empty()) text += ' ';
    text += std::to_string(queue.front().change.record.timestamp);
    EXPECT_EQ(queue.front().key, "alarm/17/" + std::to_string(queue.front().change.record.timestamp));
  }
  return text;
}

struct Step {
  enum class Op { kPush, kSettle, kDrop } op;
  int change;          // kPush: the change pushed
  Written written;     // kSettle: what the store of the front change wrote
  const char* line;    // kSettle: the line returned; null: none
  const char* queue;   // the time stamps waiting afterwards, front first
  uint64_t dropped;
};

void RunSteps(ChangeQueue& queue, const std::vector<Step>& steps) {
  int number = 0;
  for (const Step& step : steps) {
    SCOPED_TRACE("step " + std::to_string(++number));
    switch (step.op) {
      case Step::Op::kPush:
        queue.Push(Change(step.change));
        break;
      case Step::Op::kSettle: {
        const std::string error = step.written == Written::kAll ? "" : "Cannot store record: no connection to redis";
        const std::optional<std::string> line = queue.Settle(SetResult{step.written, error});
        EXPECT_EQ(line.has_value(), step.line != nullptr);
        if (line && step.line) {
          EXPECT_EQ(*line, step.line);
        }
        break;
      }
      case Step::Op::kDrop:
        queue.DropFront();
        break;
    }
    EXPECT_EQ(Contents(queue), step.queue);
    EXPECT_EQ(queue.dropped(), step.dropped);
  }
}

using Op = Step::Op;

TEST(ChangeQueueTest, ChangesLeaveInOrderOnceRedisHoldsThem) {
  ChangeQueue queue;
  RunSteps(queue, {
                 {Op::kPush, 1, {}, nullptr, "1", 0},
                 {Op::kSettle, 0, Written::kNothing, nullptr, "1", 0},  // Redis away: it stays
                 {Op::kPush, 2, {}, nullptr, "1 2", 0},                  // and the next waits behind
                 {Op::kPush, 3, {}, nullptr, "1 2 3", 0},
                 {Op::kSettle, 0, Written::kNothing, nullptr, "1 2 3", 0},
                 {Op::kSettle, 0, Written::kAll, "change 1", "2 3", 0},
                 // Stored and published, only its log list failed: not stored (published) again.
                 {Op::kSettle, 0, Written::kRecordOnly,
                  "Could not validate alarm: Cannot store record: no connection to redis", "3", 0},
                 {Op::kSettle, 0, Written::kAll, "change 3", "", 0},
             });
}

TEST(ChangeQueueTest, OldestGoWhenFullAndAreCounted) {
  ChangeQueue queue(3);
  RunSteps(queue, {
                 {Op::kPush, 1, {}, nullptr, "1", 0},
                 {Op::kPush, 2, {}, nullptr, "1 2", 0},
                 {Op::kPush, 3, {}, nullptr, "1 2 3", 0},
                 {Op::kPush, 4, {}, nullptr, "2 3 4", 1},
                 {Op::kPush, 5, {}, nullptr, "3 4 5", 2},
                 {Op::kSettle, 0, Written::kAll, "change 3", "4 5", 2},
                 {Op::kPush, 6, {}, nullptr, "4 5 6", 2},  // room again: nothing dropped
                 {Op::kDrop, 0, {}, nullptr, "5 6", 3},    // a record that can never be written
             });
}

}  // namespace
