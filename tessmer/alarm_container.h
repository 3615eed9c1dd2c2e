// AlarmContainer: the alarm events of this device as they arrive on the Redis pattern
// "alarm/<duid>/*", each turned at once into its JSON document, and written one file per event
// (named by archive_names.h, index 0, 1, 2 within a pass) into the alarm folder.
//
// With the archive thread running, an arriving event starts a pass on the next turn of the event
// loop, so the events that arrive together are written in one pass and only an event in flight
// can be lost; the alarm archive timer stays as a safety net, and the final pass at stop writes
// what is left. A pass hands the events over in slices of kSlice and returns to the event loop
// between slices, so a flood of events does not hold up the tag values. At most queue_limit
// events wait (alarm_queue_limit); beyond that the newest are refused, counted and logged once
// per stretch (when the queue takes events again, or at stop). A file is written and synced in run_dir, then moved into the folder; with events
// arriving often, a pass that ends within kMoveInterval of the last move leaves its files in
// run_dir, and one move takes them all when the interval is over (or the next pass after it; the
// final pass at stop moves everything), so that events arriving one by one share the syncs of the
// folder; a burst moves whenever its files would take run_dir over its bound. A file that could not be moved stays in run_dir and is moved by the next move (and by
// the constructor, for leftovers of an earlier run). An event whose file cannot be written goes back to the front of
// the queue; after such a failure events wait for the timer.
//
// Owned by TessmerWiring. Push, Archive and the completions run on the event-loop thread; the
// archive work touches only the slice handed to it and the run directory.
#pragma once

#include "tessmer/container.h"
#include "tessmer/failure_episode.h"

#include <kestro/redis_record.h>

#include <deque>
#include <memory>
#include <string>
#include <vector>

class AlarmContainer : public Container {
 public:
  static const std::string archive_prefix;  // "alarm-log-"
  static constexpr size_t kSlice = 200;     // events handed over at a time

  // Prepares the folders (Container), then moves alarm archives left in run_dir into the folder.
  AlarmContainer(const std::string& folder, int limit, unsigned long long duid,
                 tessmer::ArchiveEnvironment environment = DaemonEnvironment());
  // Logs the events refused since the queue filled, when it is still full (at stop).
  ~AlarmContainer() override;

  // Turns the record text into the event document and queues it, or refuses it when
  // queue_limit events wait. Throws the parser's exception for text that is not a record and
  // boost::bad_lexical_cast for an "active" field that is not an integer; nothing is queued then.
  void Push(int id, const std::string& message) override;
  int LogCount() override { return static_cast<int>(alarms.size()); }
  // Hands the next slice of events to the archive work unless one is out; at once (no running
  // archive thread) it writes them all, slice by slice, until the queue is empty or a file fails.
  void Archive() override;

  // Whether a pass is scheduled or a slice is out.
  bool Writing() const { return slice_out_ || pass_scheduled_; }
  void SetQueueLimit(size_t limit) { queue_limit_ = limit; }
  unsigned long long RefusedCount() const { return refused_; }
  // Archives that could not be written or moved into the folder, attempts since start.
  unsigned long long ArchiveFailures() const { return write_failure_.failures() + MoveFailures(); }

  // The event document as the compact JSON writer gives it, ending in a line feed:
  // {"alarmsTrigger":{"aid":"5","starts":"900","description":"Pump 1 failed"}}
  static std::string EventDocument(int id, const kestro::RedisRecord& record);

 private:
  struct Slice {
    std::vector<std::string> documents;
    int first_index = 0;
    size_t written = 0;
    bool moves_left = false;  // its files wait in run_dir for a batched move
  };
  // Moves alarm archives found in run_dir, up to the first "no space" failure.
  void RetryLeftovers(bool log_each);
  void SendSlice();
  void Returned(const Slice& slice);
  // The archive work: one file per document of the slice, until one cannot be written; then the
  // move of every alarm archive in run_dir, unless may_batch and the last move was less than
  // kMoveInterval ago. Within the slice too, as soon as the next file would take run_dir over its
  // bound.
  void WriteSlice(Slice& slice, unsigned long long refused_total, bool may_batch);
  void MoveWaiting();  // archive work

  [[maybe_unused]] int limit;  // alarm_upload_limit: kept, not consulted
  std::deque<std::string> alarms;
  size_t queue_limit_ = 10000;
  unsigned long long refused_ = 0;
  unsigned long long refused_at_full_ = 0;
  bool queue_full_ = false;
  bool slice_out_ = false;
  bool pass_scheduled_ = false;
  bool failing_ = false;
  int next_index_ = 0;  // within the pass under way
  tessmer::FailureEpisode write_failure_{"Writing alarm archives", environment_.steady_now};  // archive work only
};

// Callback of the alarm pattern subscription: the alarm id is the whole decimal number after the
// channel's last "/" (leading blanks and zeros allowed, as std::stoi reads them); anything else
// after the "/" ("5abc", "", "5 ", a number beyond int) throws std::invalid_argument. A channel
// without "/" is ignored.
void AlarmSubscribeCallback(const std::string& channel, const std::string& message,
                            Container* container);
