// Container: the abstract base of tessmer's two buffers, TagContainer and AlarmContainer. It
// holds the archive folder and the device identifier, prepares the folders, forms archive times,
// compresses finished files and moves them into the folder, and carries the `archiving` flag that
// ArchiveCallback and the early tag archive use.
//
// Archive folders are the hand-over to the uploader threads, which select files by the patterns
// of archive_names.h. A file reaches a folder under such a name only complete and synced (see
// durable_file.h), and never in place of another: a clash takes the next time for its name.
//
// The file work runs on the archive thread (archive_thread.h) when one is attached and running,
// else at once. The files a pass could not move stay in run_dir for the next pass; a pass stops
// retrying them at the first "no space" error, and the oldest are removed while run_dir holds
// more than its limit (4 MiB unless set), so a full folder cannot fill the RAM that run_dir is.
// A container removes only archives of its own kinds, right after it tried to move them all: the
// other container's archives there may be waiting for their batched move, not left over.
//
// Owned by TessmerWiring. Construction, Push, Archive, ArchiveCallback and the completions run on
// the event-loop thread (the final archive after the loop on the same thread); the protected
// file helpers run inside the work items, one at a time. No lock.
#pragma once

#include "tessmer/archive_names.h"
#include "tessmer/archive_thread.h"
#include "tessmer/batched_move.h"
#include "tessmer/durable_file.h"
#include "tessmer/failure_episode.h"
#include "tessmer/folder_bound.h"

#include <kestro/clock.h>
#include <kestro/log_text.h>

#include <boost/asio/basic_waitable_timer.hpp>
#include <boost/chrono.hpp>
#include <boost/system/error_code.hpp>

#include <chrono>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

// The timer type of both archive timers (on the main event loop).
using ArchiveTimer = boost::asio::basic_waitable_timer<boost::chrono::steady_clock>;

namespace tessmer {

// Where a container writes its archives before they move into the folder, and the clocks it
// reads: the daemon's run directory and real clocks (Container::DaemonEnvironment), or a test's
// own folder and clocks that it steps. The clocks are called on the threads of the file work.
struct ArchiveEnvironment {
  std::string run_dir;
  // Microseconds since the epoch (UTC) for the archive names.
  std::function<long long()> wall_us;
  // The steady time that spaces the batched moves of archives.
  kestro::SteadyClock steady_now;
};

}  // namespace tessmer

class Container {
 public:
  static const std::string run_dir;         // "/var/run/tessmer"
  static const std::string archive_prefix;  // "unknown-"

  // Creates folder and the run directory with their missing parents; throws std::runtime_error
  // with the larger errno value when either cannot be created. Removes temporary files that an
  // interrupted write or move left in both.
  Container(const std::string& folder, unsigned long long duid,
            tessmer::ArchiveEnvironment environment = DaemonEnvironment());
  virtual ~Container();
  Container(const Container&) = delete;
  Container& operator=(const Container&) = delete;

  virtual int LogCount() = 0;
  virtual void Archive() = 0;
  // Throws what the record parser throws, and std::out_of_range for an unknown tag.
  virtual void Push(int id, const std::string& message) = 0;

  // Microseconds since the epoch by the system clock; strictly increasing within the process
  // (a clock that stands still or steps back yields the previous value plus one; one that cannot
  // be read is logged and counts as standing still). 2038-safe on 32-bit targets.
  static long long UsTime();
  // run_dir, UsTime and the steady clock.
  static tessmer::ArchiveEnvironment DaemonEnvironment();

  // The run directory this container writes into (run_dir unless the environment says else).
  const std::string& RunDir() const { return environment_.run_dir; }

  // Compresses path into path + ".gz" (gzip, level 9) and removes path; true on success. On
  // failure path stays and no ".gz" remains. Safe from several threads on different files.
  bool Compress(const std::string& path);
  // Compress of every path, spread over the archive thread's helpers (ArchiveThread::ForEach);
  // whether each succeeded, in the order of paths.
  std::vector<bool> CompressAll(const std::vector<std::string>& paths);

  // Where the file work runs (null: at once). Set before the first Archive.
  void UseArchiveThread(tessmer::ArchiveThread* thread) { archive_thread_ = thread; }
  // The most bytes of archives kept in run_dir (setting run_dir_limit_mb); 0: no bound.
  void SetRunDirLimit(unsigned long long bytes) { run_dir_limit_ = bytes; }
  // Keeps the folder within the bound from now on (folder_bound.h); without one it is unbounded.
  // Set before the first Archive; the bound then lives on the thread of the file work.
  void LimitFolder(std::unique_ptr<tessmer::FolderBound> bound) { folder_bound_ = std::move(bound); }
  // Null while the folder is unbounded.
  const tessmer::FolderBound* folder_bound() const { return folder_bound_.get(); }
  // Attempts to move archives into the folder that failed, since start (any thread).
  unsigned long long MoveFailures() const { return move_failure_.failures(); }

  bool archiving = false;  // an archive is scheduled early or running
  unsigned long long archives_written = 0;  // files written since start (for the status; the
                                            // completions add them on the loop)
  std::string folder;      // without trailing "/"
  unsigned long long duid;

 protected:
  struct RunDirFile {
    std::string name;
    tessmer::ArchiveFileName::Type type;
  };
  // The files in run_dir whose names have the shape of one of the types, sorted by name: the
  // archives an earlier pass or run left there. A number too large for 64 bits does not keep a
  // file back; the uploader reports its name.
  std::vector<RunDirFile> RunDirFiles(std::initializer_list<tessmer::ArchiveFileName::Type> types) const;

  // Writes content into run_dir under name_at(time) for the next time at which that name is not
  // taken, nor its compressed form when the file is compressed later (a file moved as it is
  // never has one), and gives the name. On failure the first one of a stretch of failures
  // (episode) is logged: "Error opening temporary csv file: " path, or "Error writing
  // temporary " kind "file: " path and the reason; then waiting.
  bool WriteRunDirFile(const std::function<std::string(long long)>& name_at,
                       const std::string& content, bool compressed_later,
                       tessmer::FailureEpisode& episode, unsigned long long dropped_total,
                       const char* kind, const char* waiting, std::string* name);

  // Moves the files at paths (in run_dir) into folder under names, or under the same name with a
  // later time where that name is taken, with two syncs in all (durable::MoveFiles), creating
  // the folder again when it was removed. A file that fails stays at its path; the first failure
  // of a stretch is logged; after a "no space" failure the rest is not tried.
  void MoveIntoFolder(const std::vector<std::string>& paths, std::vector<std::string> names);

  // Removes the oldest archives of the kinds own (by the time in their names) while the archives
  // of run_dir (every kind) take more than the limit, counted as the space they take
  // (tessmer::SpaceTaken: run_dir is a tmpfs on the gateway, which charges a page per file);
  // counted and logged. Call it after a move of every archive of the kinds own; what it leaves
  // is the base of MoveNow's count.
  void PruneRunDir(std::initializer_list<tessmer::ArchiveFileName::Type> own);
  void LogPruned(std::uint64_t held_back);

  // The work goes to the archive thread, or runs at once; done runs on the loop after it.
  void Dispatch(tessmer::ArchiveThread::Work work, tessmer::ArchiveThread::Work done) {
    tessmer::ArchiveThread::Run(archive_thread_, std::move(work), std::move(done));
  }
  bool ArchiveThreadRunning() const { return archive_thread_ != nullptr && archive_thread_->running(); }

  // Batched moves. Moving archives into the folder ends with a sync of its file system; while the
  // archive thread runs, a pass that ends within kMoveInterval of the last move leaves its
  // archives in run_dir, and one move kMoveInterval later takes them all; but archives wait only
  // while they fit within run_dir's bound (batched_move.h), else they are moved at once, within
  // a pass too.
  // Archive work: an archive of this space was written into run_dir.
  void Wrote(unsigned long long space) { waiting_ += space; }
  // Archive work: whether the archives written since the last move are moved now (pass_ended:
  // no more files of the pass follow; may_batch: the archive thread ran when the pass was handed
  // over; next: the space of the next file, about that of the last one).
  bool MoveNow(bool pass_ended, bool may_batch, unsigned long long next) const {
    return tessmer::MoveNow({pass_ended, may_batch, environment_.steady_now() - last_move_,
                             run_dir_limit_, held_, waiting_, next, last_move_refused_});
  }
  // Archive work: archives were moved just now.
  void MoveMade() {
    last_move_ = environment_.steady_now();
    waiting_ = 0;
  }
  // Loop thread, after a pass whose archives wait: move runs on the archive thread kMoveInterval
  // later, unless such a move is armed already.
  void ArmBatchedMove(tessmer::ArchiveThread::Work move);

  tessmer::ArchiveThread* archive_thread_ = nullptr;
  const tessmer::ArchiveEnvironment environment_;

 private:
  unsigned long long run_dir_limit_ = 4ULL << 20;
  unsigned long long pruned_files_ = 0;
  kestro::log::LogThrottle prune_log_{std::chrono::minutes(1), environment_.steady_now};
  unsigned long long unlogged_pruned_files_ = 0, unlogged_pruned_bytes_ = 0;
  tessmer::FailureEpisode move_failure_{"Moving archives into their folder",
                                          environment_.steady_now};
  std::unique_ptr<tessmer::FolderBound> folder_bound_;
  std::chrono::steady_clock::time_point last_move_{};  // archive work only
  unsigned long long held_ = 0;     // archive work: run_dir's archives as PruneRunDir found them
  unsigned long long waiting_ = 0;  // archive work: space of the archives written since the move
  bool last_move_refused_ = false;  // archive work: a file of the last move stayed in run_dir
  bool batched_move_armed_ = false;                    // loop thread
};

// Handler of an archive timer: unless the wait was cancelled (error set), archives the container
// with `archiving` set, then waits one period again with itself as handler. The period counts
// from the end of the archive.
void ArchiveCallback(const boost::system::error_code& error, Container* container,
                     ArchiveTimer* timer, boost::chrono::nanoseconds period);

// Sets the timer to expire after delay (which cancels a pending wait: its handler runs with an
// error and does nothing) and waits on it with ArchiveCallback for the container and period.
// TessmerWiring arms each archive timer with delay = period; the early tag archive uses delay 0.
void ArmArchiveTimer(ArchiveTimer* timer, Container* container, boost::chrono::nanoseconds delay,
                     boost::chrono::nanoseconds period);
