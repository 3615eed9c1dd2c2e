// The logging facility used by every daemon.
//
// A line has a level (syslog severity 0..7), an upper-case category prefix and a text. It goes to
// two destinations:
//   - syslog, when its level <= the syslog level given to Init, whatever its prefix;
//   - the debug output (standard error), when its level <= the debug level given to Init and its
//     prefix is allowed: every prefix until BlockPrefixes() is called, then only those passed to
//     AllowPrefix() afterwards. Warnings and errors (level <= 4) pass whatever their prefix: the
//     filter hides chatter, never failures.
// While EchoErrors(true) is in force, an error (level <= 3) that the debug output does not show
// is written to standard error as "<program>: <text>", so that a start-up failure reaches the
// user whatever the debug level.
// Callers guard each line with LevelValid(level) so that nothing is built for a line no
// destination takes, then build a LogEntry, write into stream(), and the destructor emits it.
//
// Init resets the prefix filter (every prefix passes).
//
// Thread safety: Init, BlockPrefixes and AllowPrefix are called once at start-up on the main
// thread, before other threads exist. LevelValid and LogEntry may be used from any number of
// threads at once; each line is written whole, with one write per destination.
#pragma once

#include <sstream>
#include <string>

namespace kestro {
namespace log {

namespace Syslog {
// The syslog facility value of local facility n (LOG_LOCAL0 + n for 0..7; LOG_LOCAL0 otherwise).
int GetLocalFacility(int n);
}  // namespace Syslog

// debug_level: the highest level shown on the debug output (-1: none).
// syslog_level: the highest level sent to syslog.
// ident: the syslog ident; empty means the program's name.
// facility: as returned by Syslog::GetLocalFacility.
void Init(int debug_level, int syslog_level, const std::string& ident, int facility);

void BlockPrefixes();
void AllowPrefix(const std::string& prefix);

// Daemons turn it on for their start-up and off once they run; may be called from any thread.
void EchoErrors(bool on);

// True when a destination (the echo of errors included) would take a line of this level.
bool LevelValid(int level);

class LogEntry {
 public:
  // detail, when not empty, is appended to the line in parentheses.
  LogEntry(int level, const std::string& prefix, const std::string& detail);
  ~LogEntry();
  LogEntry(const LogEntry&) = delete;
  LogEntry& operator=(const LogEntry&) = delete;

  std::ostringstream& stream() { return stream_; }

 private:
  int level_;
  std::string prefix_;
  std::string detail_;
  std::ostringstream stream_;
};

}  // namespace log
}  // namespace kestro

namespace kestro {
namespace log {
// Turns the stream expression of KLOG into void, so the macro is one expression.
struct Voidify {
  void operator&(std::ostream&) {}
};
}  // namespace log
}  // namespace kestro

// KLOG(level, prefix) << ...;  builds and emits a line only when LevelValid(level). One
// expression, safe in an unbraced if/else.
#define KLOG(level, prefix)                                                    \
  !::kestro::log::LevelValid(level)                                            \
      ? (void)0                                                                \
      : ::kestro::log::Voidify() &                                             \
            ::kestro::log::LogEntry((level), (prefix), std::string()).stream()
