// FolderBound keeps the archives of one cache folder within a size bound, so that a long outage
// cannot fill the flash. Before an archive is moved in, MakeRoom deletes the oldest archives of
// the folder (byte-wise name order, the order in which the uploader takes them) until they and
// the incoming file fit; Added records the file once it is in. What one archive pass dropped is
// logged at the end of the pass (Pass), as a warning with the count of files and bytes; while the
// folder stays full every pass drops some, so the line comes at most once a minute (by the clock
// given), its counts then covering every pass since the last line.
// dropped_files() and dropped_bytes() count everything dropped since start.
//
// Sizes are the space a file takes on disk (its blocks, as du counts them), so that many small
// alarm files count what they really take. The folder is scanned at the first MakeRoom; from then
// on the bound keeps its own account of the archives it saw. The uploader deletes files meanwhile,
// oldest first, so the account may still hold some that are gone: they are struck off when they
// come up as the oldest, without counting as dropped. The account is never below what the folder
// holds, and it holds at most a bound's worth of files. Only names of the folder's archive type
// (archive_names.h) are counted or deleted; other files are left alone. The oldest archive may be
// the one the uploader is sending right then: it may still arrive, and the uploader then logs that
// it could not delete it.
//
// Owned by the container of the folder; used on the thread that archives into it, which also
// reads the counters. No lock; dropped_files() and dropped_bytes() may be read from any thread
// (the status hash reads them on the main thread).
#pragma once

#include <kestro/clock.h>
#include <kestro/log_text.h>

#include "tessmer/archive_names.h"

#include <atomic>
#include <map>
#include <string>

namespace tessmer {

class FolderBound {
 public:
  // limit_bytes 0: no bound; nothing is scanned or deleted.
  FolderBound(std::string folder, ArchiveFileName::Type type, unsigned long long limit_bytes,
              kestro::SteadyClock clock = kestro::SteadyNow);
  // Says what was dropped since the last line, which the once-a-minute limit held back.
  ~FolderBound();
  FolderBound(const FolderBound&) = delete;
  FolderBound& operator=(const FolderBound&) = delete;

  // The space the file at path takes on disk; 0 when it cannot be read.
  static unsigned long long SpaceTaken(const std::string& path);

  // Deletes the oldest archives until incoming_bytes more fit within the bound. A file larger
  // than the bound is let in alone.
  void MakeRoom(unsigned long long incoming_bytes);
  // The archive name has been moved into the folder.
  void Added(const std::string& name);

  unsigned long long limit_bytes() const { return limit_bytes_; }
  unsigned long long dropped_files() const { return dropped_files_.load(std::memory_order_relaxed); }
  unsigned long long dropped_bytes() const { return dropped_bytes_.load(std::memory_order_relaxed); }

  // One archive pass: logs at its end what the pass dropped, if anything. bound may be null.
  class Pass {
   public:
    explicit Pass(FolderBound* bound);
    ~Pass();
    Pass(const Pass&) = delete;
    Pass& operator=(const Pass&) = delete;

   private:
    FolderBound* bound_;
    unsigned long long files_at_start_ = 0, bytes_at_start_ = 0;
  };

 private:
  void Scan();
  void LogDropped(std::uint64_t held_back);

  std::string folder_;
  ArchiveFileName::Type type_;
  unsigned long long limit_bytes_;
  bool scanned_ = false;
  std::map<std::string, unsigned long long> archives_;  // name -> space taken, oldest first
  unsigned long long total_ = 0;                        // sum over archives_
  std::atomic<unsigned long long> dropped_files_{0}, dropped_bytes_{0};
  kestro::log::LogThrottle line_;
  unsigned long long unlogged_files_ = 0, unlogged_bytes_ = 0;  // dropped since the last line
};

}  // namespace tessmer
