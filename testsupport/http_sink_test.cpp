/*
 * Drives the recording HTTP server end to end, with libcurl as the client. Each test starts a sink
 * of its own, sends requests through one blocking helper that returns the transport code, status
 * and body, and then compares what the client got with what the sink recorded. The cases cover
 * scripted replies and header order, multipart forms, certificate checking over HTTPS and a
 * delayed answer.
 */
#include "testsupport/http_sink.h"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

using testsupport::HttpReply;
using testsupport::HttpSink;

namespace {

// libcurl may deliver one body in several calls, so the data is appended; returning less than it
// passed would abort the transfer.
size_t Collect(char* data, size_t size, size_t count, void* out) {
  static_cast<std::string*>(out)->append(data, size * count);
  return size * count;
}

// The transport result and the HTTP status are kept apart: when a TLS handshake fails, code holds
// the error and status stays 0.
struct Result {
  CURLcode code = CURLE_OK;
  long status = 0;
  std::string body;
};

// One POST; a non-empty form_file makes it a multipart form with a "duid" field and that file.
Result Post(const std::string& url, const std::string& body, const std::vector<std::string>& headers,
            const std::string& form_file = "", const std::string& ca_file = "") {
  Result result;
  CURL* curl = curl_easy_init();
  curl_slist* list = nullptr;
  for (const auto& h : headers) list = curl_slist_append(list, h.c_str());
  curl_mime* mime = nullptr;
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, list);
  if (form_file.empty()) {
    // libcurl keeps this pointer without copying and takes the length with strlen, so body must
    // outlive the transfer and hold no NUL.
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.c_str());
  } else {
    mime = curl_mime_init(curl);
    curl_mimepart* part = curl_mime_addpart(mime);
    curl_mime_name(part, "duid");
    curl_mime_data(part, "7", CURL_ZERO_TERMINATED);
    part = curl_mime_addpart(mime);
    curl_mime_name(part, "file");
    curl_mime_filedata(part, form_file.c_str());
    curl_easy_setopt(curl, CURLOPT_MIMEPOST, mime);
  }
  if (!ca_file.empty()) curl_easy_setopt(curl, CURLOPT_CAINFO, ca_file.c_str());
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, Collect);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &result.body);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, 10L);
  result.code = curl_easy_perform(curl);
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &result.status);
  curl_mime_free(mime);
  // The list is freed only after the transfer, since libcurl reads it during the request.
  curl_slist_free_all(list);
  curl_easy_cleanup(curl);
  return result;
}

TEST(HttpSink, RecordsHeadersInOrderBodyAndScriptedReplies) {
  HttpSink sink;
  // Two scripted replies for three requests: the third finds the script used up.
  sink.Script({{503, "busy"}, {200, "{}"}});
  Result first = Post(sink.Url("/alarm"), "{\"a\":1}\n\n", {"X-Duid: 42", "X-Api-Key: k"});
  Result second = Post(sink.Url("/alarm"), "x", {});
  Result third = Post(sink.Url("/other"), "y", {});
  EXPECT_EQ(503, first.status);
  EXPECT_EQ("busy", first.body);
  EXPECT_EQ(200, second.status);
  EXPECT_EQ("{}", second.body);
  EXPECT_EQ("1", third.body);  // the default reply

  auto requests = sink.Requests();
  ASSERT_EQ(3u, requests.size());
  EXPECT_EQ("POST", requests[0].method);
  EXPECT_EQ("/alarm", requests[0].path);
  EXPECT_EQ("{\"a\":1}\n\n", requests[0].body);
  EXPECT_EQ("42", requests[0].Header("x-duid"));
  // The raw text shows the order on the wire; the CRLF in the search makes it match the line's end
  // as well.
  size_t duid = requests[0].raw.find("X-Duid: 42\r\n");
  size_t key = requests[0].raw.find("X-Api-Key: k\r\n");
  ASSERT_NE(std::string::npos, duid);
  ASSERT_NE(std::string::npos, key);
  EXPECT_LT(duid, key);
  EXPECT_EQ("/other", requests[2].path);
}

TEST(HttpSink, RecordsMultipartFieldsAndFileNames) {
  char path[] = "/tmp/sink-file-XXXXXX";
  int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  // The explicit length keeps the NUL: 3 + 6 = 9 bytes, where a plain C string would end after
  // two.
  std::string bytes("\x1f\x8b\0binary", 9);
  ASSERT_EQ(static_cast<ssize_t>(bytes.size()), write(fd, bytes.data(), bytes.size()));
  close(fd);
  HttpSink sink;
  Result result = Post(sink.Url("/tags"), "", {}, path);
  unlink(path);
  EXPECT_EQ(200, result.status);
  auto requests = sink.Requests();
  ASSERT_EQ(1u, requests.size());
  ASSERT_NE(nullptr, requests[0].Part("duid"));
  EXPECT_EQ("7", requests[0].Part("duid")->content);
  ASSERT_NE(nullptr, requests[0].Part("file"));
  EXPECT_EQ(bytes, requests[0].Part("file")->content);
  // Dropping the 5 characters of "/tmp/" leaves the base name, which is what libcurl sends as the
  // file name.
  EXPECT_EQ(std::string(path).substr(5), requests[0].Part("file")->filename);
  EXPECT_LT(requests[0].raw.find("name=\"duid\""), requests[0].raw.find("name=\"file\""));
}

TEST(HttpSink, HttpsIsRefusedUntrustedAndAcceptedWithItsCertificate) {
  HttpSink sink(HttpSink::Scheme::kHttps);
  ASSERT_FALSE(sink.ca_file().empty());
  Result untrusted = Post(sink.Url("/"), "x", {});
  EXPECT_EQ(CURLE_PEER_FAILED_VERIFICATION, untrusted.code);
  Result trusted = Post(sink.Url("/"), "x", {}, "", sink.ca_file());
  EXPECT_EQ(CURLE_OK, trusted.code) << curl_easy_strerror(trusted.code);
  EXPECT_EQ("1", trusted.body);
  EXPECT_TRUE(sink.WaitForRequests(1, std::chrono::seconds(1)));
  // Still one record after two attempts: the client broke off the first during the handshake,
  // before sending a request.
  EXPECT_EQ(1u, sink.RequestCount());
}

TEST(HttpSink, DelayedReplyHoldsTheAnswer) {
  HttpSink sink;
  sink.SetDefaultReply({200, "late", std::chrono::milliseconds(300)});
  auto start = std::chrono::steady_clock::now();
  Result result = Post(sink.Url("/"), "x", {});
  EXPECT_EQ("late", result.body);
  // Only a lower bound is checked, so a slow machine cannot fail the test.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(300));
}

}  // namespace
