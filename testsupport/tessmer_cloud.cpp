/*
 * Sets tessmer up through its files, starts it, and turns the archives it makes back into the time
 * stamps of their values, so that a test can compare what was sent with what arrived. The same two
 * archive decoders serve FolderStamps, which reads archives still on disk, and the cloud's Reply,
 * which decodes uploads on the sink's threads into accepted_ under mutex_. The files have to be
 * written before StartTessmer; Count then sets the sent stamps against those found.
 */
#include "testsupport/tessmer_cloud.h"

#include "testsupport/gunzip.h"

#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>

#include <dirent.h>

#include <algorithm>
#include <filesystem>
#include <cstdio>
#include <regex>
#include <set>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace testsupport {

TessmerSetup LoadSetup(const std::string& cloud, int tags, int log_upload_limit) {
  TessmerSetup setup;
  setup.cloud = cloud;
  setup.tags = tags;
  setup.log_upload_limit = log_upload_limit;
  setup.options = "tag_buffer_size = 1000\n";
  return setup;
}

void RemoveTessmerFolders() {
  // remove_all accepts a path that does not exist, so this also works before tessmer has ever run.
  for (const char* folder : {kTessmerTagFolder, kTessmerAlarmFolder, kTessmerRunDir})
    std::filesystem::remove_all(folder);
}

void WriteTessmerFiles(const TessmerSetup& s) {
  WriteFile("/etc/tessmer.conf", "upload_rate_sec = " + std::to_string(s.upload_rate_sec) +
                                     "\napi_key = " + kTessmerApiKey + "\napi_alarm_url = " + s.cloud +
                                     "/alarms\n" + s.options);
  std::string tags;
  // Two tags give {"id": 1, "topic": "tag/1"}, {"id": 2, "topic": "tag/2"}; zero tags leave the
  // array empty.
  for (int i = 1; i <= s.tags; ++i)
    tags += (i > 1 ? ", " : "") + std::string("{\"id\": ") + std::to_string(i) + ", \"topic\": \"tag/" +
            std::to_string(i) + "\"}";
  const std::string rate = std::to_string(s.archive_rate_sec);
  const std::string timeout = std::to_string(s.timeout_sec);
  // The address for tag archives is log_url here, while the one for alarm archives stands in
  // tessmer.conf; alarm_url only holds the word unused, and the setup decides whether it is
  // present.
  WriteFile("/etc/tessmer.json",
            "{\"duid\": " + std::to_string(kTessmerDuid) + ", \"tags\": [" + tags + "],\n" +
                "\"log_upload_limit\": " + std::to_string(s.log_upload_limit) +
                ", \"log_url_timeout_sec\": " + timeout + ", \"log_upload_rate_sec\": " + rate +
                ", \"log_url\": \"" + s.cloud + "/tags\",\n\"alarm_upload_limit\": 10, " +
                "\"alarm_url_timeout_sec\": " + timeout + ", \"alarm_upload_rate_sec\": " + rate +
                (s.alarm_url ? ", \"alarm_url\": \"unused\"" : "") + "}\n");
}

std::unique_ptr<Process> StartTessmer(const RedisServer& redis, int tags) {
  auto tessmer = StartDaemon("tessmer", {"-d", "7"});
  // Redis drops a message without subscribers, so a value published before these waits end would
  // be counted as lost although tessmer never received it.
  for (int i = 1; i <= tags; ++i)
    if (!redis.WaitForSubscribers("tag/" + std::to_string(i)))
      throw std::runtime_error("tessmer did not subscribe to tag/" + std::to_string(i));
  if (!redis.WaitForPatterns()) throw std::runtime_error("tessmer did not subscribe to its alarms");
  return tessmer;
}

bool TagArchiveStamps(const std::string& gzip, std::vector<unsigned long long>* stamps) {
  std::string csv;
  if (!Gunzip(gzip, &csv)) return false;
  // A last line without its line feed means the archive was cut short. An archive that unpacks to
  // nothing is valid and adds no stamps.
  if (!csv.empty() && csv.back() != '\n') return false;
  // For example "1,23.5,0,1700000000123" yields 1700000000123.
  static const std::regex line(R"(-?\d+,[^,]+,[01],(\d+))");
  std::istringstream in(csv);
  std::smatch match;
  for (std::string text; std::getline(in, text);) {
    if (!std::regex_match(text, match, line)) return false;
    // Stamps are appended as lines match, so those ahead of a bad line stay in the vector even
    // when the result is false.
    stamps->push_back(std::stoull(match[1]));
  }
  return true;
}

bool AlarmArchiveStamp(const std::string& text, unsigned long long* stamp) {
  if (text.size() < 2 || text.compare(text.size() - 2, 2, "\n\n") != 0) return false;
  try {
    std::istringstream in(text);
    boost::property_tree::ptree document;
    boost::property_tree::read_json(in, document);
    const auto& trigger = document.get_child("alarmsTrigger");
    // An event without "starts" must have "stops"; with neither, get throws and the handler below
    // turns that into false, as it does for malformed JSON.
    const auto starts = trigger.get_optional<std::string>("starts");
    *stamp = std::stoull(starts ? *starts : trigger.get<std::string>("stops"));
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

namespace {

std::vector<std::string> Names(const std::string& folder) {
  std::vector<std::string> names;
  // A folder that cannot be opened gives an empty list. The entries "." and ".." are listed too,
  // and the caller's prefix test drops them.
  if (DIR* dir = opendir(folder.c_str())) {
    while (const dirent* entry = readdir(dir)) names.emplace_back(entry->d_name);
    closedir(dir);
  }
  std::sort(names.begin(), names.end());
  return names;
}

bool EndsWith(const std::string& text, const std::string& end) {
  // The size test comes first because the subtraction would wrap around for a text shorter than
  // the ending.
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

}  // namespace

ArchiveStamps FolderStamps(const std::string& tag_folder, const std::string& alarm_folder) {
  ArchiveStamps found;
  // Calls decode(content) for each archive of the folder; a file uploaded meanwhile is skipped.
  auto each = [&](const std::string& folder, const std::string& prefix, const std::string& suffix,
                  size_t* files, auto decode) {
    for (const std::string& name : Names(folder)) {
      if (name.rfind(prefix, 0) != 0 || !EndsWith(name, suffix)) continue;
      // Counted before reading, so a file that vanishes in between is in the file count but adds
      // neither stamps nor a corrupt name.
      ++*files;
      std::string content;
      try {
        content = ReadFile(folder + "/" + name);
      } catch (const std::exception&) {
        continue;
      }
      if (!decode(content)) found.corrupt.push_back(name);
    }
  };
  each(tag_folder, "tag-log-", ".csv.gz", &found.tag_files,
       [&](const std::string& content) { return TagArchiveStamps(content, &found.tags); });
  each(alarm_folder, "alarm-log-", ".json", &found.alarm_files, [&](const std::string& content) {
    unsigned long long stamp = 0;
    if (!AlarmArchiveStamp(content, &stamp)) return false;
    found.alarms.push_back(stamp);
    return true;
  });
  return found;
}

TessmerCloud::TessmerCloud() {
  // port_ is still 0 in this first call; the port the sink reports is then kept, so a later Up
  // returns to it and Url stays valid while the cloud is down.
  Up();
  port_ = sink_->port();
  url_ = sink_->Url("");
}

void TessmerCloud::Down() { sink_.reset(); }

// Call Down first when a sink exists, as the new one is built on the same port before the old one
// is released. The handler uses this object's mutex and counts, so sink_ is the last member and is
// destroyed first.
void TessmerCloud::Up() {
  // tessmer may be trying the port already: the handler answers from the first request on.
  sink_ = std::make_unique<HttpSink>(HttpSink::Scheme::kHttp, port_,
                                     [this](const HttpRequestRecord& request) { return Reply(request); });
}

void TessmerCloud::Answer(int status) {
  std::lock_guard<std::mutex> lock(mutex_);
  status_ = status;
}

HttpReply TessmerCloud::Reply(const HttpRequestRecord& request) {
  std::lock_guard<std::mutex> lock(mutex_);
  ++requests_;
  const HttpPart* file = request.Part("file");
  // A refused upload counts as a request but is neither decoded nor kept.
  if (status_ != 200) return {status_, "refused"};
  // A tag archive comes as a form part named "file"; an alarm archive is the request body itself.
  if (file) {
    accepted_.tag_names.push_back(file->filename);
    // The name is kept and the answer is still 200 when decoding fails, so a corrupt archive adds
    // to tag_names as well as to corrupt.
    if (!TagArchiveStamps(file->content, &accepted_.tags)) ++accepted_.corrupt;
    return {200, "1"};
  }
  unsigned long long stamp = 0;
  if (AlarmArchiveStamp(request.body, &stamp)) {
    accepted_.alarms.push_back(stamp);
  } else {
    ++accepted_.corrupt;
    // Neither kind: worth seeing when a case fails.
    std::fprintf(stderr, "cloud: upload neither a tag nor an alarm archive: %.300s\n", request.raw.c_str());
  }
  return {200, "{}"};
}

TessmerCloud::Accepted TessmerCloud::Taken() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return accepted_;
}

size_t TessmerCloud::Requests() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return requests_;
}

// Looks every 20 ms and releases the lock before sleeping, so Reply can get in. A timeout of zero
// returns false without looking.
bool TessmerCloud::WaitForAccepted(size_t tag_files, size_t alarm_files, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // Tag archives are counted by name, corrupt ones included, but alarm archives only by
      // decoded stamp.
      if (accepted_.tag_names.size() >= tag_files && accepted_.alarms.size() >= alarm_files) return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

// Sent 1, 2, 3 and received 2, 2, 3, 9 give found 2, lost 1 and duplicated 1; the 9 is ignored.
// The sent stamps must be distinct, as a repeated one would count as lost.
Tally Count(const std::vector<unsigned long long>& sent, const std::vector<unsigned long long>& received) {
  const std::set<unsigned long long> wanted(sent.begin(), sent.end());
  std::set<unsigned long long> seen;
  Tally tally;
  tally.sent = sent.size();
  for (unsigned long long stamp : received) {
    if (!wanted.count(stamp)) continue;
    if (!seen.insert(stamp).second) ++tally.duplicated;
  }
  tally.found = seen.size();
  tally.lost = tally.sent - tally.found;
  return tally;
}

void PrintFigure(const std::string& what, const std::string& faults, const Tally& tally,
                 const std::string& more) {
  std::printf("[faults] %s: %s; %zu values sent, %zu found, %zu lost, %zu duplicated%s\n", what.c_str(),
              faults.c_str(), tally.sent, tally.found, tally.lost, tally.duplicated, more.c_str());
  std::fflush(stdout);
}

std::vector<unsigned long long> Stamps(unsigned long long first, size_t count) {
  std::vector<unsigned long long> stamps(count);
  for (size_t i = 0; i < count; ++i) stamps[i] = first + i;
  return stamps;
}

long long DeliveredCount(const std::string& producer_output) {
  static const std::regex delivered(R"((\d+) delivered)");
  std::smatch match;
  // The result -1 sets output without a summary apart from a real count of 0.
  if (!std::regex_search(producer_output, match, delivered)) return -1;
  return std::stoll(match[1]);
}

}  // namespace testsupport
