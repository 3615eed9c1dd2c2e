// tessmer's archive names: the parser on any name, the uploaders' patterns on the same name, and
// both agree on every archive name written as the builders write it.
#include "fuzz/check.h"
#include "tessmer/archive_names.h"

#include <cstdint>
#include <limits>
#include <string>

namespace {

using tessmer::ArchiveFileName;
using tessmer::NameMatch;

constexpr unsigned long long kLongLongMax = std::numeric_limits<long long>::max();

// The name the builders give the parsed one, or "" when its numbers do not fit their types.
std::string Rebuilt(const ArchiveFileName& name) {
  // The parsed time is unsigned while the builders take a signed one, so a larger number has to
  // stop here, before the cast.
  if (name.time_us > kLongLongMax) return "";
  const auto time_us = static_cast<long long>(name.time_us);
  switch (name.type) {
    case ArchiveFileName::Type::kTagCsv:
      return tessmer::TagCsvName(time_us, name.duid);
    case ArchiveFileName::Type::kTagArchive:
      return tessmer::TagArchiveName(time_us, name.duid);
    case ArchiveFileName::Type::kAlarmArchive:
      if (name.index > static_cast<unsigned long long>(std::numeric_limits<int>::max())) return "";
      return tessmer::AlarmArchiveName(time_us, static_cast<int>(name.index), name.duid);
    // No builder is called for a temporary name, so it gives "" and the caller ends the run there.
    case ArchiveFileName::Type::kTemporary:
      break;
  }
  return "";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const tessmer::ArchiveNamePattern tag_pattern = tessmer::TagArchivePattern();
  static const tessmer::ArchiveNamePattern alarm_pattern = tessmer::AlarmArchivePattern();
  const std::string name(reinterpret_cast<const char*>(data), size);

  // The id is looked at only after a match. The -1 would fail the check if a pattern reported a
  // match without storing an id.
  long long id = -1;
  if (tag_pattern.Match(name, &id) == NameMatch::kMatch) FUZZ_CHECK(id >= 0);
  if (alarm_pattern.Match(name, &id) == NameMatch::kMatch) FUZZ_CHECK(id >= 0);

  ArchiveFileName parsed;
  if (tessmer::ParseArchiveFileName(name, &parsed) != NameMatch::kMatch) return 0;
  const std::string rebuilt = Rebuilt(parsed);
  if (rebuilt.empty()) return 0;
  ArchiveFileName again;
  // The round trip compares parsed fields, not text, so the input itself need not be spelled the
  // way the builders spell it.
  FUZZ_CHECK(tessmer::ParseArchiveFileName(rebuilt, &again) == NameMatch::kMatch);
  FUZZ_CHECK(again.type == parsed.type && again.time_us == parsed.time_us &&
             again.index == parsed.index && again.duid == parsed.duid);
  // The patterns hand the id back as a signed long long, so a larger duid could not be compared
  // below.
  if (parsed.duid > kLongLongMax) return 0;
  const tessmer::ArchiveNamePattern* pattern = nullptr;
  if (parsed.type == ArchiveFileName::Type::kTagArchive) pattern = &tag_pattern;
  if (parsed.type == ArchiveFileName::Type::kAlarmArchive) pattern = &alarm_pattern;
  // A tag CSV name has no uploader pattern here, so its check ends with the round trip.
  if (pattern == nullptr) return 0;
  // Reset, because the matches on the raw input may have left the right id here and hidden a
  // pattern that stores none.
  id = -1;
  FUZZ_CHECK(pattern->Match(rebuilt, &id) == NameMatch::kMatch);
  FUZZ_CHECK(static_cast<unsigned long long>(id) == parsed.duid);
  return 0;
}
