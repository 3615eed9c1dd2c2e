/*
 * Decides where a finished log line goes and writes it there. The settings are plain variables
 * that Init and the prefix calls fill and that LevelValid and the LogEntry destructor read without
 * a lock, so they must be settled before a second thread logs; the echo switch alone is atomic and
 * may change later. LevelValid compares levels only; the prefix is looked at when the entry is
 * destroyed.
 */
#include <kestro/log.h>
#include <kestro/wall_clock.h>

#include <syslog.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <set>

namespace kestro {
namespace log {
namespace {

// Written once by Init and the prefix calls before other threads exist; read by every thread.
int debug_level = -1;
int syslog_level = LOG_ERR;
bool prefixes_blocked = false;
std::set<std::string> allowed_prefixes;
std::string syslog_ident;  // openlog keeps the pointer, so the text must live on
std::atomic<bool> echo_errors{false};

// Warnings and errors are never hidden by the prefix filter.
constexpr int kUnfilteredLevel = 4;
constexpr int kEchoedLevel = 3;

const char* LevelName(int level) {
  static const char* const kNames[] = {"EMERG", "ALERT", "CRIT", "ERR",
                                       "WARNING", "NOTICE", "INFO", "DEBUG"};
  return level >= 0 && level <= 7 ? kNames[level] : "?";
}

bool PrefixAllowed(int level, const std::string& prefix) {
  return level <= kUnfilteredLevel || !prefixes_blocked || allowed_prefixes.count(prefix) != 0;
}

const char* ProgramName() {
  return syslog_ident.empty() ? program_invocation_short_name : syslog_ident.c_str();
}

// Goes on after a short write and retries one interrupted by a signal; any other failure drops the
// rest of the line.
void WriteAll(int fd, const std::string& line) {
  const char* p = line.data();
  size_t left = line.size();
  while (left > 0) {
    const ssize_t n = ::write(fd, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    p += n;
    left -= static_cast<size_t>(n);
  }
}

}  // namespace

namespace Syslog {
int GetLocalFacility(int n) {
  static const int kFacilities[] = {LOG_LOCAL0, LOG_LOCAL1, LOG_LOCAL2, LOG_LOCAL3,
                                    LOG_LOCAL4, LOG_LOCAL5, LOG_LOCAL6, LOG_LOCAL7};
  return n >= 0 && n <= 7 ? kFacilities[n] : LOG_LOCAL0;
}
}  // namespace Syslog

void Init(int debug, int syslog, const std::string& ident, int facility) {
  debug_level = debug;
  syslog_level = syslog;
  // Set just before openlog gets its pointer; assigning it elsewhere could leave syslog with a
  // pointer to freed text.
  syslog_ident = ident;
  prefixes_blocked = false;
  allowed_prefixes.clear();
  ::openlog(syslog_ident.empty() ? nullptr : syslog_ident.c_str(), LOG_PID | LOG_NDELAY, facility);
}

void BlockPrefixes() {
  prefixes_blocked = true;
  allowed_prefixes.clear();
}

void AllowPrefix(const std::string& prefix) { allowed_prefixes.insert(prefix); }

void EchoErrors(bool on) { echo_errors = on; }

// The prefix plays no part, so an entry can be built and shown nowhere: with debug level 7, syslog
// level 3 and MAIN blocked, a level 5 MAIN line is accepted here and dropped by the destructor.
bool LevelValid(int level) {
  return level <= syslog_level || level <= debug_level || (level <= kEchoedLevel && echo_errors);
}

LogEntry::LogEntry(int level, const std::string& prefix, const std::string& detail)
    : level_(level), prefix_(prefix), detail_(detail) {}

LogEntry::~LogEntry() {
  std::string text = stream_.str();
  if (!detail_.empty()) text += " (" + detail_ + ")";

  // The text is an argument, not the format, so a percent sign in it is printed as it is.
  if (level_ <= syslog_level) ::syslog(level_ < 0 ? LOG_EMERG : level_, "%s: %s", prefix_.c_str(), text.c_str());

  const bool on_debug_output = level_ <= debug_level && PrefixAllowed(level_, prefix_);
  // Levels up to 3 pass the prefix filter, so here the debug level alone decides: at 2 an error is
  // echoed, at 3 it is left to the debug output.
  if (!on_debug_output && level_ <= kEchoedLevel && echo_errors)
    WriteAll(STDERR_FILENO, std::string(ProgramName()) + ": " + text + "\n");
  if (on_debug_output) {
    const std::optional<std::int64_t> now = WallClockUs();
    std::string stamp = now ? LocalTimeOfDay(*now) : std::string();
    if (stamp.empty()) stamp = "??:??:??.???";
    WriteAll(STDERR_FILENO, stamp + " [" + LevelName(level_) + "] " + prefix_ + ": " + text + "\n");
  }
}

}  // namespace log
}  // namespace kestro
