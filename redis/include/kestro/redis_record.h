// One value of a process tag, or one alarm state, as it travels through Redis.
//
// The record text is a comma-separated line: the value (strtod syntax), optionally the time stamp
// (strtoll syntax, base 10), then one item per field, as key or key "=" text, where a tab in the
// text stands for a comma. Parse either returns a whole record or throws:
//   std::invalid_argument("stod") / std::out_of_range("stod")   for item 1,
//   std::invalid_argument("stoll") / std::out_of_range("stoll") for item 2.
// A plain value type with inline members only; no sharing, no locking.
#pragma once

#include <boost/lexical_cast.hpp>

#include <cstdint>
#include <cstring>
#include <limits>
#include <map>
#include <string>

namespace kestro {

class RedisRecord {
 public:
  enum Flag { NT = 0, OV, BL, SB, IV, CY, CA, EI, ER, OTEV, TEST, TM, TP, T, CMD, SE, LPC };
  static constexpr int kFlagCount = 17;

  double value = std::numeric_limits<double>::quiet_NaN();
  int64_t timestamp = 0;
  std::map<std::string, std::string> fields;

  static RedisRecord Parse(const std::string& text) {
    RedisRecord record;
    // Items are taken in place, without building a list of them: the text is walked once.
    size_t end = text.find(',');
    record.value = std::stod(text.substr(0, end));
    if (end == std::string::npos) return record;

    size_t begin = end + 1;
    end = text.find(',', begin);
    record.timestamp = std::stoll(text.substr(begin, end - begin), nullptr, 10);

    while (end != std::string::npos) {
      begin = end + 1;
      end = text.find(',', begin);
      const size_t item_end = end == std::string::npos ? text.size() : end;
      const char* item = text.data() + begin;
      const auto* eq = static_cast<const char*>(std::memchr(item, '=', item_end - begin));
      if (eq == nullptr) {
        record.fields[std::string(item, item_end - begin)].clear();
      } else {
        std::string field_text(eq + 1, text.data() + item_end);
        for (char& c : field_text)
          if (c == '\t') c = ',';
        record.fields.insert_or_assign(std::string(item, eq), std::move(field_text));
      }
    }
    return record;
  }

  template <typename T>
  const T Get(const std::string& key) const {
    return boost::lexical_cast<T>(fields.at(key));
  }

  template <typename T>
  void Set(const std::string& key, const T& value) {
    fields[key] = boost::lexical_cast<std::string>(value);
  }

  bool Exists(Flag flag) const {
    const char* name = FlagName(flag);
    return name != nullptr && fields.count(name) != 0;
  }
  bool Exists(const std::string& key) const { return fields.count(key) != 0; }

  // The field name of a flag; the empty text for a number outside the 17 flags.
  std::string FlagStr(Flag flag) const {
    const char* name = FlagName(flag);
    return name ? name : "";
  }

 private:
  static const char* FlagName(Flag flag) {
    static const char* const kNames[kFlagCount] = {"nt",   "ov",   "bl", "sb", "iv", "cy",
                                                   "ca",   "ei",   "er", "otev", "test", "tm",
                                                   "tp",   "t",    "cmd", "se", "lpc"};
    const int n = static_cast<int>(flag);
    return n >= 0 && n < kFlagCount ? kNames[n] : nullptr;
  }
};

}  // namespace kestro
