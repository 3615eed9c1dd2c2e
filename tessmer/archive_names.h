// The names of tessmer's archive files, built and parsed in one place:
//   tag-log-<µs>-<duid>.csv              a tag archive written, not yet compressed (run directory)
//   tag-log-<µs>-<duid>.csv.gz           a tag archive (run directory, then the tag folder)
//   alarm-log-<µs>-<index>-<duid>.json   an alarm archive (run directory, then the alarm folder)
//   .tessmer-moving-<pid>-<n>.tmp        a file being written or copied; hidden, and holding
//                                        neither archive prefix, so no uploader selects it
// Numbers are decimal; the builders write them without leading zeros.
//
// The uploaders select names differently from ParseArchiveFileName: an ArchiveNamePattern is
// searched anywhere in a name, with "." matching any character, so "x-tag-log-1-2.csv.gz.keep"
// is uploaded too.
//
// Free functions without state and an immutable pattern class; safe from any thread.
#pragma once

#include <regex.h>

#include <cstddef>
#include <string>

namespace tessmer {

constexpr char kTagArchivePrefix[] = "tag-log-";
constexpr char kAlarmArchivePrefix[] = "alarm-log-";
constexpr char kTemporaryPrefix[] = ".tessmer-moving-";

std::string TagCsvName(long long time_us, unsigned long long duid);
std::string TagArchiveName(long long time_us, unsigned long long duid);
std::string AlarmArchiveName(long long time_us, int index, unsigned long long duid);
std::string TemporaryName(long long pid, unsigned long long counter);
// The name (or path) of the gzip form of a file: name + ".gz".
std::string CompressedName(const std::string& name);

enum class NameMatch {
  kNoMatch,
  kInvalid,  // the shape of an archive name, but a number that does not fit its type
  kMatch,
};

struct ArchiveFileName {
  enum class Type { kTagCsv, kTagArchive, kAlarmArchive, kTemporary };
  Type type = Type::kTemporary;
  unsigned long long time_us = 0;
  unsigned long long index = 0;  // alarm archives only
  unsigned long long duid = 0;
};

// Parses a whole name. Every name that begins with kTemporaryPrefix is a kTemporary, whatever
// follows, since start-up removes all of them. For kMatch and kInvalid, parsed->type is set;
// the numbers only for kMatch (each must fit an unsigned 64-bit integer).
NameMatch ParseArchiveFileName(const std::string& name, ArchiveFileName* parsed);

// The same archive name with another time (an alarm archive keeps its index and identifier), as
// a clash with an existing file asks for; a name that does not parse as an archive name
// (kMatch) comes back unchanged.
std::string ArchiveNameWithTime(const std::string& name, long long time_us);

// A compiled POSIX extended regular expression that selects archive names for an uploader.
class ArchiveNamePattern {
 public:
  // id_group: the group whose digits are the device identifier. Throws std::runtime_error
  // "Could not compile regular expression" when the pattern does not compile.
  ArchiveNamePattern(const std::string& pattern, std::size_t id_group);
  ~ArchiveNamePattern();
  ArchiveNamePattern(const ArchiveNamePattern&) = delete;
  ArchiveNamePattern& operator=(const ArchiveNamePattern&) = delete;

  // Searches the pattern anywhere in name. kInvalid when the identifier group took no part in the
  // match or its number does not fit a signed 64-bit integer; *id is set only for kMatch.
  NameMatch Match(const std::string& name, long long* id) const;

 private:
  regex_t regex_;
  std::size_t id_group_;
};

// kTagArchivePrefix + "([0-9]+)-([0-9]+).csv.gz", the device identifier in group 2.
ArchiveNamePattern TagArchivePattern();
// kAlarmArchivePrefix + "([0-9]+)-([0-9]+)-([0-9]+).json", the device identifier in group 3.
ArchiveNamePattern AlarmArchivePattern();

}  // namespace tessmer
