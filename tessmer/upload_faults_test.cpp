// Fault suite: a hostile cloud that answers an upload without end. The uploaders stop reading at
// their 1 MiB cap (in-process, against a real HTTP server on loopback), and a SIGTERM to the real
// tessmer ends its endless transfers within a second, with the last archive written (real Redis,
// tag-producer). Each case prints its figure.
#include "tessmer/alarm_upload_thread.h"
#include "tessmer/archive_post.h"
#include "tessmer/gzip_file.h"
#include "tessmer/upload_thread.h"

#include "testsupport/http_sink.h"
#include "testsupport/process.h"
#include "testsupport/redis_server.h"
#include "testsupport/status_hash.h"
#include "testsupport/tessmer_cloud.h"

#include <kestro/log.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <regex>
#include <string>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using testsupport::Binary;
using testsupport::HttpReply;
using testsupport::HttpSink;

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

bool Contains(const std::vector<unsigned long long>& stamps, unsigned long long stamp) {
  return std::find(stamps.begin(), stamps.end(), stamp) != stamps.end();
}

// A 300 MB answer and an endless chunked one, to each kind of upload: the transfer ends once the
// answer passes the cap, the attempt fails and the file stays. Without the cap the first is read
// whole and the second until the transfer timeout (5 s here).
TEST(UploadFaults, AnswersAreCutAtTheCap) {
  kestro::log::Init(7, -1, "test", kestro::log::Syslog::GetLocalFacility(0));
  const std::string folder = testsupport::MakeTempDir("upload-faults");
  HttpSink sink;
  UploadThread tags(folder, 60, sink.Url("/tags"), 5000, {});
  AlarmUploadThread alarms(folder, 60, sink.Url("/alarms"), 5000, "key");
  const std::string tag_file = folder + "/tag-log-1000000000000001-17.csv.gz";
  const std::string alarm_file = folder + "/alarm-log-1000000000000001-0-17.json";
  testsupport::WriteFile(tag_file, "archive");
  testsupport::WriteFile(alarm_file, "{}\n\n");
  const std::regex read_line(R"(transfer stopped after (\d+) bytes; file kept: )");
  const struct {
    const char* what;
    int status;
    std::uint64_t bytes;
  } answers[] = {
      {"300 MB answer", 200, 300000000},
      {"300 MB answer with status 422", 422, 300000000},
      {"endless chunked answer", 200, HttpReply::kEndless},
  };
  for (const auto& answer : answers) {
    for (const bool tag : {true, false}) {
      const std::string path = tag ? tag_file : alarm_file;
      SCOPED_TRACE(std::string(answer.what) + (tag ? " to the tag upload" : " to the alarm upload"));
      sink.SetDefaultReply({answer.status, "", 0ms, "text/plain", {}, answer.bytes});
      const std::uint64_t sent_before = sink.GeneratedBytesSent();
      ::testing::internal::CaptureStderr();
      const auto start = Clock::now();
      const bool done = tag ? tags.UploadFile(path, 17) : alarms.UploadFile(path, 17);
      const double seconds = Seconds(Clock::now() - start);
      const std::string log = ::testing::internal::GetCapturedStderr();
      EXPECT_FALSE(done);
      EXPECT_TRUE(std::filesystem::exists(path));
      std::smatch match;
      ASSERT_TRUE(std::regex_search(log, match, read_line)) << log;
      const unsigned long long read = std::stoull(match[1]);
      EXPECT_LE(read, tessmer::kMaxResponseBody + (64u << 10));
      EXPECT_LT(seconds, 2.0);
      std::printf("[faults] %s to the %s upload (status %d): %llu bytes read (cap %zu), %.3f s, file kept; "
                  "the cloud had put %llu bytes into the socket\n",
                  answer.what, tag ? "tag" : "alarm", answer.status, read, tessmer::kMaxResponseBody, seconds,
                  static_cast<unsigned long long>(sink.GeneratedBytesSent() - sent_before));
    }
  }
  std::filesystem::remove_all(folder);
}

// With no transfer timeout, both uploaders are held: the tag upload by a cloud that never answers,
// the alarm upload by an endless answer that trickles (a byte every 50 ms, far from the cap). A
// SIGTERM ends tessmer within a second all the same, keeps the files whose upload was cut, and
// writes the values it held as the last archive. Without the stop check tessmer never ends.
TEST(UploadFaults, SigtermEndsEndlessTransfersWithinASecond) {
  testsupport::RemoveTessmerFolders();
  testsupport::RedisServer redis;
  redis.Start();
  HttpSink cloud;
  cloud.SetHandler([](const testsupport::HttpRequestRecord& request) {
    if (request.path == "/tags") return HttpReply{200, "1", 1h};
    return HttpReply{200, "", 0ms, "text/plain", {}, HttpReply::kEndless, 50ms};
  });
  testsupport::TessmerSetup setup;
  setup.cloud = cloud.Url("");
  setup.tags = 1;
  setup.timeout_sec = 0;            // no limit on a transfer
  setup.archive_rate_sec = 3600;    // the only tag archive tessmer writes is the one at the stop
  setup.options = "status_interval_sec = 1\n";
  testsupport::WriteTessmerFiles(setup);

  // A tag archive waiting from an earlier run, with the stamp 1000.
  const std::string csv = testsupport::MakeTempDir("upload-faults") + "/archive.csv";
  testsupport::WriteFile(csv, "1,5,0,1000\n");
  std::filesystem::create_directories(testsupport::kTessmerTagFolder);
  const std::string waiting = std::string(testsupport::kTessmerTagFolder) + "/tag-log-1000000000000001-17.csv.gz";
  ASSERT_TRUE(static_cast<bool>(gzip::CompressFile(csv, waiting)));

  auto tessmer = testsupport::StartTessmer(redis, 1);
  ASSERT_TRUE(cloud.WaitForRequests(1));  // the waiting archive's answer that never comes
  std::string output;
  ASSERT_EQ(0, testsupport::RunToEnd({Binary("tag-producer"), "--count", "1", "--first-stamp", "5000", "alarm/17/1"},
                                     &output))
      << output;
  ASSERT_TRUE(cloud.WaitForRequests(2));  // the alarm event's endless answer
  ASSERT_EQ(0, testsupport::RunToEnd({Binary("tag-producer"), "--tags", "1", "--count", "1", "--first-stamp", "2000"},
                                     &output))
      << output;
  ASSERT_TRUE(testsupport::WaitForStatus(redis, "tessmer", [](const testsupport::StatusFields& fields) {
    return testsupport::StatusNumber(fields, "values_received") >= 1;
  }));

  const auto start = Clock::now();
  tessmer->Signal(SIGTERM);
  const int status = tessmer->Wait(10s);
  const double seconds = Seconds(Clock::now() - start);
  EXPECT_EQ(0, status) << tessmer->Output();
  EXPECT_LT(seconds, 1.0);
  EXPECT_EQ(2, tessmer->CountLines("stopped: the uploader stops; file kept")) << tessmer->Output();

  const testsupport::ArchiveStamps left = testsupport::FolderStamps();
  EXPECT_TRUE(left.corrupt.empty());
  EXPECT_TRUE(Contains(left.tags, 1000));  // kept: its upload was cut
  EXPECT_TRUE(Contains(left.tags, 2000));  // the last archive, written at the stop
  EXPECT_TRUE(Contains(left.alarms, 5000));
  std::printf("[faults] SIGTERM during an answer that never comes and an endless trickle (timeout 0): "
              "tessmer ended after %.3f s with "
              "status %d; %zu tag and %zu alarm archives left in the folders, the last one written\n",
              seconds, status, left.tag_files, left.alarm_files);
  std::filesystem::remove_all(std::filesystem::path(csv).parent_path());
}

}  // namespace
