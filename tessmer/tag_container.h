// TagContainer: the bounded history of every configured tag since the last archive, written as
// gzip-compressed CSV archives (tag_csv.h for the text, archive_names.h for the names) into the
// tag folder: by the tag archive timer, early when one buffer or the total fills up
// (TagSubscribeCallback), and once more at stop.
//
// Each tag has a circular buffer of buffer_size * 1.2 samples (tag_sample.h: what the archive
// writes of a record), allocated at InitTag; when it is full the oldest sample is overwritten and
// counted as dropped. There are two sets of buffers, both allocated at InitTag: Archive swaps
// the full set for the empty one and hands it to the archive work, which writes files of at most
// value_limit lines (as many as it takes), compresses them in run_dir and moves them into the
// folder, then gives the emptied set back. While a set is out, values go on into the other one;
// the next archive waits until the set is back. The lines of an early archive and of values
// overwritten come at most once a minute each, with the count of those held back (by the
// environment's steady clock). A set that comes back with values (the run
// directory refused them) is written again by the next Archive, before any new values: after a
// failure the archive waits for the timer, no early archive runs, and the failure is logged at
// its start and its end (with the values dropped meanwhile). A file that could not be compressed
// or moved stays in run_dir and is taken up again by the next pass (and by the constructor, for
// leftovers of an earlier run), so no value that left a buffer is lost.
//
// Moving archives into the folder ends with a sync of its file system, a wait that would come
// with every pass when values arrive fast and each pass takes only a few of them. While the
// archive thread runs, a pass that ends its compression within kMoveInterval of the last move
// leaves its archives in run_dir, and one move at the end of that interval (or the next pass
// after it) takes them all, oldest first. Without the thread (the final archive at stop, the
// tests) every pass moves its archives itself.
//
// Owned by TessmerWiring. Push, the overflow checks, Archive and the completions run on the
// event-loop thread; the archive work touches only the set handed to it and the run directory.
#pragma once

#include "tessmer/container.h"
#include "tessmer/failure_episode.h"
#include "tessmer/tag_csv.h"

#include <kestro/log_text.h>

#include <chrono>
#include <memory>
#include <string>

class TagContainer : public Container {
 public:
  static const std::string archive_prefix;  // "tag-log-"

  using Buffer = tessmer::TagBuffer;
  using Buffers = tessmer::TagBuffers;

  // Start-up check of the settings (before the constructor prepares any folder; the constructor
  // calls it too). Throws std::invalid_argument naming the setting for a buffer_size outside 0 to
  // value_range::kMaxBufferedTagValues or a value_limit below 1. The bound over all tags is
  // Settings::CheckTagBufferSize.
  static void CheckSettings(int buffer_size, int value_limit);
  // The value_limit part of it.
  static void CheckValueLimit(int value_limit);

  // Prepares the folders (Container), checks the settings (above), then moves archives left in
  // the run directory by an earlier run into the folder (compressing a CSV that was not
  // compressed yet).
  TagContainer(std::string folder, int buffer_size, int value_limit, unsigned long long duid,
               tessmer::ArchiveEnvironment environment = DaemonEnvironment());
  // Logs the overwritten values that no line has counted yet (those of the last minute at stop).
  ~TagContainer() override;

  // Creates the empty buffers of the tag; nothing happens when they exist.
  void InitTag(int id);
  // Room for that many tags in both sets of buffers, made before their InitTag, so that the
  // tags' entries take no more than they need.
  void ReserveTags(size_t count);

  // Parses the record text and appends its sample to the tag's buffer. Throws std::out_of_range
  // for a tag without buffer and the parser's exception for text that is not a record; the buffer
  // is then unchanged.
  void Push(int id, const std::string& message) override;

  // Whether an early archive is due after a value for the tag arrived; logs why. Throws
  // std::out_of_range for a tag without buffer.
  bool CheckForBufferOverflow(int id);
  // The line of an early archive being scheduled.
  void LogEarlyArchive();

  // Values in all buffers together (a running count, O(1)); not those handed over.
  int GetValueCountAllTags() const { return static_cast<int>(value_count_); }
  int LogCount() override { return GetValueCountAllTags(); }

  // Hands the buffers over to the archive work, unless a set is still out (the values then stay
  // buffered for the next pass). First writes again a set that came back with values.
  void Archive() override;

  // Whether Archive would hand the buffers over now: the other set is back and empty.
  bool ReadyToArchive() const { return spare_ != nullptr; }
  // Values that left the buffers but could not be written yet; held for the next pass.
  size_t UnwrittenCount() const { return unwritten_count_; }
  // Values overwritten in full buffers since start, never archived.
  unsigned long long DroppedCount() const { return dropped_; }
  // Archives that could not be written or moved into the folder, attempts since start.
  unsigned long long ArchiveFailures() const { return write_failure_.failures() + MoveFailures(); }

  const Buffers& GetBuffers() const { return buffers; }

  // Since start, for the status: texts pushed, those that were not a record or not a finite
  // value, and values written into archives.
  struct ValueCounts {
    unsigned long long received = 0;
    unsigned long long invalid = 0;
    unsigned long long archived = 0;
  };
  const ValueCounts& counts() const { return counts_; }

 private:
  // Moves the tag archives found in run_dir (this pass's, those of passes that left theirs for
  // a batched move, those of failed steps or an earlier run) into the folder, oldest first, and
  // compresses a CSV found without its archive unless may_compress is false (this pass failed
  // to already); compression stops at its first failure, moves at the first "no space" failure.
  // log_each: a line per file (the leftovers of a run).
  void MoveWaiting(bool log_each, bool may_compress);
  // What one pass of the archive work wrote, added to counts_ by its completion on the loop.
  struct Tally {
    unsigned long long archived = 0;
    unsigned long long invalid = 0;
    unsigned long long files = 0;
    bool moves_left = false;  // its archives wait in run_dir for a batched move
  };
  void Send(std::shared_ptr<Buffers> set);
  void Returned(const std::shared_ptr<Buffers>& set, const Tally& tally);
  // The archive work: writes the set into files until it is empty or the run directory refuses,
  // compresses them and moves them into the folder, or leaves them for a batched move when
  // may_batch and the last move was less than kMoveInterval ago while they fit within run_dir's
  // bound.
  void WriteSet(Buffers& set, unsigned long long dropped_total, bool may_batch, Tally& tally);
  // One CSV file of at most value_limit lines from the set in run_dir; drops from the set what it
  // took and gives the file's name. False when the run directory refused it (logged at the start
  // of a stretch of failures); the set is then unchanged.
  bool WriteCsvFile(Buffers& set, unsigned long long dropped_total, Tally& tally,
                    std::string* name);

  // The buffer of a tag (tag_buffers.h finds it); throws std::out_of_range for a tag without one.
  Buffer& BufferOf(int id) { return buffers.at(id); }

  Buffers buffers;
  std::shared_ptr<Buffers> spare_;       // the empty set, while no set is out
  std::shared_ptr<Buffers> unwritten_;   // a set that came back with values
  int buffer_size;
  int value_limit;
  size_t value_count_ = 0;
  size_t unwritten_count_ = 0;
  unsigned long long dropped_ = 0;
  unsigned long long dropped_reported_ = 0;
  ValueCounts counts_;
  tessmer::FailureEpisode write_failure_{"Writing tag archives", environment_.steady_now};  // archive work only
  // Values arriving fast bring an early archive, and its lines, several times a second: each of
  // them once a minute at most, with the count held back (loop thread).
  kestro::log::LogThrottle single_overflow_log_{std::chrono::minutes(1), environment_.steady_now};
  kestro::log::LogThrottle total_overflow_log_{std::chrono::minutes(1), environment_.steady_now};
  kestro::log::LogThrottle early_archive_log_{std::chrono::minutes(1), environment_.steady_now};
  kestro::log::LogThrottle overwritten_log_{std::chrono::minutes(1), environment_.steady_now};
};

// The Redis callback of one tag: pushes the message, then, unless an archive is pending or the
// buffers cannot be handed over yet, checks for an overflow and schedules an early archive by
// re-arming the tag archive timer to expire now (the cancelled periodic wait does nothing).
void TagSubscribeCallback(const std::string& message, int id, TagContainer* container,
                          ArchiveTimer* timer, boost::chrono::nanoseconds period);
