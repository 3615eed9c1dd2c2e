// When the archives a container wrote into the run directory go into their folder: at once, or
// later in one batched move that shares the folder's sync with the passes that follow. The rule
// alone, without I/O; Container feeds it the times and the space it counts.
//
// Batching saves syncs while passes follow each other, but every archive that waits takes RAM
// (the run directory is a tmpfs on the gateway, a page per small file), so archives wait only
// while they and the next file fit within the run directory's bound.
//
// A free function; called inside the archive work.
#pragma once

#include <chrono>

namespace tessmer {

struct PendingArchives {
  // false: more files of the same pass follow; the pass ends with a move or leaves its files
  // for the batched move.
  bool pass_ended = true;
  // The archive thread ran when the pass was handed over: its files may wait for a batched move.
  bool may_batch = false;
  std::chrono::steady_clock::duration since_last_move{};
  // The run directory's bound in bytes of space taken (0: no bound), what it held after the last
  // move (every kind; the other container's and those the folder refused among them), what this
  // container wrote since, and the space of the next file, about as large as the last.
  unsigned long long limit = 0, held = 0, waiting = 0, next = 0;
  // The folder refused archives at the last move: moving at once would free nothing, and a prune
  // per file would cost a scan of the run directory per file; the prune after the batched move
  // bounds them, as before.
  bool refused = false;
};

// The longest that archives wait in the run directory for a batched move.
constexpr std::chrono::milliseconds kMoveInterval{100};

// Whether the waiting archives are moved now. Within a pass only the bound moves them; at the end
// of a pass also the interval since the last move being over, or no archive thread to batch on.
bool MoveNow(const PendingArchives& pending);

}  // namespace tessmer
