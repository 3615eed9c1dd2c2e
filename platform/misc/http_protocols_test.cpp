// A handle limited to http and https follows a redirect to http but not to a local file.
#include <kestro/http_client.h>
#include <kestro/http_protocols.h>

#include "testsupport/http_sink.h"
#include "testsupport/process.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace {

using testsupport::HttpReply;
using testsupport::HttpSink;

// Returning the full byte count tells libcurl to go on; a smaller one would end the transfer with
// a write error.
size_t Keep(char* data, size_t size, size_t count, void* target) {
  static_cast<std::string*>(target)->append(data, size * count);
  return size * count;
}

TEST(HttpProtocolsTest, RedirectsGoToHttpOnly) {
  ASSERT_TRUE(kestro::HttpClient::GlobalInit());
  const std::string folder = testsupport::MakeTempDir("http-protocols");
  const std::string secret = folder + "/shadow";
  testsupport::WriteFile(secret, "root:SECRET-HASH\n");
  HttpSink sink;
  const struct {
    std::string location;
    CURLcode code;
    std::string body;
  } cases[] = {
      {sink.Url("/next"), CURLE_OK, "arrived"},
      {"file://" + secret, CURLE_UNSUPPORTED_PROTOCOL, ""},
      // libcurl would follow this one by default
      {"ftp://127.0.0.1:" + std::to_string(sink.port()) + "/", CURLE_UNSUPPORTED_PROTOCOL, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.location);
    // The redirect itself has an empty body, so "arrived" can only come from a second request, and
    // a refused redirect leaves body empty.
    sink.Script({{302, "", {}, "text/plain", {{"Location", c.location}}}, {200, "arrived"}});
    CURL* curl = curl_easy_init();
    ASSERT_NE(curl, nullptr);
    std::string body;
    ASSERT_EQ(kestro::LimitToHttp(curl), CURLE_OK);
    // libcurl copies string options, so the temporary URL may end with this statement.
    curl_easy_setopt(curl, CURLOPT_URL, sink.Url("/").c_str());
    // Following is off by default. Without this line the 302 would be the final answer and the
    // refused cases would end with CURLE_OK.
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &Keep);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, static_cast<void*>(&body));
    EXPECT_EQ(curl_easy_perform(curl), c.code);
    curl_easy_cleanup(curl);
    // Compared after the transfer, when Keep has appended all it was given.
    EXPECT_EQ(body, c.body);
  }
  std::filesystem::remove_all(folder);
}

}  // namespace
