/*
 * Takes archives from the run directory to their folder: files are written under time-stamped
 * names, optionally compressed beside the original, then moved in as a batch. If the folder
 * refuses them they stay in the run directory, where pruning removes the oldest once its bound is
 * passed. Names depend on a clock that never repeats a value, which is how a taken name gets
 * replaced by a free one. A timer drives the passes, and each pass arms the next when it is done.
 */
#include "tessmer/container.h"

#include "tessmer/folder_listing.h"
#include "tessmer/folder_usage.h"
#include "tessmer/gzip_file.h"
#include "tessmer/log_prefix.h"

#include <kestro/log.h>
#include <kestro/log_text.h>
#include <kestro/wall_clock.h>

#include <boost/bind/bind.hpp>

#include <sys/stat.h>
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

// The size test keeps the root: "/data//" becomes "/data", while "/" stays as it is.
std::string WithoutTrailingSlash(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

}  // namespace

Container::Container(const std::string& folder_path, unsigned long long device_id,
                     tessmer::ArchiveEnvironment environment)
    : folder(WithoutTrailingSlash(folder_path)),
      duid(device_id),
      environment_(std::move(environment)) {
  const std::string& run_dir = RunDir();
  const durable::Result folder_result = durable::MakeDirectories(folder);
  const durable::Result run_dir_result = durable::MakeDirectories(run_dir);
  // Zero only if both directories are ready; when both fail, the larger error number is the one
  // reported.
  const int status = std::max(folder_result.error, run_dir_result.error);
  if (status != 0)
    throw std::runtime_error("Could not prepare environment (" + std::to_string(status) + ")");
  durable::RemoveStaleTemporaries(folder);
  durable::RemoveStaleTemporaries(run_dir);
}

// What the once-a-minute limit held back of the run directory's bound is said at the end.
Container::~Container() {
  // Files still unlogged mean that at least one pass was held back, so the subtraction cannot
  // wrap. The pass this message stands for is not counted as held back: after three silent passes
  // it reports two.
  if (unlogged_pruned_files_ > 0) LogPruned(prune_log_.held_back() - 1);
}

tessmer::ArchiveEnvironment Container::DaemonEnvironment() {
  return {run_dir, &Container::UsTime, &std::chrono::steady_clock::now};
}

// Strictly increasing across all threads of the process, so no two calls give the same time. A
// clock that was set back or cannot be read counts on from the last value: with last at 500 and
// the clock at 480, the result is 501.
long long Container::UsTime() {
  static std::atomic<long long> last{0};
  const std::optional<std::int64_t> now = kestro::WallClockUs();
  if (!now) KLOG(3, kTessmerPrefix) << "Could not read the wall clock: " << std::strerror(errno);
  const long long clock = now.value_or(0);
  long long previous = last.load();
  long long next;
  do {
    // When another thread stored its time first, the exchange reloads previous and the next value
    // is worked out again from it.
    next = clock > previous ? clock : previous + 1;
  } while (!last.compare_exchange_weak(previous, next));
  return next;
}

// The original is unlinked only after the compressed file was written, so a failure leaves the
// archive in place under its old name.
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

std::vector<bool> Container::CompressAll(const std::vector<std::string>& paths) {
  // Chars, not vector<bool>: helper threads write neighbouring elements at the same time, and
  // packed bits would share a byte and race.
  std::vector<char> done(paths.size(), 0);
  tessmer::ArchiveThread::ForEach(archive_thread_, paths.size(), [&](size_t i) {
    try {
      done[i] = Compress(paths[i]) ? 1 : 0;
    } catch (const std::exception& e) {  // nothing may leave a helper thread
      KLOG(3, kTessmerPrefix) << "Failed to compress file:" << paths[i] << " (" << e.what() << ")";
    }
  });
  return std::vector<bool>(done.begin(), done.end());
}

// Returns bare names without the directory. Unlike the prune, it accepts every kind of name match
// except kNoMatch, so the caller's list of types decides what is included.
std::vector<Container::RunDirFile> Container::RunDirFiles(
    std::initializer_list<tessmer::ArchiveFileName::Type> types) const {
  std::vector<RunDirFile> files;
  for (const std::string& name : tessmer::FileList(RunDir())) {  // sorted by name
    tessmer::ArchiveFileName parsed;
    if (tessmer::ParseArchiveFileName(name, &parsed) == tessmer::NameMatch::kNoMatch) continue;
    if (std::find(types.begin(), types.end(), parsed.type) != types.end())
      files.push_back({name, parsed.type});
  }
  return files;
}

// Asks name_at for a fresh name per try, as each call to the clock gives a new time. On success
// *name holds the name used; on failure it holds the last one tried, and the caller still has the
// content.
bool Container::WriteRunDirFile(const std::function<std::string(long long)>& name_at,
                                const std::string& content, bool compressed_later,
                                tessmer::FailureEpisode& episode, unsigned long long dropped_total,
                                const char* kind, const char* waiting, std::string* name) {
  std::string path;
  durable::Result result;
  for (int tries = 0; tries < 1000; ++tries) {
    *name = name_at(environment_.wall_us());
    path = RunDir() + "/" + *name;
    // A compressed archive of this name would be in the way when the new file is compressed later,
    // so the name counts as taken although the plain file does not exist.
    if (compressed_later && ::access(tessmer::CompressedName(path).c_str(), F_OK) == 0) continue;
    result = durable::WriteFile(path, content.data(), content.size());
    // Only a taken name is worth another try; a full disk or a missing directory would fail the
    // same way each time.
    if (result.error != EEXIST) break;
  }
  if (result) return true;
  // The episode decides whether this failure is logged, so a lasting fault need not write the same
  // lines for every file.
  if (episode.Failed(dropped_total)) {
    if (std::strcmp(result.step, "open") == 0) {
      KLOG(3, kTessmerPrefix) << "Error opening temporary csv file: " << path;
    } else {
      KLOG(3, kTessmerPrefix) << "Error writing temporary " << kind << "file: " << path << " ("
                              << result.Describe() << ")";
    }
    KLOG(3, kTessmerPrefix) << waiting;
  }
  return false;
}

// paths and names run in parallel: names[i] is the name wanted for paths[i]. A file that fails to
// move does not stop the others. An empty batch only clears the refusal of the last move.
void Container::MoveIntoFolder(const std::vector<std::string>& paths,
                               std::vector<std::string> names) {
  last_move_refused_ = false;
  if (paths.empty()) return;
  if (::access(folder.c_str(), F_OK) != 0) durable::MakeDirectories(folder);  // removed meanwhile
  // MoveFiles may change names in place, so the wanted ones are kept to tell which archives were
  // renamed.
  const std::vector<std::string> wanted = names;
  const tessmer::FolderBound::Pass pass(folder_bound_.get());
  if (folder_bound_) {
    unsigned long long incoming = 0;
    // Measured before the move, while the files are still found under their old paths.
    for (const std::string& path : paths) incoming += tessmer::FolderBound::SpaceTaken(path);
    folder_bound_->MakeRoom(incoming);
  }
  // A name that is taken already (a clock set back, a leftover of the same time): the next time
  // is later than every time taken before, so a few tries find a free name.
  const std::vector<durable::Result> results = durable::MoveFiles(
      paths, folder, &names,
      [this](const std::string& name) {
        return tessmer::ArchiveNameWithTime(name, environment_.wall_us());
      });
  bool failed = false;
  for (size_t i = 0; i < paths.size(); ++i) {
    if (!results[i]) {
      failed = true;
      if (move_failure_.Failed(pruned_files_))
        KLOG(3, kTessmerPrefix) << "Could not move " << paths[i] << " into " << folder << " ("
                                << results[i].Describe() << "); archives wait in " << RunDir();
      continue;
    }
    // Counted under the final name, which may differ from the wanted one.
    if (folder_bound_) folder_bound_->Added(names[i]);
    if (names[i] != wanted[i])
      KLOG(4, kTessmerPrefix) << folder << "/" << wanted[i] << " exists; archive moved in as "
                              << names[i];
  }
  // A batch larger than the room made gives up its own oldest files too.
  if (folder_bound_) folder_bound_->MakeRoom(0);
  // One failed file is enough to mark the whole move as refused, and the failure episode ends only
  // with a batch that moved completely.
  last_move_refused_ = failed;
  if (!failed) move_failure_.Succeeded(pruned_files_, "archives");
}

// Needs an archive thread. While a move is armed, further calls drop theirs, so at most one is
// pending; the last callback clears the flag and lets the next be armed.
void Container::ArmBatchedMove(tessmer::ArchiveThread::Work move) {
  if (batched_move_armed_) return;
  batched_move_armed_ = true;
  archive_thread_->RunAfter(tessmer::kMoveInterval, std::move(move), [this] { batched_move_armed_ = false; });
}

// All archives count towards the bound, but only files of the own types may be removed. With a
// bound of 100, 70 held by others and own files of 20 and 30, the total is 120; removing the older
// 20 reaches 100 and ends the loop.
void Container::PruneRunDir(std::initializer_list<tessmer::ArchiveFileName::Type> own) {
  if (run_dir_limit_ == 0) return;
  const std::string& run_dir = RunDir();
  struct Held {
    unsigned long long time_us;
    std::string name;
    unsigned long long bytes;
  };
  std::vector<Held> held;
  unsigned long long total = 0;
  for (const std::string& name : tessmer::FileList(run_dir)) {
    tessmer::ArchiveFileName parsed;
    if (tessmer::ParseArchiveFileName(name, &parsed) != tessmer::NameMatch::kMatch ||
        parsed.type == tessmer::ArchiveFileName::Type::kTemporary)
      continue;
    struct stat st;
    // A file can vanish between the listing and this call, for example by being moved; it then
    // takes no space here.
    if (::stat((run_dir + "/" + name).c_str(), &st) != 0) continue;
    const unsigned long long bytes = tessmer::SpaceTaken(st);
    total += bytes;
    if (std::find(own.begin(), own.end(), parsed.type) != own.end())
      held.push_back({parsed.time_us, name, bytes});
  }
  unsigned long long files = 0, bytes = 0;
  if (total > run_dir_limit_) {
    std::sort(held.begin(), held.end(), [](const Held& a, const Held& b) {
      // Age comes from the time in the name, since sorting by name would order by prefix first;
      // the name only settles equal times.
      return a.time_us != b.time_us ? a.time_us < b.time_us : a.name < b.name;
    });
    for (const Held& file : held) {
      if (total <= run_dir_limit_) break;
      // A file that cannot be removed still takes its space, so the total stays and the next
      // oldest goes instead.
      if (::unlink((run_dir + "/" + file.name).c_str()) != 0) continue;
      total -= file.bytes;
      bytes += file.bytes;
      ++files;
    }
  }
  // Stored even when nothing was removed; without a bound the early return leaves it untouched.
  held_ = total;
  if (files == 0) return;  // within the bound, or all of it waits for the other container's move
  pruned_files_ += files;
  // Each pass prunes while the folder refuses archives: once a minute, with all it removed since.
  unlogged_pruned_files_ += files;
  unlogged_pruned_bytes_ += bytes;
  std::uint64_t held_back = 0;
  if (prune_log_.Due(&held_back)) LogPruned(held_back);
}

void Container::LogPruned(std::uint64_t held_back) {
  KLOG(4, kTessmerPrefix) << run_dir << " holds more than " << run_dir_limit_
                          << " bytes of archives: removed the " << unlogged_pruned_files_
                          << " oldest (" << unlogged_pruned_bytes_ << " bytes)"
                          << kestro::log::HeldBackText(held_back, "passes that removed archives");
  // Reset so that the next message counts only what is removed from here on.
  unlogged_pruned_files_ = unlogged_pruned_bytes_ = 0;
}

void ArchiveCallback(const boost::system::error_code& error, Container* container,
                     ArchiveTimer* timer, boost::chrono::nanoseconds period) {
  // A cancelled wait arrives here with an error; returning without arming again ends the chain,
  // and the container is not touched.
  if (error) return;
  container->archiving = true;
  try {
    container->Archive();
  } catch (const std::exception& e) {
    // Caught here so that a failed pass still clears the archiving flag and arms the next one.
    KLOG(3, kTessmerPrefix) << "Archive failed: " << e.what();
  }
  container->archiving = false;
  // Armed after the pass, so passes of this timer never overlap and the period runs from the end
  // of one: with a period of 1 s and a pass of 300 ms, starts are 1.3 s apart.
  ArmArchiveTimer(timer, container, period, period);
}

// The delay applies to this wait alone, the period to those that follow. Both pointers are kept
// raw in the handler, so container and timer must outlive the pending wait.
void ArmArchiveTimer(ArchiveTimer* timer, Container* container, boost::chrono::nanoseconds delay,
                     boost::chrono::nanoseconds period) {
  // Setting the expiry cancels a wait still pending on this timer, so it has to come before
  // async_wait.
  timer->expires_from_now(delay);
  timer->async_wait(boost::bind(&ArchiveCallback, boost::placeholders::_1, container, timer,
                                period));
}
