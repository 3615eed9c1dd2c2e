#include "tessmer/upload_worker.h"

#include "tessmer/folder_listing.h"

#include <kestro/log.h>

#include <boost/bind/bind.hpp>
#include <boost/system/system_error.hpp>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace tessmer {

std::vector<std::string> FileList(const std::string& folder) {
  std::vector<std::string> names;
  DIR* dir = opendir(folder.c_str());
  if (!dir) {
    KLOG(3, "TESSMER") << "Failed to open directory: " << folder;
    return names;
  }
  const int error = ReadEntries(dir, [&names](const char* name) { names.emplace_back(name); });
  closedir(dir);
  if (error != 0) {
    KLOG(3, "TESSMER") << "Failed to list directory: " << folder << " (" << std::strerror(error)
                       << "), " << names.size() << " entries read";
  }
  std::sort(names.begin(), names.end());
  return names;
}

ArchiveNamePattern::ArchiveNamePattern(const std::string& pattern, std::size_t id_group)
    : id_group_(id_group) {
  if (regcomp(&regex_, pattern.c_str(), REG_EXTENDED) != 0)
    throw std::runtime_error("Could not compile regular expression");
}

ArchiveNamePattern::~ArchiveNamePattern() { regfree(&regex_); }

ArchiveNamePattern::Result ArchiveNamePattern::Match(const std::string& name, long long* id) const {
  std::vector<regmatch_t> slots(id_group_ + 1);
  if (regexec(&regex_, name.c_str(), slots.size(), slots.data(), 0) != 0) return Result::kNoMatch;
  const regmatch_t& group = slots[id_group_];
  if (group.rm_so < 0) return Result::kInvalid;
  std::string digits = name.substr(group.rm_so, group.rm_eo - group.rm_so);
  errno = 0;
  char* end = nullptr;
  long long value = std::strtoll(digits.c_str(), &end, 10);
  if (errno == ERANGE || digits.empty() || *end != '\0') return Result::kInvalid;
  *id = value;
  return Result::kMatch;
}

UploadWorker::UploadWorker(const std::string& folder, int interval_sec,
                           const std::string& name_pattern, std::size_t id_group, bool log_removal,
                           UploadFunction upload)
    : timer_(io_),
      folder_(folder),
      interval_sec_(interval_sec),
      pattern_(name_pattern, id_group),
      log_removal_(log_removal),
      upload_(std::move(upload)) {}

UploadWorker::~UploadWorker() {
  if (thread_) thread_->detach();
}

void UploadWorker::Start(std::function<void()> body) { thread_.reset(new boost::thread(std::move(body))); }

void UploadWorker::Stop() {
  io_.stop();
  if (thread_) {
    thread_->join();
    thread_.reset();
  }
}

void UploadWorker::Run() {
  boost::this_thread::disable_interruption no_interruption;
  Callback();
  boost::system::error_code error;
  io_.run(error);
  if (error) throw boost::system::system_error(error);
}

void UploadWorker::Callback() {
  UploadFiles();
  timer_.expires_from_now(boost::chrono::seconds(interval_sec_));
  timer_.async_wait(boost::bind(&UploadWorker::Callback, this));
}

namespace {
void Delete(const std::string& path) {
  if (unlink(path.c_str()) != 0) KLOG(3, "TESSMER") << "Could not delete file: " << path;
}
}  // namespace

void UploadWorker::UploadFiles() {
  for (const std::string& name : FileList(folder_)) {
    const std::string path = folder_ + "/" + name;
    long long id = 0;
    switch (pattern_.Match(name, &id)) {
      case ArchiveNamePattern::Result::kNoMatch:
        continue;
      case ArchiveNamePattern::Result::kInvalid:
        KLOG(3, "TESSMER") << "Invalid file name: " << name;
        continue;
      case ArchiveNamePattern::Result::kMatch:
        break;
    }
    struct stat info;
    if (stat(path.c_str(), &info) == 0 && info.st_size == 0) {
      KLOG(7, "TESSMER") << "File is empty: " << path;
      Delete(path);
      continue;
    }
    if (!upload_(path, id)) return;
    if (log_removal_) KLOG(7, "TESSMER") << "Removing file: " << path;
    Delete(path);
  }
}

}  // namespace tessmer
