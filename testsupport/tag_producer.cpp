// tag-producer: a simulated process-tag source. It publishes changing record texts
// ("<value>,<ms time>" and now and then a quality flag field) on tag channels of the local Redis
// server, paced at a rate, for a bounded count or time, optionally pipelined: the demo's tag
// source and the load of the ingest benchmarks and fault tests. With --first-stamp every message
// carries a time stamp of its own (a count), so a test can tell each value apart; the summary
// says how many messages reached at least one subscriber. One thread; SIGINT or SIGTERM ends it in order.
#include <kestro/gateway_redis.h>

#include <hiredis/hiredis.h>
#include <signal.h>

#include <boost/program_options.hpp>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

namespace po = boost::program_options;
using Clock = std::chrono::steady_clock;

namespace {

volatile std::sig_atomic_t stop_requested = 0;
void RequestStop(int) { stop_requested = 1; }

struct Settings {
  std::string socket;
  std::vector<std::string> channels;
  double rate = 1;
  long long count = 0;
  double duration = 0;
  int pipeline = 1;
  int flag_every = 10;
  long long first_stamp = 0;
  bool set = false;
  bool verbose = false;
};

const char* const kFlags[] = {"nt", "iv", "ov"};

// The n-th value of a channel: a slow wave around a level of its own, one decimal.
// stamp: the time stamp, or 0 for the clock's ms time.
std::string RecordText(std::size_t channel, long long n, int flag_every, long long stamp) {
  const double level = 20.0 + 5.0 * static_cast<double>(channel);
  const double value = level + 3.0 * std::sin(0.3 * static_cast<double>(n) + static_cast<double>(channel));
  if (stamp == 0)
    stamp = std::chrono::duration_cast<std::chrono::milliseconds>(
                std::chrono::system_clock::now().time_since_epoch())
                .count();
  char text[64];
  std::snprintf(text, sizeof text, "%.1f,%lld", std::round(value * 10) / 10, stamp);
  std::string record = text;
  if (flag_every > 0 && n % flag_every == flag_every - 1) {
    record += ",";
    record += kFlags[(n / flag_every) % 3];
  }
  return record;
}

redisContext* Connect(const std::string& socket, std::string* why) {
  timeval timeout{2, 0};
  redisContext* c = redisConnectUnixWithTimeout(socket.c_str(), timeout);
  if (!c || c->err) {
    *why = c ? c->errstr : "out of memory";
    if (c) redisFree(c);
    return nullptr;
  }
  redisSetTimeout(c, timeout);
  return c;
}

// Sends one batch as a pipeline and reads every reply, counting the messages that reached a
// subscriber. False when the connection failed.
bool SendBatch(redisContext* c, const std::vector<std::pair<std::string, std::string>>& batch,
               bool set, long long* delivered, std::string* why) {
  int expected = 0;
  for (const auto& [channel, text] : batch) {
    if (set) {
      redisAppendCommand(c, "SET %b %b", channel.data(), channel.size(), text.data(), text.size());
      ++expected;
    }
    redisAppendCommand(c, "PUBLISH %b %b", channel.data(), channel.size(), text.data(),
                       text.size());
    ++expected;
  }
  for (int i = 0; i < expected; ++i) {
    void* reply = nullptr;
    if (redisGetReply(c, &reply) != REDIS_OK) {
      *why = c->errstr;
      return false;
    }
    const redisReply* answer = static_cast<redisReply*>(reply);
    const bool error = answer->type == REDIS_REPLY_ERROR;
    if (error) *why = answer->str;
    // PUBLISH answers with its receivers; SET with a status.
    if (answer->type == REDIS_REPLY_INTEGER && answer->integer > 0) ++*delivered;
    freeReplyObject(reply);
    if (error) return false;
  }
  return true;
}

bool Parse(int argc, char** argv, Settings* s) {
  int tags = 4;
  po::options_description visible(
      "Usage: tag-producer [OPTIONS] [CHANNEL...]\n"
      "Publishes changing record texts (\"23.5,<ms time>\", every few values with a flag field\n"
      "such as \",nt\" or \",iv\") on tag channels of Redis. Without CHANNEL names it uses\n"
      "tag/1 .. tag/N. It stops after --count messages or --duration seconds, whichever comes\n"
      "first, or on SIGINT/SIGTERM, and then prints a summary on standard error.\n"
      "Options");
  visible.add_options()
      ("help,h", "show this help message")
      ("socket,s", po::value(&s->socket)->default_value(kestro::redis::kGatewaySocket),
       "Redis unix socket")
      ("tags,n", po::value(&tags)->default_value(4), "number of channels tag/1 .. tag/N")
      ("rate", po::value(&s->rate)->default_value(1),
       "rounds per second; a round publishes one value on every channel (0: no pause)")
      ("count", po::value(&s->count)->default_value(0), "stop after this many messages (0: no limit)")
      ("duration", po::value(&s->duration)->default_value(0),
       "stop after this many seconds (0: no limit)")
      ("pipeline", po::value(&s->pipeline)->default_value(1),
       "commands sent per round trip")
      ("flag-every", po::value(&s->flag_every)->default_value(10),
       "every N-th value of a channel carries a flag field nt, iv or ov in turn (0: never)")
      ("first-stamp", po::value(&s->first_stamp)->default_value(0),
       "time stamps N, N+1, ... one per message in publishing order (0: the clock's ms time)")
      ("set", "also SET each channel's key to the record text before publishing it")
      ("verbose,v", "print every message published on standard output");
  po::options_description hidden;
  hidden.add_options()("channel", po::value(&s->channels)->composing(), "");
  po::options_description all;
  all.add(visible).add(hidden);
  po::positional_options_description positional;
  positional.add("channel", -1);

  po::variables_map vm;
  try {
    po::store(po::command_line_parser(argc, argv).options(all).positional(positional).run(), vm);
    po::notify(vm);
  } catch (const std::exception& e) {
    std::cerr << "tag-producer: " << e.what() << "\n";
    std::exit(2);
  }
  if (vm.count("help")) {
    std::cout << visible << "\n";
    std::exit(0);
  }
  if (s->rate < 0 || s->count < 0 || s->duration < 0 || s->pipeline < 1 || s->flag_every < 0 || s->first_stamp < 0 ||
      (s->channels.empty() && tags < 1)) {
    std::cerr << "tag-producer: --rate, --count, --duration, --flag-every and --first-stamp must not be negative, "
                 "--pipeline and --tags at least 1\n";
    std::exit(2);
  }
  if (s->channels.empty()) {
    for (int i = 1; i <= tags; ++i) s->channels.push_back("tag/" + std::to_string(i));
  }
  s->set = vm.count("set") > 0;
  s->verbose = vm.count("verbose") > 0;
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  Settings s;
  Parse(argc, argv, &s);
  std::signal(SIGINT, RequestStop);
  std::signal(SIGTERM, RequestStop);
  std::signal(SIGPIPE, SIG_IGN);

  std::string why;
  redisContext* c = Connect(s.socket, &why);
  if (!c) {
    std::cerr << "tag-producer: cannot connect to " << s.socket << ": " << why << "\n";
    return 1;
  }

  const std::size_t channels = s.channels.size();
  const Clock::time_point start = Clock::now();
  const Clock::time_point deadline =
      s.duration > 0 ? start + std::chrono::duration_cast<Clock::duration>(
                                   std::chrono::duration<double>(s.duration))
                     : Clock::time_point::max();
  auto finished = [&](long long sent) {
    return stop_requested || (s.count > 0 && sent >= s.count) || Clock::now() >= deadline;
  };

  long long sent = 0;  // messages handed to the server (published or lost)
  long long published = 0;
  long long lost = 0;
  long long delivered = 0;
  std::vector<std::pair<std::string, std::string>> batch;
  while (!finished(sent)) {
    if (s.rate > 0) {
      // Message i belongs to round i / channels, due at start + round / rate.
      const auto due = start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(
                                   static_cast<double>(sent / static_cast<long long>(channels)) / s.rate));
      while (Clock::now() < due && !finished(sent)) {
        std::this_thread::sleep_for(std::min<Clock::duration>(due - Clock::now(), std::chrono::milliseconds(50)));
      }
      if (finished(sent)) break;
    }
    batch.clear();
    long long size = s.pipeline;
    if (s.count > 0) size = std::min(size, s.count - sent);
    if (s.rate > 0) {
      // Never run ahead of the current round.
      const long long round_end = (sent / static_cast<long long>(channels) + 1) * static_cast<long long>(channels);
      size = std::min(size, round_end - sent);
    }
    for (long long i = 0; i < size; ++i) {
      const long long m = sent + i;
      const std::size_t ch = static_cast<std::size_t>(m % static_cast<long long>(channels));
      batch.emplace_back(s.channels[ch], RecordText(ch + 1, m / static_cast<long long>(channels), s.flag_every,
                                                    s.first_stamp > 0 ? s.first_stamp + m : 0));
    }
    sent += size;
    if (c && SendBatch(c, batch, s.set, &delivered, &why)) {
      published += size;
      if (s.verbose) {
        for (const auto& [channel, text] : batch) std::cout << channel << " " << text << "\n";
        std::cout.flush();
      }
      continue;
    }
    lost += size;
    if (c) {
      std::cerr << "tag-producer: connection lost (" << why << "), reconnecting\n";
      redisFree(c);
      c = nullptr;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    c = Connect(s.socket, &why);
    if (c) std::cerr << "tag-producer: reconnected\n";
  }
  if (c) redisFree(c);

  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  std::fprintf(stderr,
               "tag-producer: published %lld messages on %zu channels in %.3f s (%.0f messages/s), "
               "%lld delivered%s\n",
               published, channels, seconds, seconds > 0 ? static_cast<double>(published) / seconds : 0.0,
               delivered,
               lost ? (", " + std::to_string(lost) + " lost").c_str() : "");
  return lost ? 1 : 0;
}
