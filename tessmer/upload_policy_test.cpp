// Which answer bodies accept an archive, per kind, without a server.
#include "tessmer/alarm_upload_policy.h"
#include "tessmer/tag_upload_policy.h"

#include <kestro/log.h>

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(UploadPolicyTest, BodiesThatAcceptAnArchive) {
  kestro::log::Init(-1, -1, "test", kestro::log::Syslog::GetLocalFacility(0));
  const tessmer::TagUploadPolicy tags("http://127.0.0.1:9/", 1000, {});
  const tessmer::AlarmUploadPolicy alarms("http://127.0.0.1:9/", 1000, "key");
  const std::string nested_64 = std::string(64, '[') + std::string(64, ']');
  const std::string nested_65 = std::string(65, '[') + std::string(65, ']');
  const struct {
    std::string body;
    bool tag, alarm;
  } cases[] = {
      {"1", true, true},
      {"1\n", false, true},
      {" 1", false, true},
      {"0", false, true},
      {"", false, false},
      {"{}", false, true},
      {" [1, 2] ", false, true},
      {"\"ok\"", false, true},
      {"OK", false, false},
      {"{} x", false, false},
      {"{\"a\":[1,{\"b\":null}]}", false, true},
      {nested_64, false, true},
      {nested_65, false, false},
      {"\"" + std::string(100, '[') + "\"", false, true},          // brackets in a string do not nest
      {"[\"\\\"" + std::string(100, '{') + "\"]", false, true},    // nor after an escaped quote
      {"{\"a\":" + std::string(100000, '['), false, false},        // would exhaust the reader's stack
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body.substr(0, 20));
    EXPECT_EQ(tags.Accepts(c.body), c.tag);
    EXPECT_EQ(alarms.Accepts(c.body), c.alarm);
  }
}

}  // namespace
