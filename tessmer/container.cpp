#include "tessmer/container.h"

#include "tessmer/durable_file.h"
#include "tessmer/folder_listing.h"
#include "tessmer/gzip_file.h"
#include "tessmer/log_prefix.h"

#include <kestro/log.h>
#include <kestro/wall_clock.h>

#include <boost/bind/bind.hpp>

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <optional>
#include <stdexcept>

const std::string Container::run_dir = "/var/run/tessmer";
const std::string Container::archive_prefix = "unknown-";

namespace {

std::string WithoutTrailingSlash(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

}  // namespace

Container::Container(const std::string& folder_path, unsigned long long device_id)
    : folder(WithoutTrailingSlash(folder_path)), duid(device_id) {
  const durable::Result folder_result = durable::MakeDirectories(folder);
  const durable::Result run_dir_result = durable::MakeDirectories(run_dir);
  const int status = std::max(folder_result.error, run_dir_result.error);
  if (status != 0)
    throw std::runtime_error("Could not prepare environment (" + std::to_string(status) + ")");
  durable::RemoveStaleTemporaries(folder);
  durable::RemoveStaleTemporaries(run_dir);
}

Container::~Container() = default;

long long Container::UsTime() {
  static std::atomic<long long> last{0};
  const std::optional<std::int64_t> now = kestro::WallClockUs();
  if (!now) KLOG(3, "TESSMER") << "Could not read the wall clock: " << std::strerror(errno);
  const long long clock = now.value_or(0);
  long long previous = last.load();
  long long next;
  do {
    next = clock > previous ? clock : previous + 1;
  } while (!last.compare_exchange_weak(previous, next));
  return next;
}

bool Container::Compress(const std::string& path) {
  const std::string target = tessmer::CompressedName(path);
  const durable::Result result = gzip::CompressFile(path, target);
  if (!result) {
    KLOG(3, kTessmerPrefix) << "Failed to compress file:" << path;
    return false;
  }
  ::unlink(path.c_str());
  KLOG(6, kTessmerPrefix) << "Compressed file:" << target;
  return true;
}

std::vector<Container::RunDirFile> Container::RunDirFiles(
    std::initializer_list<tessmer::ArchiveFileName::Type> types) {
  std::vector<RunDirFile> files;
  if (DIR* dir = ::opendir(run_dir.c_str())) {
    const int error = tessmer::ReadEntries(dir, [&](const char* name) {
      tessmer::ArchiveFileName parsed;
      if (tessmer::ParseArchiveFileName(name, &parsed) == tessmer::NameMatch::kNoMatch) return;
      if (std::find(types.begin(), types.end(), parsed.type) != types.end())
        files.push_back({name, parsed.type});
    });
    ::closedir(dir);
    if (error != 0)
      KLOG(3, "TESSMER") << "Failed to list directory: " << run_dir << " (" << std::strerror(error) << ")";
  }
  std::sort(files.begin(), files.end(),
            [](const RunDirFile& a, const RunDirFile& b) { return a.name < b.name; });
  return files;
}

bool Container::MoveIntoFolder(const std::string& path, const std::string& name) {
  durable::Result result = durable::MoveFile(path, folder, name);
  if (result.error == ENOENT && ::access(path.c_str(), F_OK) == 0 &&
      durable::MakeDirectories(folder)) {
    result = durable::MoveFile(path, folder, name);  // the folder was removed while we ran
  }
  if (!result) {
    KLOG(3, kTessmerPrefix) << "Could not move " << path << " into " << folder << " ("
                       << result.Describe() << ")";
    return false;
  }
  return true;
}

void ArchiveCallback(const boost::system::error_code& error, Container* container,
                     ArchiveTimer* timer, boost::chrono::nanoseconds period) {
  if (error) return;
  container->archiving = true;
  try {
    container->Archive();
  } catch (const std::exception& e) {
    KLOG(3, kTessmerPrefix) << "Archive failed: " << e.what();
  }
  container->archiving = false;
  ArmArchiveTimer(timer, container, period, period);
}

void ArmArchiveTimer(ArchiveTimer* timer, Container* container, boost::chrono::nanoseconds delay,
                     boost::chrono::nanoseconds period) {
  timer->expires_from_now(delay);
  timer->async_wait(boost::bind(&ArchiveCallback, boost::placeholders::_1, container, timer,
                                period));
}
