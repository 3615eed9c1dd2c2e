#include "tessmer/batched_move.h"

namespace tessmer {

bool MoveNow(const PendingArchives& pending) {
  // Nothing of its own waiting: a move frees nothing (the rest is the other container's, or
  // refused by the folder and bounded by the prune).
  if (pending.limit != 0 && pending.waiting > 0 && !pending.refused &&
      pending.held + pending.waiting + pending.next > pending.limit)
    return true;
  if (!pending.pass_ended) return false;
  return !pending.may_batch || pending.since_last_move >= kMoveInterval;
}

}  // namespace tessmer
