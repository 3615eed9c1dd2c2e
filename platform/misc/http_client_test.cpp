/*
 * Checks the HTTP client against a local sink that plays scripted replies and records the requests
 * it gets. The tests cover what is sent, how answers and statuses turn into a result and a text,
 * which URLs and certificates are refused, and use from several threads. Where a refusal must
 * happen before any request, the sink's request count is compared with zero as well as the failure
 * text.
 */
#include <kestro/http_client.h>

#include "testsupport/http_sink.h"
#include "testsupport/process.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using testsupport::HttpReply;
using testsupport::HttpSink;

TEST(HttpClientTest, PostsTheBodyAndReturnsTheAnswer) {
  HttpSink sink;
  sink.Script({{200, "accepted\n"}});
  kestro::HttpClient client(sink.Url("/in"), 5000);
  std::string response;
  // Large enough that a client waiting for "100 Continue" would be noticed.
  const std::string body(200000, 'x');
  ASSERT_TRUE(client.Post(body, &response, "text/csv")) << response;
  EXPECT_EQ(response, "accepted\n");
  const auto requests = sink.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].path, "/in");
  EXPECT_EQ(requests[0].body, body);
  EXPECT_EQ(requests[0].Header("Content-Type"), "text/csv");
  // The client adds an empty "Expect:" line to its list, which makes libcurl leave the header out
  // altogether.
  EXPECT_FALSE(requests[0].HasHeader("Expect"));

  // The same client again.
  ASSERT_TRUE(client.Post("second", &response, "text/plain")) << response;
  // The script held a single reply and is used up, so this answer is the sink's default one.
  EXPECT_EQ(response, "1");
}

// The cap itself still passes and one byte more fails, whatever the status. Below the cap, a
// failure text quotes 200 bytes at most: 300 letters and a line break are reported as cut from 301
// bytes, and a line break inside the quoted part is shown escaped.
TEST(HttpClientTest, AnswersAreCollectedUpToTheCapAndCutInTheFailureText) {
  HttpSink sink;
  const std::string cap(kestro::HttpClient::kMaxResponseBytes, '1');
  const std::string huge(8 << 20, 'x');
  const struct {
    HttpReply reply;
    bool ok;
    std::string response;
  } cases[] = {
      {{200, cap}, true, cap},
      {{200, cap + "1"}, false, "HTTP status 200: answer longer than 65536 bytes, transfer stopped"},
      {{500, huge}, false, "HTTP status 500: answer longer than 65536 bytes, transfer stopped"},
      {{500, std::string(300, 'e') + "\n"}, false,
       "HTTP status 500: " + std::string(200, 'e') + "... (301 bytes)"},
      {{503, "line\nbreak"}, false, "HTTP status 503: line\\x0abreak"},
  };
  for (const auto& c : cases) {
    sink.Script({c.reply});
    kestro::HttpClient client(sink.Url(), 5000);
    std::string response;
    EXPECT_EQ(client.Post("a=1", &response, "text/plain"), c.ok) << c.reply.body.size();
    EXPECT_EQ(response, c.response);
  }
}

// The cases stand at both edges of the accepted range and outside it. A 301 counts as a failure
// since redirects are not followed, and an empty body leaves no colon after the status.
TEST(HttpClientTest, StatusOutsideTwoHundredsIsAFailure) {
  HttpSink sink;
  const struct {
    HttpReply reply;
    bool ok;
    const char* response;
  } cases[] = {
      {{503, "busy"}, false, "HTTP status 503: busy"},
      {{404, ""}, false, "HTTP status 404"},
      {{301, ""}, false, "HTTP status 301"},
      {{204, ""}, true, ""},
      {{299, "fine"}, true, "fine"},
  };
  for (const auto& c : cases) {
    sink.Script({c.reply});
    kestro::HttpClient client(sink.Url(), 5000);
    // The old content must be gone afterwards, even when the answer is empty as with 204.
    std::string response = "stale";
    EXPECT_EQ(client.Post("a=1", &response, "application/x-www-form-urlencoded"), c.ok) << c.reply.status;
    EXPECT_EQ(response, c.response);
  }
}

TEST(HttpClientTest, TransportFailuresCarryTheReason) {
  std::string response;
  // Nothing is expected to listen on port 1, so the connection is refused at once instead of
  // running into the timeout.
  EXPECT_FALSE(kestro::HttpClient("http://127.0.0.1:1/", 2000).Post("a", &response, "text/plain"));
  EXPECT_NE(response.find("onnect"), std::string::npos) << response;

  HttpSink slow;
  // The reply comes after 1500 ms but the client waits 300 ms. The bound of 1200 ms leaves room
  // for a slow machine and still proves that the client did not wait for the reply.
  slow.Script({{200, "1", 1500ms}});
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(kestro::HttpClient(slow.Url(), 300).Post("a", &response, "text/plain"));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1200ms);
  EXPECT_NE(response.find("imed out"), std::string::npos) << response;

  // The same dead port is used, so the line break message shows that the header was checked before
  // any connection was tried.
  EXPECT_FALSE(kestro::HttpClient("http://127.0.0.1:1/", 2000).Post("a", &response, "text/plain\r\nX-Injected: 1"));
  EXPECT_EQ(response, "Content type holds a line break");
}

// Whatever URL it is given, the client speaks http and https only: a local file or another
// protocol's server is never read.
TEST(HttpClientTest, OtherSchemesAreRefusedWithoutReadingAnything) {
  const std::string folder = testsupport::MakeTempDir("http-client");
  testsupport::WriteFile(folder + "/shadow", "root:SECRET-HASH\n");
  HttpSink sink;
  for (const std::string& url : {"file://" + folder + "/shadow", "dict://127.0.0.1:" + std::to_string(sink.port()) + "/info",
                                 "ftp://127.0.0.1:" + std::to_string(sink.port()) + "/"}) {
    SCOPED_TRACE(url);
    std::string response;
    EXPECT_FALSE(kestro::HttpClient(url, 2000).Post("a=1", &response, "text/plain"));
    // The first letter is left out, so the match does not depend on its case; the other searches
    // for part of a word do the same.
    EXPECT_NE(response.find("rotocol"), std::string::npos) << response;
    EXPECT_EQ(response.find("SECRET"), std::string::npos) << response;
  }
  // The dict and ftp URLs point at the sink's own port, so a client that spoke those protocols
  // would have reached it.
  EXPECT_EQ(sink.RequestCount(), 0u);
  std::filesystem::remove_all(folder);
}

TEST(HttpClientTest, SelfSignedServerFailsVerification) {
  HttpSink sink(HttpSink::Scheme::kHttps);
  std::string response;
  EXPECT_FALSE(kestro::HttpClient(sink.Url(), 5000).Post("a", &response, "text/plain"));
  EXPECT_NE(response.find("certificate"), std::string::npos) << response;
  // The handshake fails before the request is sent, so the body never leaves the client.
  EXPECT_EQ(sink.RequestCount(), 0u);
}

// The server's certificate is looked up by subject hash in the system's certificate folder, where
// update-ca-certificates links every trusted one; the bundle file beside it is not parsed.
TEST(HttpClientTest, TrustsTheCertificatesOfTheSystemFolder) {
  const struct {
    const char* trusted;
    bool accepted;
  } cases[] = {
      {"system-wide (bundle and folder)", true},
      {"only in the bundle file", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.trusted);
    HttpSink sink(HttpSink::Scheme::kHttps);
    if (c.accepted)
      testsupport::TrustSystemWide(sink.ca_file());
    else
      testsupport::TrustInBundleOnly(sink.ca_file());
    kestro::HttpClient client(sink.Url(), 5000);
    for (int i = 0; i < 2; ++i) {  // the second on the handle reset to libcurl's defaults
      std::string response;
      EXPECT_EQ(c.accepted, client.Post("a", &response, "text/plain")) << response;
      EXPECT_NE(response.find(c.accepted ? "1" : "certificate"), std::string::npos) << response;
    }
    // Both posts of an accepted case arrive, while a refused server sees none.
    EXPECT_EQ(sink.RequestCount(), c.accepted ? 2u : 0u);
  }
}

TEST(HttpClientTest, ClientsInSeveralThreadsAtOnce) {
  HttpSink sink;
  sink.SetDefaultReply({200, "1", 50ms});
  std::vector<std::thread> threads;
  // Each thread writes its own element only, and the vector keeps its size, so no lock is needed.
  // The counts are read after every thread has been joined.
  std::vector<int> ok(8, 0);
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 5; ++i) {
        std::string response;
        ok[t] += kestro::HttpClient(sink.Url(), 5000).Post("t", &response, "text/plain") ? 1 : 0;
      }
    });
  for (auto& thread : threads) thread.join();
  for (int t = 0; t < 8; ++t) EXPECT_EQ(ok[t], 5) << "thread " << t;
  EXPECT_EQ(sink.RequestCount(), 40u);
}

}  // namespace
