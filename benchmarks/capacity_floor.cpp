// capacity-floor MODE SOCKET TAGS COUNT [DIR]: the floors under the daemons' CPU per value in
// benchmarks/run-gateway-capacity. One thread, blocking hiredis reads of tag/1 .. tag/TAGS, each
// record text parsed ("<value>,<ms time>[,<flag>...]"), and per MODE the least the feature needs:
//   receive  nothing more (the least any subscribing daemon does);
//   forward  one libmosquitto publish of "<%f value>,<time>,<quality>" on plant/<n>, QoS 0, to the
//            broker on 127.0.0.1:1883 (quavix, which sends every changed value);
//   archive  the CSV lines "id,value,quality,time" of each second, in tag order, gzip level 9 into
//            one file in DIR, written and synced (tessmer's tag archive);
//   alarm    whether the record carries "nt" against the tag's last state, and on a change a SET and
//            a PUBLISH of the state record on alarm/17/<n> (vorndel's job alarms).
// It prints "subscribed" once the subscriptions stand, and "received COUNT, cpu NS ns" when COUNT
// messages have arrived: the process's CPU time from the subscriptions to the end (status 1 when
// 120 s pass without a message).
#include <hiredis/hiredis.h>
#include <mosquitto.h>
#include <zlib.h>

#include <fcntl.h>
#include <sys/time.h>
#include <unistd.h>

#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

namespace {

enum class Mode { kNone, kReceive, kForward, kArchive, kAlarm };

struct Sample {
  double value;
  long long stamp;
  bool good;  // no "nt", "iv" (and for MQTT no "ov")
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

long long CpuNs() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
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
  if (mode == Mode::kNone) {
    std::fprintf(stderr, "usage: capacity-floor receive|forward|archive|alarm SOCKET TAGS COUNT [DIR]\n");
    return 2;
  }
  const int tags = std::atoi(argv[3]);
  const long long count = std::atoll(argv[4]);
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

  for (int i = 1; i <= tags; ++i) redisAppendCommand(c, "SUBSCRIBE tag/%d", i);
  for (int i = 1; i <= tags; ++i) {
    void* reply = nullptr;
    if (redisGetReply(c, &reply) != REDIS_OK) return 1;
    freeReplyObject(reply);
  }
  const long long cpu_start = CpuNs();
  std::printf("subscribed\n");
  std::fflush(stdout);
  timeval timeout{120, 0};
  redisSetTimeout(c, timeout);
  for (long long received = 0; received < count; ++received) {
    void* data = nullptr;
    if (redisGetReply(c, &data) != REDIS_OK) {
      std::printf("received %lld of %lld\n", received, count);
      return 1;
    }
    const redisReply* reply = static_cast<redisReply*>(data);
    if (mode != Mode::kReceive && reply->type == REDIS_REPLY_ARRAY && reply->elements == 3) {
      const redisReply* channel = reply->element[1];
      const redisReply* payload = reply->element[2];
      int tag = 0;
      const char* const end = channel->str + channel->len;
      const char* slash = static_cast<const char*>(std::memchr(channel->str, '/', channel->len));
      if (slash) std::from_chars(slash + 1, end, tag);
      if (tag > 0 && tag <= tags) {
        const Record record = Parse(std::string_view(payload->str, payload->len));
        if (mode == Mode::kForward) forwarder.Send(tag, record);
        if (mode == Mode::kArchive) archiver.Take(tag, record);
        if (mode == Mode::kAlarm) alarms.Take(tag, record);
      }
    }
    freeReplyObject(data);
  }
  if (mode == Mode::kForward) forwarder.Flush();
  if (mode == Mode::kArchive) archiver.Write();
  std::printf("received %lld, cpu %lld ns\n", count, CpuNs() - cpu_start);
  return 0;
}
