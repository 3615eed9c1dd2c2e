/*
 * Holds a map of file names and sizes with their running sum, filled by one scan and then kept up
 * by MakeRoom, called before a file is moved in, and Added, called after it. A Pass around both
 * compares the drop counters at its start and end and adds the difference to what the next log
 * line reports.
 */
#include "tessmer/folder_bound.h"

#include "tessmer/folder_usage.h"
#include "tessmer/log_prefix.h"

#include <kestro/log.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace tessmer {

FolderBound::FolderBound(std::string folder, ArchiveFileName::Type type, unsigned long long limit_bytes,
                         kestro::SteadyClock clock)
    : folder_(std::move(folder)),
      type_(type),
      limit_bytes_(limit_bytes),
      line_(std::chrono::minutes(1), std::move(clock)) {}

unsigned long long FolderBound::SpaceTaken(const std::string& path) {
  struct stat info;
  if (::stat(path.c_str(), &info) != 0) return 0;
  return tessmer::SpaceTaken(info);
}

void FolderBound::Scan() {
  // Scan must run only once, since it adds to total_ without clearing it.
  scanned_ = true;
  ForEachArchive(folder_, type_, [this](const char* name, const struct stat& info) {
    const unsigned long long space = tessmer::SpaceTaken(info);
    archives_[name] = space;
    total_ += space;
  });
}

void FolderBound::MakeRoom(unsigned long long incoming_bytes) {
  if (limit_bytes_ == 0) return;
  if (!scanned_) Scan();
  // With a limit of 300, three files of 100 and 200 incoming, 500 and 400 are too much and 300
  // fits, so two go.
  while (!archives_.empty() && total_ + incoming_bytes > limit_bytes_) {
    const auto oldest = archives_.begin();
    total_ -= oldest->second;
    if (::unlink((folder_ + "/" + oldest->first).c_str()) == 0) {
      dropped_files_.fetch_add(1, std::memory_order_relaxed);
      dropped_bytes_.fetch_add(oldest->second, std::memory_order_relaxed);
    } else if (errno != ENOENT) {
      KLOG(3, kTessmerPrefix) << "Could not delete file: " << folder_ << "/" << oldest->first;
    }
    archives_.erase(oldest);
  }
}

void FolderBound::Added(const std::string& name) {
  if (limit_bytes_ == 0) return;
  if (!scanned_) Scan();
  const unsigned long long space = SpaceTaken(folder_ + "/" + name);
  auto [entry, inserted] = archives_.emplace(name, space);
  // The Scan above may have counted this file already, as may an earlier Added; its old size comes
  // out before the new one goes in.
  if (!inserted) {
    total_ -= entry->second;
    entry->second = space;
  }
  total_ += space;
}

FolderBound::Pass::Pass(FolderBound* bound) : bound_(bound) {
  if (!bound_) return;
  files_at_start_ = bound_->dropped_files();
  bytes_at_start_ = bound_->dropped_bytes();
}

FolderBound::Pass::~Pass() {
  // Returns before Due is asked, so only passes that dropped something count as held back.
  if (!bound_ || bound_->dropped_files() == files_at_start_) return;
  bound_->unlogged_files_ += bound_->dropped_files() - files_at_start_;
  bound_->unlogged_bytes_ += bound_->dropped_bytes() - bytes_at_start_;
  std::uint64_t held_back = 0;
  if (bound_->line_.Due(&held_back)) bound_->LogDropped(held_back);
}

FolderBound::~FolderBound() {
  // Unlogged files mean that at least one pass was held back; this line speaks for that one, hence
  // one less.
  if (unlogged_files_ > 0) LogDropped(line_.held_back() - 1);
}

void FolderBound::LogDropped(std::uint64_t held_back) {
  KLOG(4, kTessmerPrefix) << "Folder bound of " << limit_bytes_ << " bytes: dropped the "
                          << unlogged_files_ << " oldest archives (" << unlogged_bytes_
                          << " bytes) of " << folder_
                          << kestro::log::HeldBackText(held_back, "passes that dropped archives");
  unlogged_files_ = unlogged_bytes_ = 0;
}

}  // namespace tessmer
