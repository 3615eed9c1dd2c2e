/*
 * Finds fields in a status hash and reads them as integers. IsInteger decides what counts as a
 * number; Number and Age go through it, so std::stoll gets only text it can convert.
 */
#include "gateway-status/status_fields.h"

namespace gateway_status {

bool IsRowField(const std::string& name) {
  static const char* const kRowFields[] = {"pid", "version", "started", "updated", "interval_sec",
                                           "health", "reason"};
  for (const char* row : kRowFields)
    if (name == row) return true;
  return false;
}

bool IsInteger(const std::string& text) {
  // A lone "-" is not taken as a sign, and so fails the digit test below.
  const std::size_t first = text.size() > 1 && text[0] == '-' ? 1 : 0;
  if (first == text.size() || text.size() - first > 18) return false;
  // "0" passes; "007" and "-05" do not.
  if (text[first] == '0' && text.size() > first + 1) return false;
  for (std::size_t i = first; i < text.size(); ++i)
    if (text[i] < '0' || text[i] > '9') return false;
  return true;
}

// The pointer leads into fields and is good only while they live unchanged.
const std::string* Find(const Fields& fields, const std::string& name) {
  for (const auto& [key, value] : fields)
    if (key == name) return &value;
  return nullptr;
}

// On false *value is left as it was, so callers set their default first.
bool Number(const Fields& fields, const std::string& name, std::int64_t* value) {
  const std::string* text = Find(fields, name);
  if (text == nullptr || !IsInteger(*text)) return false;
  *value = std::stoll(*text);
  return true;
}

std::int64_t Age(const DaemonStatus& status, std::int64_t now_ms) {
  std::int64_t updated = 0;
  if (!Number(status.fields, "updated", &updated)) return 0;
  return now_ms > updated ? now_ms - updated : 0;
}

}  // namespace gateway_status
