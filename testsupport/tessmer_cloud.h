// What the end-to-end and fault tests of tessmer share: its option and settings files, the daemon
// started until its subscriptions are in place, a cloud that can go down, refuse or accept and
// keeps what it accepted decoded, the decoding of archives (in a folder or at the cloud) into the
// time stamps of their values, and the figure line each fault case prints.
//
// Values are told apart by their time stamps (tag-producer --first-stamp gives each message one of
// its own), so "found", "lost" and "duplicated" are counts of stamps.
//
// Thread safety: TessmerCloud answers on the sink's threads and may be read from any thread; the
// rest is used by the one test thread.
#pragma once

#include "testsupport/http_sink.h"
#include "testsupport/process.h"
#include "testsupport/redis_server.h"

#include <chrono>
#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace testsupport {

constexpr int kTessmerDuid = 17;
constexpr const char* kTessmerApiKey = "e2e-Api-Key-123";
constexpr const char* kTessmerTagFolder = "/var/cache/tessmers";
constexpr const char* kTessmerAlarmFolder = "/var/cache/tessmer-alarms";
constexpr const char* kTessmerRunDir = "/var/run/tessmer";

struct TessmerSetup {
  std::string cloud;  // base URL: tag archives go to cloud + "/tags", alarm archives to "/alarms"
  int tags = 2;       // tag/1 .. tag/N with the ids 1 .. N
  int log_upload_limit = 100;
  int archive_rate_sec = 1;  // log_upload_rate_sec and alarm_upload_rate_sec
  int upload_rate_sec = 1;
  int timeout_sec = 5;
  bool alarm_url = true;  // the settings hold "alarm_url"
  std::string options;    // further option-file lines, each ended by "\n"
};

// The set-up of a case under load (thousands of values a second on tag/1 .. tag/N): tag buffers
// with room for what one read of the subscription brings before an early archive runs.
TessmerSetup LoadSetup(const std::string& cloud, int tags, int log_upload_limit);

// Removes the tag and alarm folders and the run directory with what they hold.
void RemoveTessmerFolders();
// Writes /etc/tessmer.conf and /etc/tessmer.json.
void WriteTessmerFiles(const TessmerSetup& setup);
// Starts "tessmer -d 7" (StartDaemon: until it is ready) and waits until Redis counts its
// subscriptions to tag/1 .. tag/N and the alarm pattern.
std::unique_ptr<Process> StartTessmer(const RedisServer& redis, int tags);

// The stamps of the values in one tag archive (gzip CSV, lines "id,value,quality,stamp"); false
// when it does not decompress or a line is not of that shape.
bool TagArchiveStamps(const std::string& gzip, std::vector<unsigned long long>* stamps);
// The stamp of one alarm archive (one event document and two line feeds); false when it is not.
bool AlarmArchiveStamp(const std::string& text, unsigned long long* stamp);

// The archives in the tag and alarm folders (or in a folder given), decoded.
struct ArchiveStamps {
  std::vector<unsigned long long> tags, alarms;
  std::vector<std::string> corrupt;  // names of archives that did not decode
  size_t tag_files = 0, alarm_files = 0;
};
ArchiveStamps FolderStamps(const std::string& tag_folder = kTessmerTagFolder,
                           const std::string& alarm_folder = kTessmerAlarmFolder);

// The cloud on 127.0.0.1: accepting (200 with "1" for tag archives and "{}" for alarm
// archives), answering another status, or down (nothing listens on its port).
class TessmerCloud {
 public:
  TessmerCloud();
  std::string Url() const { return url_; }

  void Down();
  void Up();  // on the same port
  // The status of every answer from now on; 200 accepts.
  void Answer(int status);

  // What was accepted, in arrival order.
  struct Accepted {
    std::vector<std::string> tag_names;  // file names of the tag archives
    std::vector<unsigned long long> tags, alarms;
    size_t corrupt = 0;  // accepted uploads that did not decode
  };
  Accepted Taken() const;
  size_t Requests() const;  // answered requests of every status, since start
  // True once at least that many tag and alarm archives were accepted.
  bool WaitForAccepted(size_t tag_files, size_t alarm_files, std::chrono::milliseconds timeout);

 private:
  HttpReply Reply(const HttpRequestRecord& request);

  int port_ = 0;
  std::string url_;
  mutable std::mutex mutex_;
  int status_ = 200;
  size_t requests_ = 0;
  Accepted accepted_;
  std::unique_ptr<HttpSink> sink_;
};

// Counts of one fault case against what was sent.
struct Tally {
  size_t sent = 0, found = 0, lost = 0, duplicated = 0;
};
// found: distinct stamps of sent that occur in received; duplicated: further copies.
Tally Count(const std::vector<unsigned long long>& sent, const std::vector<unsigned long long>& received);
// Prints "[faults] <what>: <faults>; N values sent, N found, N lost, N duplicated<more>".
void PrintFigure(const std::string& what, const std::string& faults, const Tally& tally,
                 const std::string& more = "");

// The stamps first .. first + count - 1.
std::vector<unsigned long long> Stamps(unsigned long long first, size_t count);
// The count from tag-producer's summary line ("..., N delivered").
long long DeliveredCount(const std::string& producer_output);

}  // namespace testsupport
