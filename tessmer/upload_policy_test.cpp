// Which answers accept, drop or keep an archive, per kind, without a server.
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

// A status that refuses the file drops it; one that is about the request, the account or the
// endpoint keeps it, so a wrong key or URL path cannot empty the folder.
TEST(UploadPolicyTest, StatusClasses) {
  using tessmer::StatusClass;
  const struct {
    long status;
    StatusClass kind;
  } cases[] = {
      {0, StatusClass::kFailed},         {100, StatusClass::kFailed},
      {200, StatusClass::kSuccess},      {204, StatusClass::kSuccess},
      {299, StatusClass::kSuccess},      {302, StatusClass::kFailed},
      {399, StatusClass::kFailed},       {400, StatusClass::kRefused},
      {401, StatusClass::kNotAboutFile}, {402, StatusClass::kRefused},
      {403, StatusClass::kNotAboutFile}, {404, StatusClass::kNotAboutFile},
      {405, StatusClass::kNotAboutFile}, {406, StatusClass::kRefused},
      {407, StatusClass::kNotAboutFile}, {408, StatusClass::kNotAboutFile},
      {409, StatusClass::kRefused},      {410, StatusClass::kNotAboutFile},
      {411, StatusClass::kRefused},      {412, StatusClass::kRefused},
      {413, StatusClass::kNotAboutFile}, {414, StatusClass::kRefused},
      {415, StatusClass::kRefused},
      {421, StatusClass::kNotAboutFile}, {422, StatusClass::kRefused},
      {429, StatusClass::kNotAboutFile}, {431, StatusClass::kRefused},
      {499, StatusClass::kRefused},      {500, StatusClass::kFailed},
      {503, StatusClass::kFailed},       {600, StatusClass::kFailed},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    EXPECT_EQ(c.kind, tessmer::ClassOfStatus(c.status));
    EXPECT_EQ(c.kind == StatusClass::kNotAboutFile, *tessmer::UsualCause(c.status) != '\0');
  }
}

}  // namespace

TEST(UploadPolicyTest, EndpointsAreLoggedWithoutCredentialsOrQuery) {
  const struct {
    const char* url;
    const char* logged;
  } cases[] = {
      {"https://cloud.example/tags", "https://cloud.example/tags"},
      {"https://user:secret@cloud.example:8443/tags", "https://cloud.example:8443/tags"},
      {"http://key@10.0.0.5/a/b", "http://10.0.0.5/a/b"},
      {"https://cloud.example/alarms?api_key=secret&x=1", "https://cloud.example/alarms"},
      {"https://u:p@cloud.example?k=v#frag", "https://cloud.example"},
      {"https://cloud.example/mail@box/x", "https://cloud.example/mail@box/x"},  // @ in the path
      {"https://a:b@c@cloud.example/", "https://cloud.example/"},  // the last @ ends the user part
      {"cloud.example/tags#x", "cloud.example/tags"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(tessmer::EndpointForLog(c.url), c.logged) << c.url;
}
