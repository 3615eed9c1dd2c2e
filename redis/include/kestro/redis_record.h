// One value of a process tag, or one alarm state, as it travels through Redis, and its record
// text, read by RedisRecord::Parse and written by RecordText.
//
// The record text is a comma-separated line: the value (strtod syntax), optionally the time stamp
// (strtoll syntax, base 10), then one item per field, as key or key "=" text, where a tab in the
// text stands for a comma. Parse either returns a whole record or throws:
//   std::invalid_argument("stod") / std::out_of_range("stod")   for item 1,
//   std::invalid_argument("stoll") / std::out_of_range("stoll") for item 2.
// A text longer than kMaxRecordTextBytes is refused before it is parsed (std::length_error): no
// record is that long, and a parsed record costs up to a hundred times its text.
// A plain value type with inline members only; no sharing, no locking.
#pragma once

#include <boost/lexical_cast.hpp>

#include <algorithm>
#include <charconv>
#include <cinttypes>
#include <cstddef>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <map>
#include <stdexcept>
#include <string>
#include <string_view>

namespace kestro {

// The longest record text the daemons take, wherever it comes from.
inline constexpr std::size_t kMaxRecordTextBytes = 64 * 1024;

class RedisRecord {
 public:
  enum Flag { NT = 0, OV, BL, SB, IV, CY, CA, EI, ER, OTEV, TEST, TM, TP, T, CMD, SE, LPC };
  static constexpr int kFlagCount = 17;

  double value = std::numeric_limits<double>::quiet_NaN();
  int64_t timestamp = 0;
  std::map<std::string, std::string> fields;

  static RedisRecord Parse(std::string_view text) {
    if (text.size() > kMaxRecordTextBytes)
      throw std::length_error("record text of " + std::to_string(text.size()) + " bytes, longer than " +
                              std::to_string(kMaxRecordTextBytes));
    RedisRecord record;
    // Items are taken in place, without building a list of them: the text is walked once.
    const char* const text_end = text.data() + text.size();
    const char* item_end = nullptr;
    record.value = ParseValue(text.data(), text_end, &item_end);
    if (item_end == text_end) return record;
    record.timestamp = ParseTimestamp(item_end + 1, text_end, &item_end);
    while (item_end != text_end) {
      const char* const item = item_end + 1;
      item_end = ItemEnd(item, text_end);
      const auto* eq = static_cast<const char*>(std::memchr(item, '=', static_cast<size_t>(item_end - item)));
      if (eq == nullptr) {
        record.fields[std::string(item, item_end)].clear();
      } else {
        std::string field_text(eq + 1, item_end);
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
    if (fields.empty()) return false;  // most records: no key made to look up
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
  // The item at begin (up to the first comma or end) as a plain number: "-"? digits, with "."
  // digits behind them when fraction is allowed, and at most max_length characters; with its
  // digits read as one integer and where the item ends.
  struct PlainNumber {
    bool plain = false;
    bool negative = false;
    uint64_t digits = 0;  // the digits without the point; exact for at most 19 of them
    int count = 0;        // digits in all
    int decimals = 0;     // digits behind the point
    const char* end = nullptr;  // the item's comma, or the text's end
  };
  static PlainNumber ScanPlainNumber(const char* begin, const char* end, bool fraction,
                                     ptrdiff_t max_length) {
    PlainNumber n;
    n.negative = begin != end && *begin == '-';
    const char* p = begin + (n.negative ? 1 : 0);
    const char* const first = p;
    for (; p != end && *p >= '0' && *p <= '9'; ++p) n.digits = n.digits * 10 + static_cast<unsigned>(*p - '0');
    bool plain = p != first;
    n.count = static_cast<int>(p - first);
    if (plain && fraction && p != end && *p == '.') {
      const char* const point = p++;
      for (; p != end && *p >= '0' && *p <= '9'; ++p) n.digits = n.digits * 10 + static_cast<unsigned>(*p - '0');
      n.decimals = static_cast<int>(p - point - 1);
      n.count += n.decimals;
      plain = n.decimals != 0;
    }
    // The scan stops at the comma at the latest, which ends the item.
    const bool item_ends = p == end || *p == ',';
    n.end = item_ends ? p : ItemEnd(p, end);
    n.plain = plain && item_ends && p - begin <= max_length;
    return n;
  }
  static const char* ItemEnd(const char* p, const char* end) {
    const auto* comma = static_cast<const char*>(std::memchr(p, ',', static_cast<size_t>(end - p)));
    return comma != nullptr ? comma : end;
  }

  // Items 1 and 2 as std::stod and std::stoll (base 10) read them; *item_end: the item's comma or
  // end. The plain numbers producers write ("-12.5", "1700000000123") are read without a copy of
  // the item and a few times faster, to the same number; they are short enough that no range
  // error can occur. Anything else goes to stod or stoll.
  static double ParseValue(const char* begin, const char* end, const char** item_end) {
    const PlainNumber n = ScanPlainNumber(begin, end, true, 24);
    *item_end = n.end;
    if (n.plain && n.count <= 15) {
      // Both the digits (below 10^15 < 2^53) and the power of ten are exact doubles, so their
      // quotient is rounded once, to the nearest double of the number as strtod rounds it.
      static constexpr double kPowersOfTen[16] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                                  1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
      const double value = static_cast<double>(n.digits) / kPowersOfTen[n.decimals];
      return n.negative ? -value : value;
    }
    double value;
    if (n.plain && std::from_chars(begin, n.end, value).ec == std::errc()) return value;
    return std::stod(std::string(begin, n.end));
  }
  // At most 18 digits: below 10^18, no overflow.
  static int64_t ParseTimestamp(const char* begin, const char* end, const char** item_end) {
    const PlainNumber n = ScanPlainNumber(begin, end, false, 18);
    *item_end = n.end;
    if (n.plain) {
      const auto timestamp = static_cast<int64_t>(n.digits);
      return n.negative ? -timestamp : timestamp;
    }
    return std::stoll(std::string(begin, n.end), nullptr, 10);
  }

  static const char* FlagName(Flag flag) {
    static const char* const kNames[kFlagCount] = {"nt",   "ov",   "bl", "sb", "iv", "cy",
                                                   "ca",   "ei",   "er", "otev", "test", "tm",
                                                   "tp",   "t",    "cmd", "se", "lpc"};
    const int n = static_cast<int>(flag);
    return n >= 0 && n < kFlagCount ? kNames[n] : nullptr;
  }
};

// The fields as the record text carries them, appended to *text: for each, in key order, a comma
// and key "=" text, every comma of the text written as a tab. Two field maps are equal exactly when
// these texts are (a key holds neither "," nor "=", as RedisRecord::Parse makes them).
inline void AppendFieldsText(const std::map<std::string, std::string>& fields, std::string* text) {
  for (const auto& field : fields) {
    *text += ',';
    *text += field.first;
    *text += '=';
    for (char c : field.second) *text += c == ',' ? '\t' : c;
  }
}

// The record text of a record: value, a comma, the time stamp, then for each field a comma and
// key "=" text, every comma of a text written as a tab, so that RedisRecord::Parse gives back the
// same record. The value is written with 17 significant digits (it round-trips); a subnormal value
// as a zero of its sign, since strtod reports a range error for it and Parse would refuse the
// record. Throws std::invalid_argument for a field key holding "," or "=", which the text has no
// way to carry.
inline std::string RecordText(const RedisRecord& record) {
  // nan and inf come out as "nan", "-inf" and so on, which strtod reads back.
  const double value = std::fpclassify(record.value) == FP_SUBNORMAL
                           ? std::copysign(0.0, record.value)
                           : record.value;
  char number[64];
  std::snprintf(number, sizeof number, "%.17g,%" PRId64, value, record.timestamp);
  std::string text = number;
  for (const auto& field : record.fields)
    if (field.first.find_first_of(",=") != std::string::npos)
      throw std::invalid_argument("Record field key cannot be written: " + field.first);
  AppendFieldsText(record.fields, &text);
  return text;
}

}  // namespace kestro
