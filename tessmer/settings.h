// Settings: tessmer's JSON settings file ("/etc/tessmer.json" by default), read once at start by
// Settings::Init and never reloaded. Owned by TessmerWiring; read on the main thread only.
#pragma once

#include "common/json_fields.h"

#include <string>
#include <vector>

struct Settings {
  struct Tag {
    int id = 0;
    std::string topic;  // the Redis channel of the tag's values
  };

  int duid = 0;
  std::vector<Tag> tags;
  int log_upload_limit = 0;
  int log_url_timeout_sec = 0;
  int log_upload_rate_sec = 0;
  std::string log_url;
  int alarm_upload_limit = 0;
  int alarm_url_timeout_sec = 0;
  int alarm_upload_rate_sec = 0;
  std::string alarm_url;  // required, though nothing uses it
  std::string tag_folder = "/var/cache/tessmers";
  std::string alarm_folder = "/var/cache/tessmer-alarms";

  // Reads the file; throws the property tree library's exception for a file that cannot be read
  // or parsed, a required key that is missing, or an int that is not a decimal integer (the first
  // failing key decides the message, which names the key and the file after the library's text).
  // A timeout outside 0 to value_range::kMaxSecondsAsMilliseconds or a negative archive period is
  // refused the same way. Each unknown key is logged as a warning (level 4).
  void Init(const std::string& path);

  // The same reading, every failure and unknown key recorded in fields; throws only for a file that
  // cannot be read or parsed.
  void Read(const std::string& path, JsonFields& fields);

  // The option tag_buffer_size (read from option_file) over the distinct tag ids: throws
  // std::invalid_argument, naming option_file, when all buffers together would hold more than
  // value_range::kMaxBufferedTagValues values. A value outside that range for one tag is left to
  // the option's own range check.
  void CheckTagBufferSize(int tag_buffer_size, const std::string& option_file) const;

  // A timeout setting in the uploaders' milliseconds, whole seconds; beyond what an int holds in
  // milliseconds (about 24 days either way) the nearest that it holds.
  static int TimeoutMs(int sec);
};
