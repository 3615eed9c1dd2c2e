#include "tessmer/alarm_upload_thread.h"

#include "tessmer/alarm_container.h"
#include "tessmer/archive_post.h"
#include "tessmer/log_prefix.h"

#include <kestro/log.h>

#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>
#include <curlpp/Options.hpp>

#include <fstream>
#include <iterator>
#include <sstream>

AlarmUploadThread::AlarmUploadThread(const std::string& folder, int interval_sec,
                                     const std::string& url, int timeout_ms,
                                     const std::string& api_key)
    : api_key_(api_key),
      url_(url),
      timeout_ms_(timeout_ms),
      worker_(folder, interval_sec, AlarmContainer::archive_prefix + "([0-9]+)-([0-9]+)-([0-9]+).json",
              3, true, [this](const std::string& path, long long duid) { return UploadFile(path, duid); }) {}

void AlarmUploadThread::Start() {
  worker_.Start([this] { (*this)(); });
}

void AlarmUploadThread::Stop() { worker_.Stop(); }

void AlarmUploadThread::operator()() { worker_.Run(); }

namespace {

// The JSON reader descends recursively, so an answer nested deeply enough would overflow the
// thread's stack; no answer worth taking nests this deep.
constexpr int kMaxJsonDepth = 64;

bool NestsTooDeep(const std::string& text) {
  int depth = 0;
  bool in_string = false, escaped = false;
  for (const char c : text) {
    if (in_string) {
      if (escaped)
        escaped = false;
      else if (c == '\\')
        escaped = true;
      else if (c == '"')
        in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > kMaxJsonDepth) return true;
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return false;
}

bool IsOneJsonValue(const std::string& body) {
  if (NestsTooDeep(body)) {
    KLOG(7, kTessmerPrefix) << "Failed to parse response:nested deeper than " << kMaxJsonDepth
                       << " levels";
    return false;
  }
  try {
    std::istringstream in(body);
    boost::property_tree::ptree ignored;
    boost::property_tree::read_json(in, ignored);
    return true;
  } catch (const boost::property_tree::json_parser_error& error) {
    KLOG(7, kTessmerPrefix) << "Failed to parse response:" << error.what();
    return false;
  }
}
}  // namespace

bool AlarmUploadThread::UploadFile(const std::string& path, long long duid) {
  std::string content;
  {
    std::ifstream file(path, std::ios::binary);
    if (!file) {
      KLOG(3, kTessmerPrefix) << "Could not load file: " << path;
      return false;
    }
    KLOG(6, kTessmerPrefix) << "Uploading file: " << path;
    content.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
  }
  const std::list<std::string> header_lines = {"X-Duid: " + std::to_string(duid),
                                               "X-Api-Key: " + api_key_};
  return tessmer::PostArchive(
      header_lines, url_, timeout_ms_,
      [&](curlpp::Easy& request) {
        request.setOpt(curlpp::options::PostFields(content));
        request.setOpt(curlpp::options::PostFieldSize(static_cast<long>(content.size())));
      },
      IsOneJsonValue);
}
