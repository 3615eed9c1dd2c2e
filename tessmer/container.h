// Container: the abstract base of tessmer's two buffers, TagContainer and AlarmContainer. It
// holds the archive folder and the device identifier, prepares the folders, forms archive times,
// compresses finished files and moves them into the folder, and carries the `archiving` flag that
// ArchiveCallback and the early tag archive use.
//
// Archive folders are the hand-over to the uploader threads, which select files by the patterns
// of archive_names.h. A file reaches a folder under such a name only complete and synced (see
// durable_file.h).
//
// Owned by TessmerWiring; used on the event-loop thread only (construction, Push, Archive,
// ArchiveCallback, the final archive after the loop). No lock.
#pragma once

#include "tessmer/archive_names.h"

#include <boost/asio/basic_waitable_timer.hpp>
#include <boost/chrono.hpp>
#include <boost/system/error_code.hpp>

#include <initializer_list>
#include <string>
#include <vector>

// The timer type of both archive timers (on the main event loop).
using ArchiveTimer = boost::asio::basic_waitable_timer<boost::chrono::steady_clock>;

class Container {
 public:
  static const std::string run_dir;         // "/var/run/tessmer"
  static const std::string archive_prefix;  // "unknown-"

  // Creates folder and run_dir with their missing parents; throws std::runtime_error with the
  // larger errno value when either cannot be created. Removes temporary files that an
  // interrupted write or move left in folder and run_dir.
  Container(const std::string& folder, unsigned long long duid);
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

  // Compresses path into path + ".gz" (gzip, level 9) and removes path; true on success. On
  // failure path stays and no ".gz" remains.
  bool Compress(const std::string& path);

  bool archiving = false;  // an archive is scheduled early or running
  unsigned long long archives_written = 0;  // files written since start (for the status)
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
  static std::vector<RunDirFile> RunDirFiles(std::initializer_list<tessmer::ArchiveFileName::Type> types);

  // Moves the file at path (in run_dir) into folder under name, creating the folder again when
  // it was removed; logs and returns false on failure, leaving the file at path.
  bool MoveIntoFolder(const std::string& path, const std::string& name);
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
