// capacity-floor MODE SOCKET TAGS COUNT [DIR [ALARM_DIR URL ALARMS]]: the floors under the daemons'
// CPU per value in benchmarks/run-gateway-capacity. Blocking hiredis reads of tag/1 .. tag/TAGS,
// each record text parsed ("<value>,<ms time>[,<flag>...]"), and per MODE the least the feature
// needs:
//   receive  nothing more (the least any subscribing daemon does);
//   forward  one libmosquitto publish of "<%f value>,<time>,<quality>" on plant/<n>, QoS 0, to the
//            broker on 127.0.0.1:1883 (quavix, which sends every changed value);
//   archive  the CSV lines "id,value,quality,time" of each second, in tag order, gzip level 9 into
//            one file in DIR, written and synced (tessmer's tag archive); with ALARM_DIR, also
//            tessmer's alarm events: each state record on alarm/17/<n> (pattern alarm/17/*) made
//            into its JSON event, one file per event in ALARM_DIR, the file system synced once
//            per 100 ms batch, then a second thread POSTs each file to URL over one kept libcurl
//            connection and unlinks it after a 2xx;
//   alarm    whether the record carries "nt" against the tag's last state, and on a change a SET and
//            a PUBLISH of the state record on alarm/17/<n> (vorndel's job alarms).
// It prints "subscribed" once the subscriptions stand, and "received COUNT, cpu NS ns" when COUNT
// tag messages (and ALARMS alarm events, all uploaded) have arrived: the process's CPU time from
// the subscriptions to the end, all threads (status 1 when 120 s pass without a message). The
// archive mode with alarm events prints before it "alarm events N, uploaded N, cpu W ns writing
// and syncing, U ns uploading", the part of that CPU time the events took.
#include <curl/curl.h>
#include <hiredis/hiredis.h>
#include <mosquitto.h>
#include <zlib.h>

#include <fcntl.h>
#include <sys/time.h>
#include <unistd.h>

#include <charconv>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace {

enum class Mode { kNone, kReceive, kForward, kArchive, kAlarm };

struct Sample {
  double value;
  long long stamp;
  bool good;  // neither "nt" nor "iv"
};

struct Record {
  double value = 0;
  long long stamp = 0;
  bool nt = false, iv = false, ov = false;
};

Record Parse(std::string_view text) {
  Record r;
  const char* p = text.data();
  const char* const end = p + text.size();
  p = std::from_chars(p, end, r.value).ptr;
  if (p < end && *p == ',') p = std::from_chars(p + 1, end, r.stamp).ptr;
  while (p < end && *p == ',') {
    const char* field = ++p;
    while (p < end && *p != ',') ++p;
    const std::string_view flag(field, static_cast<std::size_t>(p - field));
    r.nt |= flag == "nt";
    r.iv |= flag == "iv";
    r.ov |= flag == "ov";
  }
  return r;
}

long long CpuNs(clockid_t clock = CLOCK_PROCESS_CPUTIME_ID) {
  timespec t{};
  clock_gettime(clock, &t);
  return t.tv_sec * 1000000000LL + t.tv_nsec;
}

class Forwarder {
 public:
  explicit Forwarder(int tags) {
    mosquitto_lib_init();
    mosq_ = mosquitto_new(nullptr, true, this);
    mosquitto_connect_callback_set(mosq_, [](mosquitto*, void* self, int rc) {
      static_cast<Forwarder*>(self)->connected_ = rc == 0;
    });
    for (int i = 0; i <= tags; ++i) topics_.push_back("plant/" + std::to_string(i));
  }
  bool Connect() {
    if (mosquitto_connect(mosq_, "127.0.0.1", 1883, 60) != MOSQ_ERR_SUCCESS) return false;
    for (int i = 0; i < 100 && !connected_; ++i) mosquitto_loop(mosq_, 100, 1);
    return connected_;
  }
  void Send(int tag, const Record& r) {
    char payload[384];
    char* const end = payload + sizeof payload;
    char* p = std::to_chars(payload, end, r.value, std::chars_format::fixed, 6).ptr;
    *p++ = ',';
    p = std::to_chars(p, end, r.stamp).ptr;
    *p++ = ',';
    *p++ = r.nt || r.iv || r.ov ? '0' : '1';
    mosquitto_publish(mosq_, nullptr, topics_[tag].c_str(), static_cast<int>(p - payload), payload, 0, false);
  }
  void Flush() {
    while (mosquitto_want_write(mosq_) && mosquitto_loop_write(mosq_, 1) == MOSQ_ERR_SUCCESS) {
    }
  }

 private:
  mosquitto* mosq_;
  bool connected_ = false;
  std::vector<std::string> topics_;
};

class Archiver {
 public:
  Archiver(int tags, std::string dir) : buffers_(tags + 1), dir_(std::move(dir)) {
    deflateInit2(&z_, 9, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
  }
  void Take(int tag, const Record& r) {
    buffers_[tag].push_back({r.value, r.stamp, !r.nt && !r.iv});
    if (++taken_ % 256 == 0 && std::chrono::steady_clock::now() >= due_) Write();
  }
  void Write() {
    due_ = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    csv_.clear();
    for (std::size_t id = 0; id < buffers_.size(); ++id) {
      for (const Sample& s : buffers_[id]) {
        char line[96];
        char* const end = line + sizeof line;
        char* p = std::to_chars(line, end, id).ptr;
        *p++ = ',';
        p = std::to_chars(p, end, s.value, std::chars_format::general, 6).ptr;
        *p++ = ',';
        *p++ = s.good ? '1' : '0';
        *p++ = ',';
        p = std::to_chars(p, end, static_cast<unsigned long long>(s.stamp)).ptr;
        *p++ = '\n';
        csv_.append(line, p);
      }
      buffers_[id].clear();
    }
    if (csv_.empty()) return;
    deflateReset(&z_);
    gz_.resize(deflateBound(&z_, csv_.size()));
    z_.next_in = reinterpret_cast<Bytef*>(csv_.data());
    z_.avail_in = static_cast<uInt>(csv_.size());
    z_.next_out = reinterpret_cast<Bytef*>(gz_.data());
    z_.avail_out = static_cast<uInt>(gz_.size());
    deflate(&z_, Z_FINISH);
    const std::string name = dir_ + "/tags-" + std::to_string(files_++) + ".csv.gz";
    const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0640);
    if (fd < 0 || ::write(fd, gz_.data(), gz_.size() - z_.avail_out) < 0 || ::fsync(fd) != 0)
      std::perror(name.c_str());
    if (fd >= 0) ::close(fd);
  }

 private:
  std::vector<std::vector<Sample>> buffers_;
  std::string dir_, csv_, gz_;
  z_stream z_{};
  long long taken_ = 0;
  int files_ = 0;
  std::chrono::steady_clock::time_point due_ = std::chrono::steady_clock::now() + std::chrono::seconds(1);
};

// tessmer's alarm events, the least of them: the loop thread writes each event's file into the
// folder and syncs the folder's file system once per batch; the uploader thread POSTs the files
// of the synced batches, as tessmer's alarm uploader does (the document as the raw body, the
// device and key headers of run-gateway-capacity's tessmer.conf), and unlinks each accepted one.
class AlarmEvents {
 public:
  static constexpr std::chrono::milliseconds kBatch{100};  // tessmer's batched move

  AlarmEvents(std::string dir, std::string url) : dir_(std::move(dir)), url_(std::move(url)) {
    folder_ = ::open(dir_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder_ < 0) std::perror(dir_.c_str());
    curl_global_init(CURL_GLOBAL_ALL);
    uploader_ = std::thread([this] { Upload(); });
  }
  ~AlarmEvents() {
    if (uploader_.joinable()) Finish();
  }

  // The event document as tessmer writes it for this load's state records (vorndel publishes an
  // empty description), the line feed of the JSON writer and of the file included.
  void Take(int alarm, const Record& r) {
    const long long start = CpuNs(CLOCK_THREAD_CPUTIME_ID);
    char document[160];
    const int size = std::snprintf(document, sizeof document,
                                   "{\"alarmsTrigger\":{\"aid\":\"%d\",\"%s\":\"%lld\",\"description\":\"\"}}\n\n",
                                   alarm, r.value != 0 ? "starts" : "stops", r.stamp);
    Event event{dir_ + "/alarm-" + std::to_string(taken_++) + ".json", std::string(document, size)};
    const int fd = ::open(event.path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0640);
    if (fd < 0 || ::write(fd, document, size) != size) std::perror(event.path.c_str());
    if (fd >= 0) ::close(fd);
    if (batch_.empty()) batch_due_ = std::chrono::steady_clock::now() + kBatch;
    batch_.push_back(std::move(event));
    writing_ns_ += CpuNs(CLOCK_THREAD_CPUTIME_ID) - start;
  }
  // Once the open batch is kBatch old (at once with now): one syncfs, then the batch to the uploader.
  void Sync(bool now = false) {
    if (batch_.empty() || (!now && std::chrono::steady_clock::now() < batch_due_)) return;
    const long long start = CpuNs(CLOCK_THREAD_CPUTIME_ID);
    if (::syncfs(folder_) != 0) std::perror(dir_.c_str());
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      for (Event& event : batch_) synced_.push_back(std::move(event));
    }
    batch_.clear();
    ready_.notify_one();
    writing_ns_ += CpuNs(CLOCK_THREAD_CPUTIME_ID) - start;
  }
  // Syncs the open batch and waits until the uploader has sent everything.
  void Finish() {
    Sync(true);
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      finished_ = true;
    }
    ready_.notify_one();
    uploader_.join();
    if (folder_ >= 0) ::close(folder_);
  }
  long long Taken() const { return taken_; }
  void Print() const {
    std::printf("alarm events %lld, uploaded %lld, cpu %lld ns writing and syncing, %lld ns uploading\n",
                taken_, uploaded_, writing_ns_, uploading_ns_);
  }

 private:
  struct Event {
    std::string path, document;
  };

  void Upload() {
    CURL* curl = curl_easy_init();
    curl_slist* headers = curl_slist_append(nullptr, "X-Duid: 17");
    headers = curl_slist_append(headers, "X-Api-Key: capacity");
    headers = curl_slist_append(headers, "Expect:");
    curl_easy_setopt(curl, CURLOPT_URL, url_.c_str());
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_POST, 1L);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, +[](char*, size_t size, size_t count, void*) { return size * count; });
    for (;;) {
      Event event;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        ready_.wait(lock, [this] { return finished_ || !synced_.empty(); });
        if (synced_.empty()) break;
        event = std::move(synced_.front());
        synced_.pop_front();
      }
      curl_easy_setopt(curl, CURLOPT_POSTFIELDS, event.document.data());
      curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(event.document.size()));
      long status = 0;
      const CURLcode code = curl_easy_perform(curl);
      curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
      if (code == CURLE_OK && status / 100 == 2) {
        ::unlink(event.path.c_str());
        ++uploaded_;
      } else {
        std::fprintf(stderr, "%s: %s, status %ld\n", event.path.c_str(), curl_easy_strerror(code), status);
      }
    }
    curl_slist_free_all(headers);
    curl_easy_cleanup(curl);
    uploading_ns_ = CpuNs(CLOCK_THREAD_CPUTIME_ID);
  }

  std::string dir_, url_;
  int folder_ = -1;
  std::vector<Event> batch_;  // written, waiting for their sync
  std::chrono::steady_clock::time_point batch_due_;
  long long taken_ = 0, writing_ns_ = 0;
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<Event> synced_;  // guarded by mutex_
  bool finished_ = false;     // guarded by mutex_
  long long uploaded_ = 0, uploading_ns_ = 0;  // the uploader's until it ends
  std::thread uploader_;
};

class Alarms {
 public:
  Alarms(int tags, redisContext* store) : active_(tags + 1), store_(store) {}
  void Take(int tag, const Record& r) {
    if (r.nt == active_[tag]) return;
    active_[tag] = r.nt;
    char key[32], state[160];
    std::snprintf(key, sizeof key, "alarm/17/%d", tag);
    std::snprintf(state, sizeof state, "%d,%lld,active=%d,job_id=%d,tag_id=%d,level=2,message=Job %d,val=%g",
                  r.nt ? 1 : 0, r.stamp, r.nt ? 1 : 0, tag, tag, tag, r.value);
    redisAppendCommand(store_, "SET %s %s", key, state);
    redisAppendCommand(store_, "PUBLISH %s %s", key, state);
    for (int i = 0; i < 2; ++i) {
      void* reply = nullptr;
      if (redisGetReply(store_, &reply) == REDIS_OK) freeReplyObject(reply);
    }
  }

 private:
  std::vector<char> active_;
  redisContext* store_;
};

}  // namespace

int main(int argc, char** argv) {
  const std::string name = argc >= 5 ? argv[1] : "";
  const Mode mode = name == "receive" ? Mode::kReceive
                    : name == "forward" ? Mode::kForward
                    : name == "archive" ? Mode::kArchive
                    : name == "alarm"   ? Mode::kAlarm
                                        : Mode::kNone;
  if (mode == Mode::kNone || (argc > 6 && argc != 9)) {
    std::fprintf(stderr,
                 "usage: capacity-floor receive|forward|archive|alarm SOCKET TAGS COUNT [DIR [ALARM_DIR URL ALARMS]]\n");
    return 2;
  }
  const int tags = std::atoi(argv[3]);
  const long long count = std::atoll(argv[4]);
  const bool with_alarms = mode == Mode::kArchive && argc == 9;
  const long long alarms_expected = with_alarms ? std::atoll(argv[8]) : 0;
  redisContext* c = redisConnectUnix(argv[2]);
  redisContext* store = redisConnectUnix(argv[2]);
  if (!c || c->err || !store || store->err) {
    std::fprintf(stderr, "cannot connect to %s\n", argv[2]);
    return 1;
  }
  Forwarder forwarder(tags);
  if (mode == Mode::kForward && !forwarder.Connect()) {
    std::fprintf(stderr, "cannot connect to the broker\n");
    return 1;
  }
  Archiver archiver(tags, argc > 5 ? argv[5] : ".");
  Alarms alarms(tags, store);
  std::unique_ptr<AlarmEvents> events;
  if (with_alarms) events = std::make_unique<AlarmEvents>(argv[6], argv[7]);

  // The pattern first: once the last tag channel counts this subscriber, the pattern stands too.
  if (with_alarms) redisAppendCommand(c, "PSUBSCRIBE alarm/17/*");
  for (int i = 1; i <= tags; ++i) redisAppendCommand(c, "SUBSCRIBE tag/%d", i);
  for (int i = 0; i < tags + (with_alarms ? 1 : 0); ++i) {
    void* reply = nullptr;
    if (redisGetReply(c, &reply) != REDIS_OK) return 1;
    freeReplyObject(reply);
  }
  const long long cpu_start = CpuNs();
  std::printf("subscribed\n");
  std::fflush(stdout);
  timeval timeout{120, 0};
  redisSetTimeout(c, timeout);
  long long received = 0, alarm_events = 0;
  while (received < count || alarm_events < alarms_expected) {
    void* data = nullptr;
    if (redisGetReply(c, &data) != REDIS_OK) {
      std::printf("received %lld of %lld, alarm events %lld of %lld\n", received, count, alarm_events,
                  alarms_expected);
      return 1;
    }
    const redisReply* reply = static_cast<redisReply*>(data);
    // "message", channel, payload; or "pmessage", pattern, channel, payload.
    const bool pattern = reply->type == REDIS_REPLY_ARRAY && reply->elements == 4;
    if (pattern)
      ++alarm_events;
    else
      ++received;
    if (mode != Mode::kReceive && reply->type == REDIS_REPLY_ARRAY && reply->elements >= 3) {
      const redisReply* channel = reply->element[reply->elements - 2];
      const redisReply* payload = reply->element[reply->elements - 1];
      const std::string_view channel_name(channel->str, channel->len);
      int id = 0;
      const std::size_t slash = channel_name.rfind('/');
      if (slash != std::string_view::npos) std::from_chars(channel->str + slash + 1, channel->str + channel->len, id);
      const Record record = Parse(std::string_view(payload->str, payload->len));
      if (pattern && events) {
        events->Take(id, record);
      } else if (id > 0 && id <= tags) {
        if (mode == Mode::kForward) forwarder.Send(id, record);
        if (mode == Mode::kArchive) archiver.Take(id, record);
        if (mode == Mode::kAlarm) alarms.Take(id, record);
      }
    }
    freeReplyObject(data);
    if (events) events->Sync();
  }
  if (mode == Mode::kForward) forwarder.Flush();
  if (mode == Mode::kArchive) archiver.Write();
  if (events) {
    events->Finish();
    events->Print();
  }
  std::printf("received %lld, cpu %lld ns\n", count, CpuNs() - cpu_start);
  return 0;
}
