/*
 * Builds the file names of tag and alarm archives and reads them back. ParseArchiveFileName scans
 * a name part by part into its type and numbers, while ArchiveNamePattern runs a POSIX regular
 * expression and returns just the id. Both tell a name of the wrong shape (kNoMatch) from one
 * whose number is too large (kInvalid). The builders, the scanner and the patterns spell out the
 * same layout, so a change to one must be made in the others.
 */
#include "tessmer/archive_names.h"

#include <cerrno>
#include <cstdlib>
#include <limits>
#include <stdexcept>
#include <vector>

namespace tessmer {

std::string TagCsvName(long long time_us, unsigned long long duid) {
  return kTagArchivePrefix + std::to_string(time_us) + "-" + std::to_string(duid) + ".csv";
}

std::string TagArchiveName(long long time_us, unsigned long long duid) {
  return CompressedName(TagCsvName(time_us, duid));
}

std::string AlarmArchiveName(long long time_us, int index, unsigned long long duid) {
  return kAlarmArchivePrefix + std::to_string(time_us) + "-" + std::to_string(index) + "-" +
         std::to_string(duid) + ".json";
}

std::string TemporaryName(long long pid, unsigned long long counter) {
  return kTemporaryPrefix + std::to_string(pid) + "-" + std::to_string(counter) + ".tmp";
}

std::string CompressedName(const std::string& name) { return name + ".gz"; }

namespace {

// Reads a name from the front, part by part.
class NameScanner {
 public:
  explicit NameScanner(const std::string& name) : name_(name) {}

  bool Take(const char* text) {
    const std::string::size_type length = std::char_traits<char>::length(text);
    // compare cuts the range at the end of the name, so a rest that is too short is unequal, not
    // an error. pos_ stays put on failure, which lets the caller try another text.
    if (name_.compare(pos_, length, text) != 0) return false;
    pos_ += length;
    return true;
  }

  // One or more digits; a number too large for 64 bits is noted, not refused, so that the shape
  // of the name still decides whether it is an archive name.
  bool Number(unsigned long long* value) {
    const std::string::size_type start = pos_;
    unsigned long long n = 0;
    for (; pos_ < name_.size() && name_[pos_] >= '0' && name_[pos_] <= '9'; ++pos_) {
      const unsigned digit = static_cast<unsigned>(name_[pos_] - '0');
      // Tested before multiplying, as the product would wrap. With n = 1844674407370955161 a digit
      // 5 still fits and gives the largest value, while a 6 sets the flag.
      if (n > (std::numeric_limits<unsigned long long>::max() - digit) / 10) overflow_ = true;
      n = n * 10 + digit;
    }
    *value = n;
    return pos_ > start;
  }

  bool AtEnd() const { return pos_ == name_.size(); }
  bool overflow() const { return overflow_; }

 private:
  // A reference, so the name must outlive the scanner.
  const std::string& name_;
  std::string::size_type pos_ = 0;
  bool overflow_ = false;
};

}  // namespace

NameMatch ParseArchiveFileName(const std::string& name, ArchiveFileName* parsed) {
  using Type = ArchiveFileName::Type;
  ArchiveFileName result;
  NameScanner scan(name);
  // The prefix alone decides here; the rest of the name is not checked and the numbers keep their
  // defaults.
  if (scan.Take(kTemporaryPrefix)) {
    result.type = Type::kTemporary;
  } else if (scan.Take(kTagArchivePrefix)) {
    if (!scan.Number(&result.time_us) || !scan.Take("-") || !scan.Number(&result.duid) ||
        !scan.Take(".csv"))
      return NameMatch::kNoMatch;
    if (scan.AtEnd())
      result.type = Type::kTagCsv;
    else if (scan.Take(".gz") && scan.AtEnd())
      result.type = Type::kTagArchive;
    else
      return NameMatch::kNoMatch;
  } else if (scan.Take(kAlarmArchivePrefix)) {
    if (!scan.Number(&result.time_us) || !scan.Take("-") || !scan.Number(&result.index) ||
        !scan.Take("-") || !scan.Number(&result.duid) || !scan.Take(".json") || !scan.AtEnd())
      return NameMatch::kNoMatch;
    result.type = Type::kAlarmArchive;
  } else {
    return NameMatch::kNoMatch;
  }
  // Checked last, so a wrong shape wins over a number that is too large. With kInvalid only the
  // type is filled in.
  if (scan.overflow()) {
    parsed->type = result.type;
    return NameMatch::kInvalid;
  }
  *parsed = result;
  return NameMatch::kMatch;
}

std::string ArchiveNameWithTime(const std::string& name, long long time_us) {
  using Type = ArchiveFileName::Type;
  ArchiveFileName parsed;
  // With time 200, alarm-log-100-0-17.json becomes alarm-log-200-0-17.json. A name of another
  // shape, or with a number that is too large, comes back unchanged.
  if (ParseArchiveFileName(name, &parsed) != NameMatch::kMatch) return name;
  switch (parsed.type) {
    case Type::kTagCsv:
      return TagCsvName(time_us, parsed.duid);
    case Type::kTagArchive:
      return TagArchiveName(time_us, parsed.duid);
    case Type::kAlarmArchive:
      return AlarmArchiveName(time_us, static_cast<int>(parsed.index), parsed.duid);
    case Type::kTemporary:
      break;
  }
  return name;
}

ArchiveNamePattern::ArchiveNamePattern(const std::string& pattern, std::size_t id_group)
    : id_group_(id_group) {
  if (regcomp(&regex_, pattern.c_str(), REG_EXTENDED) != 0)
    throw std::runtime_error("Could not compile regular expression");
}

ArchiveNamePattern::~ArchiveNamePattern() { regfree(&regex_); }

NameMatch ArchiveNamePattern::Match(const std::string& name, long long* id) const {
  // Slot 0 is the whole match, so reading group 3 takes 4 slots.
  std::vector<regmatch_t> slots(id_group_ + 1);
  if (regexec(&regex_, name.c_str(), slots.size(), slots.data(), 0) != 0) return NameMatch::kNoMatch;
  const regmatch_t& group = slots[id_group_];
  if (group.rm_so < 0) return NameMatch::kInvalid;
  std::string digits = name.substr(group.rm_so, group.rm_eo - group.rm_so);
  // strtoll sets errno on overflow but does not clear it on success, so an old ERANGE would refuse
  // a good id.
  errno = 0;
  char* end = nullptr;
  long long value = std::strtoll(digits.c_str(), &end, 10);
  if (errno == ERANGE || digits.empty() || *end != '\0') return NameMatch::kInvalid;
  *id = value;
  return NameMatch::kMatch;
}

ArchiveNamePattern TagArchivePattern() {
  return ArchiveNamePattern(kTagArchivePrefix + std::string("([0-9]+)-([0-9]+).csv.gz"), 2);
}

ArchiveNamePattern AlarmArchivePattern() {
  // Group 3 is the device id: alarm-log-100-0-17.json gives 17.
  return ArchiveNamePattern(kAlarmArchivePrefix + std::string("([0-9]+)-([0-9]+)-([0-9]+).json"), 3);
}

}  // namespace tessmer
