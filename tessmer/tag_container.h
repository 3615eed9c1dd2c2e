// TagContainer: the bounded history of every configured tag since the last archive, written as
// gzip-compressed CSV archives (tag_csv.h for the text, archive_names.h for the names) into the
// tag folder: by the tag archive timer, early when one buffer or the total fills up
// (TagSubscribeCallback), and once more at stop.
//
// Each tag has a circular buffer of buffer_size * 1.2 records, allocated at InitTag; when it is
// full the oldest record is overwritten. A file holds at most value_limit lines; Archive writes
// as many files as it takes to empty the buffers. A CSV file is written and synced in run_dir,
// compressed there and moved into the folder; a file that could not be compressed or moved stays
// in run_dir and is taken up again by the next Archive (and by the constructor, for leftovers of
// an earlier run), so no value that left a buffer is lost.
//
// Owned by TessmerWiring; used on the event-loop thread only. No lock.
#pragma once

#include "tessmer/container.h"
#include "tessmer/tag_csv.h"

#include <string>

class TagContainer : public Container {
 public:
  static const std::string archive_prefix;  // "tag-log-"

  using Buffer = tessmer::TagBuffer;
  using Buffers = tessmer::TagBuffers;

  // Start-up check of the settings (before the constructor prepares any folder; the constructor
  // calls it too). Throws std::invalid_argument naming the setting for a buffer_size below 0 or
  // a value_limit below 1.
  static void CheckSettings(int buffer_size, int value_limit);

  // Prepares the folders (Container), checks the settings (above), then moves archives left in
  // run_dir by an earlier run into the folder (compressing a CSV that was not compressed yet).
  TagContainer(std::string folder, int buffer_size, int value_limit, unsigned long long duid);

  // Creates the empty buffer of the tag; nothing happens when it exists.
  void InitTag(int id);

  // Parses the record text and appends it to the tag's buffer. Throws std::out_of_range for a
  // tag without buffer and the parser's exception for text that is not a record; the buffer is
  // then unchanged.
  void Push(int id, const std::string& message) override;

  // Whether an early archive is due after a value for the tag arrived; logs why. Throws
  // std::out_of_range for a tag without buffer.
  bool CheckForBufferOverflow(int id);

  // Values in all buffers together (a running count, O(1)).
  int GetValueCountAllTags() const { return static_cast<int>(value_count_); }
  int LogCount() override { return GetValueCountAllTags(); }

  void Archive() override;

  // Compresses and moves tag archives found in run_dir (from a failed step or an earlier run).
  void RetryLeftovers();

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
  // Writes one archive file of at most value_limit lines and drops what it took from the
  // buffers; false when nothing could be written (the values then stay buffered).
  bool ArchiveOneFile();

  Buffers buffers;
  int buffer_size;
  int value_limit;
  size_t value_count_ = 0;
  ValueCounts counts_;
};

// The Redis callback of one tag: pushes the message, then, unless an archive is pending, checks
// for an overflow and schedules an early archive by re-arming the tag archive timer to expire
// now (the cancelled periodic wait does nothing).
void TagSubscribeCallback(const std::string& message, int id, TagContainer* container,
                          ArchiveTimer* timer, boost::chrono::nanoseconds period);
