// Both archive uploaders against a real HTTP(S) server on loopback.
#include "tessmer/alarm_upload_thread.h"
#include "tessmer/archive_post.h"
#include "tessmer/upload_thread.h"

#include "testsupport/http_sink.h"
#include "testsupport/process.h"

#include <kestro/log.h>
#include <kestro/log_text.h>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

using testsupport::HttpReply;
using testsupport::HttpSink;

namespace {

// A text that occurs nowhere else, so that finding it in a log can only mean that the key was
// written there.
const std::string kKey = "k3y-Secr3t";

// Gives each test a folder and a server of its own. Most tests call UploadFiles directly, which
// runs one cycle on the test's thread, so its effects can be checked right after it without
// waiting; only the tests of timing and stopping start the worker threads.
class Uploaders : public ::testing::Test {
 protected:
  // Level 7 lets the debug lines through to standard error, where Logged picks them up.
  void SetUp() override {
    kestro::log::Init(7, -1, "test", kestro::log::Syslog::GetLocalFacility(0));
    folder_ = testsupport::MakeTempDir("uploaders");
  }
  void TearDown() override { std::filesystem::remove_all(folder_); }

  // Replaces a file of the same name. The stream is a temporary, closed at the end of its
  // statement, so the content is complete on disk before a cycle can see it.
  std::string Put(const std::string& name, const std::string& content = "archive bytes") {
    std::ofstream(folder_ + "/" + name, std::ios::binary) << content;
    return folder_ + "/" + name;
  }
  bool Exists(const std::string& name) const { return std::filesystem::exists(folder_ + "/" + name); }

  // Runs fn with standard error captured and returns what the log wrote.
  template <typename Fn>
  std::string Logged(Fn fn) {
    ::testing::internal::CaptureStderr();
    // GoogleTest allows one capture of standard error at a time, so calls of Logged must not be
    // nested.
    fn();
    return ::testing::internal::GetCapturedStderr();
  }

  std::string folder_;
  HttpSink sink_;
};

// The uploaders are neither copyable nor movable; these build them in place.
#define TAGS(name, url, interval) UploadThread name(folder_, interval, url, 5000, {})
// Both macros use folder_ and so work only inside a test of this fixture; 5000 is the transfer
// timeout in milliseconds.
#define ALARMS(name, url, interval) AlarmUploadThread name(folder_, interval, url, 5000, kKey)

TEST_F(Uploaders, TagArchivesGoOutOldestFirstAsMultipartFormsAndAreDeleted) {
  // The length is given because the bytes contain a zero, at which a plain C string would end: 4
  // bytes and "second" make 10. This newer file is written first, so the order of the requests
  // cannot come from the order of creation.
  Put("tag-log-1700000000000002-007.csv.gz", std::string("\x1f\x8b\x08\0second", 10));
  Put("tag-log-1700000000000001-007.csv.gz", "first");
  Put("tag-log-1700000000000003-7.csv.gz.keep", "third, more text after the match");
  Put("tag-log-1700000000000000-7.csv", "not compressed yet");
  Put("tag-log-1700000000000004-7.csv.gz", "");  // empty: deleted without a request
  Put("alarm-log-1-0-7.json", "{}");
  std::filesystem::create_directory(folder_ + "/sub");
  TAGS(tags, sink_.Url("/tags"), 60);

  std::string log = Logged([&] { tags.UploadFiles(); });

  auto requests = sink_.Requests();
  // Of the tag files, the uncompressed one does not match the name pattern and the empty one is
  // deleted without being sent. The name ending in ".keep" does match, as text after the pattern
  // is allowed.
  ASSERT_EQ(3u, requests.size());
  const std::vector<std::string> names = {"tag-log-1700000000000001-007.csv.gz",
                                          "tag-log-1700000000000002-007.csv.gz",
                                          "tag-log-1700000000000003-7.csv.gz.keep"};
  for (size_t i = 0; i < 3; ++i) {
    const auto& r = requests[i];
    EXPECT_EQ("POST", r.method);
    EXPECT_EQ("/tags", r.path);
    // rfind with position 0 tests for a prefix; the boundary that follows differs from request to
    // request.
    EXPECT_EQ(0u, r.Header("Content-Type").rfind("multipart/form-data", 0)) << r.Header("Content-Type");
    ASSERT_NE(nullptr, r.Part("duid"));
    EXPECT_EQ("7", r.Part("duid")->content);  // leading zeros dropped
    EXPECT_EQ("", r.Part("duid")->filename);
    ASSERT_NE(nullptr, r.Part("file"));
    EXPECT_EQ(names[i], r.Part("file")->filename);
    EXPECT_EQ("application/octet-stream", r.Part("file")->content_type);
    EXPECT_LT(r.raw.find("name=\"duid\""), r.raw.find("name=\"file\""));
    EXPECT_FALSE(r.HasHeader("X-Api-Key"));
    EXPECT_FALSE(Exists(names[i]));
  }
  // The content arrives byte for byte, including the zero.
  EXPECT_EQ(std::string("\x1f\x8b\x08\0second", 10), requests[1].Part("file")->content);
  EXPECT_FALSE(Exists("tag-log-1700000000000004-7.csv.gz"));
  EXPECT_TRUE(Exists("tag-log-1700000000000000-7.csv"));
  EXPECT_TRUE(Exists("alarm-log-1-0-7.json"));
  EXPECT_NE(std::string::npos, log.find("[INFO] TESSMER: Uploading file: " + folder_ + "/" + names[0]));
  EXPECT_NE(std::string::npos, log.find("Response (200): 1"));
  EXPECT_NE(std::string::npos, log.find("File is empty: " + folder_ + "/tag-log-1700000000000004-7.csv.gz"));
  EXPECT_NE(std::string::npos,
            log.find("[WARNING] TESSMER: Dropped file: " + folder_ + "/tag-log-1700000000000004-7.csv.gz (empty)"))
      << log;
  EXPECT_NE(std::string::npos, log.find("[DEBUG] TESSMER: Removing file: " + folder_ + "/" + names[0])) << log;
}

TEST_F(Uploaders, AlarmArchiveIsTheRawBodyWithDuidThenKeyHeaders) {
  // The two newlines at the end belong to the document and must reach the server unchanged.
  const std::string event = "{\"id\":\"3\",\"value\":\"1\"}\n\n";
  Put("alarm-log-1700000000000001-0-42.json", event);
  Put("tag-log-1700000000000001-42.csv.gz", "a tag archive: not for this uploader");
  ALARMS(alarms, sink_.Url("/alarms"), 60);
  sink_.SetDefaultReply({200, "{}"});

  std::string log = Logged([&] { alarms.UploadFiles(); });

  auto requests = sink_.Requests();
  ASSERT_EQ(1u, requests.size());
  EXPECT_EQ("POST", requests[0].method);
  EXPECT_EQ(event, requests[0].body);
  EXPECT_EQ("application/x-www-form-urlencoded", requests[0].Header("Content-Type"));
  // The line ends on both sides make this match a whole header line, so a longer value such as 421
  // would not pass.
  size_t duid = requests[0].raw.find("\r\nX-Duid: 42\r\n");
  size_t key = requests[0].raw.find("\r\nX-Api-Key: " + kKey + "\r\n");
  ASSERT_NE(std::string::npos, duid);
  ASSERT_NE(std::string::npos, key);
  EXPECT_LT(duid, key);
  EXPECT_FALSE(Exists("alarm-log-1700000000000001-0-42.json"));
  EXPECT_TRUE(Exists("tag-log-1700000000000001-42.csv.gz"));
  EXPECT_NE(std::string::npos, log.find("[DEBUG] TESSMER: Removing file: " + folder_ + "/alarm-log-1700000000000001-0-42.json"));
  // The request carries the key, but the log of the same upload must not.
  EXPECT_EQ(std::string::npos, log.find(kKey)) << log;
}

// The files of a cycle share one connection, each cycle opening its own, and none asks for a
// "100 Continue" (a proxy that ignores the question would hold each file of 1 MiB or more for a
// second). Both kinds add the same header line; the sink refuses a raw body beyond 8 KiB
// (413), so the large file is a tag archive.
TEST_F(Uploaders, ABacklogGoesOverOneConnectionWithoutAskingToContinue) {
  const std::string large((1 << 20) + 1024, 'x');
  for (int i = 1; i <= 5; ++i) {
    const std::string stamp = "100000000000000" + std::to_string(i);
    Put("tag-log-" + stamp + "-7.csv.gz", i == 3 ? large : "tags");
    Put("alarm-log-" + stamp + "-0-7.json", "{}\n\n");
  }
  sink_.SetHandler([](const testsupport::HttpRequestRecord& r) {
    return HttpReply{200, r.HasHeader("X-Duid") ? "{}" : "1"};
  });
  TAGS(tags, sink_.Url("/"), 60);
  ALARMS(alarms, sink_.Url("/"), 60);

  tags.UploadFiles();
  EXPECT_EQ(5u, sink_.RequestCount());
  EXPECT_EQ(1u, sink_.ConnectionsAccepted());
  alarms.UploadFiles();
  tags.UploadFiles();  // nothing left: no connection
  EXPECT_EQ(2u, sink_.ConnectionsAccepted());

  const auto requests = sink_.Requests();
  ASSERT_EQ(10u, requests.size());
  for (const auto& r : requests) EXPECT_FALSE(r.HasHeader("Expect")) << r.Header("Expect");
  EXPECT_EQ(large, requests[2].Part("file")->content);
  EXPECT_EQ(2u, tessmer::FileList(folder_).size());  // "." and ".."
}

// Neither a connection that the server closed nor one that a failed transfer left is used again:
// the next upload opens a new one and goes through.
TEST_F(Uploaders, AClosedOrFailedConnectionIsNotUsedAgain) {
  const std::string first = Put("tag-log-1000000000000001-7.csv.gz");
  Put("tag-log-1000000000000002-7.csv.gz");
  const std::string third = Put("tag-log-1000000000000003-7.csv.gz");
  HttpReply closing{200, "1"};
  closing.headers = {{"Connection", "close"}};
  HttpReply too_long{200, ""};
  too_long.generated_bytes = 2 * tessmer::kMaxResponseBody;
  sink_.Script({closing, {200, "1"}, too_long});
  TAGS(tags, sink_.Url("/"), 60);

  std::string log = Logged([&] { tags.UploadFiles(); });
  EXPECT_EQ(3u, sink_.RequestCount());
  EXPECT_EQ(2u, sink_.ConnectionsAccepted());
  EXPECT_FALSE(Exists("tag-log-1000000000000002-7.csv.gz"));
  EXPECT_NE(std::string::npos, log.find("transfer stopped after")) << log;

  // Within one connection's life, as a cycle's uploads are: a failure, then two files.
  sink_.Script({too_long});
  Logged([&] { EXPECT_FALSE(tags.UploadFile(third, 7)); });
  EXPECT_EQ(3u, sink_.ConnectionsAccepted());
  EXPECT_TRUE(tags.UploadFile(third, 7));
  Put("tag-log-1000000000000001-7.csv.gz");
  EXPECT_TRUE(tags.UploadFile(first, 7));
  EXPECT_EQ(6u, sink_.RequestCount());
  EXPECT_EQ(4u, sink_.ConnectionsAccepted());
}

struct Verdict {
  int status;
  std::string body;
  bool deleted;  // the first file is done with and the cycle goes on to the second
};

// Runs one cycle over two files per row. The status is judged before the body: 503 with "1" keeps
// the file. Among the 4xx answers, 400 drops the file while 404 keeps it, because 404 speaks about
// the URL and not about the archive.
TEST_F(Uploaders, TagOutcomeByStatusAndBody) {
  const std::vector<Verdict> table = {
      {200, "1", true},    {201, "1", true},   {200, "0", false}, {200, "", false},
      {200, "1\n", false}, {200, " 1", false}, {404, "no", false}, {400, "", true},
      {503, "1", false},   {302, "1", false},  {500, "", false},
  };
  TAGS(tags, sink_.Url("/"), 60);
  for (const Verdict& v : table) {
    SCOPED_TRACE(std::to_string(v.status) + " '" + v.body + "'");
    sink_.ClearRequests();
    Put("tag-log-1000000000000001-7.csv.gz");
    Put("tag-log-1000000000000002-7.csv.gz");
    // The second answer is always 500, so the second file stays and the request count tells
    // whether the cycle went on: 2 requests when the first file was done with, 1 when the cycle
    // ended there.
    sink_.Script({{v.status, v.body}, {500, ""}});
    std::string log = Logged([&] { tags.UploadFiles(); });
    EXPECT_EQ(!v.deleted, Exists("tag-log-1000000000000001-7.csv.gz"));
    EXPECT_TRUE(Exists("tag-log-1000000000000002-7.csv.gz"));
    EXPECT_EQ(v.deleted ? 2u : 1u, sink_.RequestCount());
    // Answers below 300 are logged as debug lines, all others in this table as errors.
    std::string level = v.status < 300 ? "[DEBUG]" : "[ERR]";
    EXPECT_NE(std::string::npos,
              log.find(level + " TESSMER: Response (" + std::to_string(v.status) +
                       "): " + kestro::log::PeerText(v.body)))
        << log;
    const std::string first = folder_ + "/tag-log-1000000000000001-7.csv.gz";
    // A file is deleted either because it was accepted or because it was refused for good. Only
    // the second loses data, so only that one must leave the warning.
    const bool dropped = v.deleted && v.status >= 400;
    EXPECT_EQ(dropped, log.find("[WARNING] TESSMER: Dropped file: " + first + " (status " +
                                std::to_string(v.status) + ")") != std::string::npos)
        << log;
    EXPECT_EQ(v.deleted, log.find("Removing file: " + first) != std::string::npos) << log;
    // Clears both files so that the next row starts from an empty folder; remove does not mind if
    // the first is already gone.
    std::filesystem::remove(folder_ + "/tag-log-1000000000000001-7.csv.gz");
    std::filesystem::remove(folder_ + "/tag-log-1000000000000002-7.csv.gz");
  }
}

TEST_F(Uploaders, AlarmOutcomeByStatusAndJsonBody) {
  // Here any complete JSON value accepts, so "1\n" and " [1, 2] " pass, while an empty body, a
  // bare word or text after the value does not.
  const std::vector<Verdict> table = {
      {200, "{}", true},     {200, "1", true},     {200, "1\n", true},  {200, " [1, 2] ", true},
      {200, "\"ok\"", true}, {200, "", false},     {200, "OK", false},  {200, "{} x", false},
      {403, "", false},      {422, "", true},      {500, "{}", false},
      {200, "[[[{\"a\":[1]}]]]", true},
      {200, std::string(200000, '['), false},  // nesting that would exhaust the stack of a reader
  };
  ALARMS(alarms, sink_.Url("/"), 60);
  for (const Verdict& v : table) {
    SCOPED_TRACE(std::to_string(v.status) + " '" + v.body.substr(0, 20) + "'");
    sink_.ClearRequests();
    // The two names share the time stamp and differ in the number after it, which keeps events of
    // the same moment apart and in order.
    Put("alarm-log-1000000000000001-0-7.json", "{}\n\n");
    Put("alarm-log-1000000000000001-1-7.json", "{}\n\n");
    sink_.Script({{v.status, v.body}, {500, ""}});
    std::string log = Logged([&] { alarms.UploadFiles(); });
    EXPECT_EQ(!v.deleted, Exists("alarm-log-1000000000000001-0-7.json"));
    EXPECT_EQ(v.deleted ? 2u : 1u, sink_.RequestCount());
    // A 2xx answer that keeps the file can only be one whose body was not accepted, and that must
    // be explained in the log; other statuses must not produce this line.
    bool unparsed = v.status < 300 && !v.deleted;
    EXPECT_EQ(unparsed, log.find("[DEBUG] TESSMER: Failed to parse response:") != std::string::npos) << log;
    std::filesystem::remove(folder_ + "/alarm-log-1000000000000001-0-7.json");
    std::filesystem::remove(folder_ + "/alarm-log-1000000000000001-1-7.json");
  }
}

// A wrong key, URL path or a rate limit is answered alike for every file: each kind keeps its
// files through such answers and sends them once the cloud takes them; a refusal of the file
// itself drops it.
TEST_F(Uploaders, AnswersAboutTheRequestKeepTheFilesUntilTheCloudTakesThem) {
  const std::vector<std::string> tag_files = {"tag-log-1000000000000001-7.csv.gz",
                                              "tag-log-1000000000000002-7.csv.gz"};
  const std::vector<std::string> alarm_files = {"alarm-log-1000000000000001-0-7.json",
                                                "alarm-log-1000000000000001-1-7.json"};
  for (const std::string& name : tag_files) Put(name);
  for (const std::string& name : alarm_files) Put(name, "{}\n\n");
  TAGS(tags, sink_.Url("/"), 60);
  ALARMS(alarms, sink_.Url("/"), 60);

  // One answer per uploader, in the order of the calls below: 401 for the tags and 429 for the
  // alarms.
  sink_.Script({{401, "unauthorized"}, {429, "slow down"}});
  std::string log = Logged([&] {
    tags.UploadFiles();
    alarms.UploadFiles();
  });
  EXPECT_EQ(2u, sink_.RequestCount());  // each cycle ended at its first file
  // Four archives and the entries "." and "..", which FileList returns as well.
  EXPECT_EQ(6u, tessmer::FileList(folder_).size());
  EXPECT_NE(std::string::npos, log.find("[ERR] TESSMER: Kept file: " + folder_ + "/" + tag_files[0] +
                                        " (status 401: the credentials were refused (api_key?))"))
      << log;
  EXPECT_NE(std::string::npos, log.find("[ERR] TESSMER: Kept file: " + folder_ + "/" + alarm_files[0] +
                                        " (status 429: too many requests: the server limits the rate)"))
      << log;
  EXPECT_EQ(std::string::npos, log.find("Dropped file")) << log;

  // The first tag file is dropped with 422 and the cycle goes on to the second; then both alarms
  // are accepted. Four requests on top of the earlier two make 6.
  sink_.Script({{422, "bad archive"}, {200, "1"}, {200, "{}"}, {200, "{}"}});
  log = Logged([&] {
    tags.UploadFiles();
    alarms.UploadFiles();
  });
  EXPECT_EQ(6u, sink_.RequestCount());
  EXPECT_EQ(2u, tessmer::FileList(folder_).size());  // "." and ".."
  EXPECT_NE(std::string::npos,
            log.find("[WARNING] TESSMER: Dropped file: " + folder_ + "/" + tag_files[0] + " (status 422)"))
      << log;
}

TEST_F(Uploaders, FailureInTheMiddleEndsTheCycleAndTheNextStartsThere) {
  Put("tag-log-1000000000000001-7.csv.gz", "a");
  Put("tag-log-1000000000000002-7.csv.gz", "b");
  Put("tag-log-1000000000000003-7.csv.gz", "c");
  TAGS(tags, sink_.Url("/"), 60);
  // The first file is accepted and the second fails, so the third must not be tried in this cycle.
  sink_.Script({{200, "1"}, {503, "busy"}});
  tags.UploadFiles();
  ASSERT_EQ(2u, sink_.RequestCount());
  EXPECT_FALSE(Exists("tag-log-1000000000000001-7.csv.gz"));
  EXPECT_TRUE(Exists("tag-log-1000000000000002-7.csv.gz"));
  EXPECT_TRUE(Exists("tag-log-1000000000000003-7.csv.gz"));

  // Nothing is remembered between cycles but the files themselves: "a" is gone, so the next cycle
  // begins with "b", and the four requests are a, b, b, c.
  tags.UploadFiles();
  auto requests = sink_.Requests();
  ASSERT_EQ(4u, requests.size());
  EXPECT_EQ("b", requests[2].Part("file")->content);
  EXPECT_EQ("c", requests[3].Part("file")->content);
  EXPECT_TRUE(tessmer::FileList(folder_).size() == 2);  // "." and ".."
}

TEST_F(Uploaders, NamesThatCannotBeUploadedAreSkippedAndKept) {
  // Unlike a failed upload, a name that cannot be used does not end the cycle: the file after it
  // is still sent.
  const std::string huge = "tag-log-1-99999999999999999999.csv.gz";  // beyond 64 bits
  Put(huge);
  Put("tag-log-2-9223372036854775807.csv.gz");  // the largest that fits
  TAGS(tags, sink_.Url("/"), 60);
  std::string log = Logged([&] { tags.UploadFiles(); });
  EXPECT_NE(std::string::npos, log.find("[ERR] TESSMER: Invalid file name: " + huge)) << log;
  EXPECT_TRUE(Exists(huge));
  auto requests = sink_.Requests();
  ASSERT_EQ(1u, requests.size());
  EXPECT_EQ("9223372036854775807", requests[0].Part("duid")->content);

  // A missing folder is reported in the log and does not throw.
  std::string missing = Logged([] { UploadThread::FileList("/nonexistent/folder"); });
  EXPECT_NE(std::string::npos, missing.find("[ERR] TESSMER: Failed to open directory: /nonexistent/folder"));
}

TEST_F(Uploaders, TransferErrorsKeepTheFileAndEndTheCycle) {
  HttpSink https(HttpSink::Scheme::kHttps);
  int closed_port = [] {
    HttpSink gone;
    return gone.port();
  }();
  HttpSink long_header;
  long_header.SetDefaultReply({200, "1", std::chrono::milliseconds(0), "text/plain", {{"X-Long", std::string(1 << 20, 'a')}}});
  struct Case {
    std::string url;
    std::string error;  // part of the logged text
  };
  const std::vector<Case> cases = {
      {https.Url("/"), "certificate"},  // self-signed: verification fails
      {"http://127.0.0.1:" + std::to_string(closed_port) + "/", "onnect"},
      {long_header.Url("/"), "header"},  // a header line over libcurl's limit: not an empty line
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    Put("tag-log-1000000000000001-7.csv.gz");
    Put("tag-log-1000000000000002-7.csv.gz");
    Put("alarm-log-1000000000000001-0-7.json", "{}\n\n");
    Put("alarm-log-1000000000000001-1-7.json", "{}\n\n");
    TAGS(tags, c.url, 60);
    ALARMS(alarms, c.url, 60);
    std::string log = Logged([&] {
      tags.UploadFiles();
      alarms.UploadFiles();
    });
    EXPECT_EQ(4, std::count(log.begin(), log.end(), '\n')) << log;  // per uploader: "Uploading", the error
    EXPECT_NE(std::string::npos, log.find("[INFO] TESSMER: Uploading file: " + folder_ + "/alarm-log-1000000000000001-0-7.json"));
    EXPECT_NE(std::string::npos, log.find(c.error)) << log;
    EXPECT_EQ(std::string::npos, log.find(kKey));
    EXPECT_EQ(6u, tessmer::FileList(folder_).size());
  }
  EXPECT_EQ(0u, https.RequestCount());
}

// A cloud whose certificate the system trusts (update-ca-certificates' folder and bundle) takes
// both kinds over TLS, two files each, the second on the kept connection's reset handle; one only
// in the bundle file is not trusted: the certificates are looked up in the folder.
TEST_F(Uploaders, VerifiedTlsTrustsTheSystemCertificateFolder) {
  for (bool system_wide : {true, false}) {
    SCOPED_TRACE(system_wide ? "trusted system-wide" : "only in the bundle file");
    HttpSink https(HttpSink::Scheme::kHttps, 0,
                   [](const testsupport::HttpRequestRecord& r) { return HttpReply{200, r.Part("file") ? "1" : "{}"}; });
    if (system_wide)
      testsupport::TrustSystemWide(https.ca_file());
    else
      testsupport::TrustInBundleOnly(https.ca_file());
    Put("tag-log-1000000000000001-7.csv.gz");
    Put("tag-log-1000000000000002-7.csv.gz");
    Put("alarm-log-1000000000000001-0-7.json", "{}\n\n");
    Put("alarm-log-1000000000000001-1-7.json", "{}\n\n");
    TAGS(tags, https.Url("/"), 60);
    ALARMS(alarms, https.Url("/"), 60);
    std::string log = Logged([&] {
      tags.UploadFiles();
      alarms.UploadFiles();
    });
    EXPECT_EQ(system_wide ? 4u : 0u, https.RequestCount()) << log;
    EXPECT_EQ(system_wide ? 2u : 6u, tessmer::FileList(folder_).size());  // "." and ".." with them
    if (!system_wide) {
      EXPECT_NE(std::string::npos, log.find("certificate")) << log;
    }
    std::filesystem::remove_all(folder_);
    std::filesystem::create_directory(folder_);
  }
}

// Linux lists the open descriptors of a process in this folder. The iterator's own descriptor is
// counted too, but in each call alike, so two results can be compared.
size_t OpenDescriptors() {
  size_t n = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    (void)entry;
    ++n;
  }
  return n;
}

// Years of cycles must not pile up descriptors: accepted, refused, failed and unverified uploads
// of both kinds leave as many open as before.
TEST_F(Uploaders, CyclesLeaveNoDescriptorOpen) {
  HttpSink https(HttpSink::Scheme::kHttps);
  TAGS(tags, sink_.Url("/"), 60);
  ALARMS(alarms, sink_.Url("/"), 60);
  TAGS(unverified_tags, https.Url("/"), 60);
  ALARMS(unverified_alarms, https.Url("/"), 60);
  kestro::log::Init(-1, -1, "test", kestro::log::Syslog::GetLocalFacility(0));
  auto cycle = [&](int i) {
    Put("tag-log-1000000000000001-7.csv.gz");
    Put("alarm-log-1000000000000001-0-7.json", "{}\n\n");
    sink_.SetDefaultReply({i % 3 == 0 ? 200 : i % 3 == 1 ? 422 : 503, i % 2 ? "1" : "{}"});
    tags.UploadFiles();
    alarms.UploadFiles();
    unverified_tags.UploadFiles();
    unverified_alarms.UploadFiles();
  };
  const size_t before = OpenDescriptors();
  cycle(0);  // the transfer library's one-time set-up, which keeps no descriptor
  // The sinks close their side of a connection a little later, on threads of their own.
  for (int i = 0; i < 300 && OpenDescriptors() > before; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_LE(OpenDescriptors(), before);
  for (int i = 1; i <= 30; ++i) cycle(i);
  for (int i = 0; i < 300 && OpenDescriptors() > before; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_LE(OpenDescriptors(), before);
  EXPECT_GE(sink_.RequestCount(), 30u);
}

TEST_F(Uploaders, ZeroIntervalStartsTheNextCycleAtOnceAndBothRunTogether) {
  Put("tag-log-1000000000000001-7.csv.gz");
  Put("alarm-log-1000000000000001-0-7.json", "{}");
  sink_.SetDefaultReply({503, ""});
  TAGS(tags, sink_.Url("/"), 0);
  ALARMS(alarms, sink_.Url("/"), 0);
  kestro::log::Init(-1, -1, "test", kestro::log::Syslog::GetLocalFacility(0));
  tags.Start();
  alarms.Start();
  EXPECT_TRUE(sink_.WaitForRequests(20, std::chrono::seconds(10)));
  tags.Stop();
  alarms.Stop();
  // Stopped: a cycle of another uploader, on a path of its own, is the last request the sink
  // sees; nothing of the stopped workers comes after it. (A request the stopped workers had sent
  // before Stop returned may still be recorded after the count is read, so the count alone would
  // race.)
  const size_t after_stop = sink_.RequestCount();
  ALARMS(later, sink_.Url("/later"), 60);
  later.UploadFiles();
  ASSERT_TRUE(sink_.WaitForRequests(after_stop + 1));
  auto requests = sink_.Requests();
  ASSERT_FALSE(requests.empty());
  EXPECT_EQ("/later", requests.back().path);
  EXPECT_EQ(1, std::count_if(requests.begin(), requests.end(), [](const auto& r) { return r.path == "/later"; }));
  EXPECT_TRUE(std::any_of(requests.begin(), requests.end(), [](const auto& r) { return r.HasHeader("X-Duid"); }));
  EXPECT_TRUE(std::any_of(requests.begin(), requests.end(), [](const auto& r) { return r.Part("file"); }));
}

// A stop does not wait for an answer: with no timeout and a server that says nothing, the transfer
// in progress ends within a second, its file and the rest of the cycle are kept.
TEST_F(Uploaders, StopWhileWaitingReturnsAtOnceAndDuringATransferEndsIt) {
  Put("tag-log-1000000000000001-7.csv.gz");
  {
    TAGS(tags, sink_.Url("/"), 60);
    tags.Start();
    ASSERT_TRUE(sink_.WaitForRequests(1));
    // The cycle ends with the file deleted; then the wait begins.
    for (int i = 0; i < 500 && Exists("tag-log-1000000000000001-7.csv.gz"); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    auto start = std::chrono::steady_clock::now();
    tags.Stop();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(500));
    EXPECT_EQ(1u, sink_.RequestCount());
    EXPECT_FALSE(Exists("tag-log-1000000000000001-7.csv.gz"));
  }
  // The first tag file is taken at once, the next one waits on the same connection.
  Put("tag-log-1000000000000002-7.csv.gz", "taken");
  Put("tag-log-1000000000000003-7.csv.gz");
  Put("tag-log-1000000000000004-7.csv.gz");
  Put("alarm-log-1000000000000001-0-7.json", "{}\n\n");
  sink_.SetHandler([](const testsupport::HttpRequestRecord& r) {
    const bool taken = r.Part("file") && r.Part("file")->content == "taken";
    return HttpReply{200, "1", taken ? std::chrono::seconds(0) : std::chrono::seconds(30)};
  });
  {
    UploadThread tags(folder_, 60, sink_.Url("/"), 0, {});
    AlarmUploadThread alarms(folder_, 60, sink_.Url("/"), 0, kKey);
    tags.Start();
    alarms.Start();
    ASSERT_TRUE(sink_.WaitForRequests(4));  // both answers are pending
    auto start = std::chrono::steady_clock::now();
    std::string log = Logged([&] {
      tags.RequestStop();
      alarms.Stop();
      tags.Stop();
    });
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
    EXPECT_EQ(4u, sink_.RequestCount());
    EXPECT_EQ(5u, tessmer::FileList(folder_).size());
    EXPECT_FALSE(Exists("tag-log-1000000000000002-7.csv.gz"));
    EXPECT_NE(std::string::npos, log.find("[INFO] TESSMER: Upload of " + folder_ +
                                          "/tag-log-1000000000000003-7.csv.gz stopped: the uploader stops; file kept"))
        << log;
  }
  TAGS(never_started, sink_.Url("/"), 60);
  never_started.Stop();
}

}  // namespace
