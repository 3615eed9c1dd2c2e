/*
 * Posts one alarm archive to the configured address and decides from the reply whether it was
 * taken. Upload reads the whole file into memory, then gives PostArchive the headers, a callback
 * that sets the body and one that judges the reply through Accepts. A reply counts as accepted
 * when it is a single JSON value, whatever that value says.
 */
#include "tessmer/alarm_upload_policy.h"

#include "tessmer/archive_post.h"
#include "tessmer/log_prefix.h"

#include "common/json_file.h"

#include <kestro/log.h>

#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>
#include <curlpp/Options.hpp>

#include <list>
#include <sstream>

namespace tessmer {

namespace {

bool IsOneJsonValue(const std::string& body) {
  // Checked before parsing, because the parser recurses into nested values and a very deep body
  // could exhaust the stack.
  if (json_file::NestsDeeperThan(body, json_file::kMaxDepth)) {
    KLOG(7, kTessmerPrefix) << "Failed to parse response:nested deeper than "
                            << json_file::kMaxDepth << " levels";
    return false;
  }
  try {
    std::istringstream in(body);
    boost::property_tree::ptree ignored;
    // Throws for an empty body and for text after the value; the parsed result is not used.
    boost::property_tree::read_json(in, ignored);
    return true;
  } catch (const boost::property_tree::json_parser_error& error) {
    KLOG(7, kTessmerPrefix) << "Failed to parse response:" << error.what();
    return false;
  }
}
}  // namespace

AlarmUploadPolicy::AlarmUploadPolicy(const std::string& url, int timeout_ms,
                                     const std::string& api_key)
    : names_(AlarmArchivePattern()), api_key_(api_key), url_(url), timeout_ms_(timeout_ms) {}

UploadOutcome AlarmUploadPolicy::Upload(const std::string& path, long long duid, UploadConnection& connection,
                                     const std::atomic<bool>& stop) const {
  std::string content;
  {
    std::ifstream file = OpenArchive(path);
    // A file that cannot be opened fails here, before any request is made.
    if (!file) return UploadOutcome::kFailed;
    char block[4096];  // an event's file is one block; read in blocks, not byte by byte
    // The last read is usually short and fails, yet its bytes count: 5000 bytes arrive as 4096,
    // then 904, and the third read gets 0 and ends the loop.
    while (file.read(block, sizeof block) || file.gcount() > 0)
      content.append(block, static_cast<size_t>(file.gcount()));
  }
  const std::list<std::string> header_lines = {"X-Duid: " + std::to_string(duid),
                                               "X-Api-Key: " + api_key_};
  return PostArchive(
      path, connection, stop, header_lines, url_, timeout_ms_,
      [&](curlpp::Easy& request) {
        request.setOpt(curlpp::options::PostFields(content));
        // With the size given, the body's length does not depend on a terminating zero byte.
        request.setOpt(curlpp::options::PostFieldSizeLarge(static_cast<curl_off_t>(content.size())));
      },
      [this](const std::string& body) { return Accepts(body); });
}

bool AlarmUploadPolicy::Accepts(const std::string& body) const { return IsOneJsonValue(body); }

}  // namespace tessmer
