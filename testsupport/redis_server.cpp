/*
 * Runs redis-server as a child Process and talks to it through hiredis over the unix socket.
 * Start() launches the child and polls with PING until it answers; Stop() and Kill() end it and
 * clear pid_, the member that running() and the early returns go by. Command() opens a connection,
 * sends one command and turns the reply into text, which Publish(), the subscription counts and
 * the waits then parse. Get() and PublishAll() work on the raw replies instead. The waits share
 * PollUntil(), which repeats such a query until its condition holds or the time is up.
 */
#include "testsupport/redis_server.h"
#include "testsupport/process.h"

#include <hiredis/hiredis.h>
#include <signal.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace testsupport {

namespace {

constexpr std::chrono::seconds kStartTimeout{10};
constexpr std::chrono::seconds kStopTimeout{10};

// Lets unique_ptr close the connection on each way out, including a throw; unique_ptr skips the
// deleter for a null pointer.
struct ContextCloser {
  void operator()(redisContext* c) const { redisFree(c); }
};
struct ReplyFreer {
  void operator()(redisReply* r) const { freeReplyObject(r); }
};
using ContextPtr = std::unique_ptr<redisContext, ContextCloser>;
using ReplyPtr = std::unique_ptr<redisReply, ReplyFreer>;

// Nullptr when the server cannot be reached; *why says why.
ContextPtr Connect(std::string* why) {
  timeval timeout{2, 0};
  ContextPtr c(redisConnectUnixWithTimeout(RedisServer::kSocket, timeout));
  // hiredis returns null when it cannot allocate, but a context with err set when the connect
  // fails. That context still has to be freed, which c does after its errstr has been copied into
  // *why.
  if (!c || c->err) {
    *why = c ? c->errstr : "cannot allocate a redis context";
    return nullptr;
  }
  // Bounds later reads and writes too, so a server that hangs makes a command fail after two
  // seconds instead of blocking the test.
  redisSetTimeout(c.get(), timeout);
  return c;
}

// Passes explicit lengths, so words may hold blanks or zero bytes and need no quoting. The result
// is null when the connection fails; the reason is then in c->errstr.
ReplyPtr Run(redisContext* c, const std::vector<std::string>& words) {
  std::vector<const char*> argv;
  std::vector<size_t> lengths;
  for (const std::string& w : words) {
    argv.push_back(w.data());
    lengths.push_back(w.size());
  }
  return ReplyPtr(static_cast<redisReply*>(
      redisCommandArgv(c, static_cast<int>(argv.size()), argv.data(), lengths.data())));
}

// Flattens a reply, nested arrays included, by calling itself on the elements: the array "tag/1",
// 2 becomes "tag/1\n2". Status, error and string replies share the default branch, which copies by
// length because a value may contain zero bytes.
std::string Text(const redisReply* r) {
  switch (r->type) {
    case REDIS_REPLY_INTEGER:
      return std::to_string(r->integer);
    case REDIS_REPLY_NIL:
      return "(nil)";
    case REDIS_REPLY_ARRAY: {
      std::string joined;
      for (size_t i = 0; i < r->elements; ++i) {
        if (i) joined += "\n";
        joined += Text(r->element[i]);
      }
      return joined;
    }
    default:
      return std::string(r->str, r->len);
  }
}

std::string Describe(const std::vector<std::string>& words) {
  std::string text;
  for (const std::string& w : words) text += (text.empty() ? "" : " ") + w;
  return text;
}

// Checks the condition before the deadline, so it is tried at least once even with a zero timeout.
// An exception from the condition passes through and ends the wait.
template <typename Predicate>
bool PollUntil(Predicate done, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    if (done()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

}  // namespace

RedisServer::RedisServer(bool keep_data) : keep_data_(keep_data) {
  dir_ = MakeTempDir("redis-server");
}

RedisServer::~RedisServer() {
  try {
    // An exception leaving a destructor would terminate the test program. The server is stopped
    // before its data folder is removed.
    Stop();
  } catch (...) {
  }
  std::error_code ec;
  std::filesystem::remove_all(dir_, ec);
}

void RedisServer::Start() {
  if (running()) return;
  std::error_code ec;
  std::filesystem::create_directories(std::filesystem::path(kSocket).parent_path(), ec);
  // With the old socket file gone, a successful connect can only reach a server that bound the
  // path afterwards.
  std::filesystem::remove(kSocket, ec);
  // "--daemonize no" keeps the server as the direct child, so the pid, signals and exit status
  // that Process handles are the server's own.
  process_ = std::make_unique<Process>(std::vector<std::string>{
      "redis-server", "--port", "0", "--unixsocket", kSocket, "--unixsocketperm", "777",
      "--dir", dir_, "--daemonize", "no", "--save", "", "--appendonly", "no",
      "--logfile", ""});
  // Set before the polling, because Kill() on the failure path below does nothing unless running()
  // is true.
  pid_ = process_->pid();
  std::string why;
  bool up = PollUntil(
      [&] {
        // A child that has already exited will not answer, so this ends the polling early; the
        // second Running() check below turns it into a failure.
        if (!process_->Running()) return true;
        ContextPtr c = Connect(&why);
        if (!c) return false;
        ReplyPtr r = Run(c.get(), {"PING"});
        // While an RDB file loads, the server answers -LOADING.
        return r && r->type == REDIS_REPLY_STATUS && Text(r.get()) == "PONG";
      },
      kStartTimeout);
  if (!up || !process_->Running()) {
    std::string log = process_->Output();
    Kill();
    throw std::runtime_error("redis-server did not come up (" + why + "):\n" + log);
  }
}

void RedisServer::Stop() {
  if (!running()) return;
  if (keep_data_) {
    // The reply never comes: the server saves, then closes every connection and exits.
    std::string why;
    // SAVE forces the RDB file to be written even when no save points are configured.
    if (ContextPtr c = Connect(&why)) Run(c.get(), {"SHUTDOWN", "SAVE"});
  } else {
    process_->Signal(SIGTERM);
  }
  // Wait() is negative only for a child still running after the timeout; an exit or a death by
  // signal gives zero or more.
  if (process_->Wait(kStopTimeout) < 0) {
    process_->Signal(SIGKILL);
    process_->Wait(kStopTimeout);
  }
  // process_ is kept so that Log() can still read the finished run, while the cleared pid_ lets
  // Start() launch a new one.
  pid_ = -1;
}

void RedisServer::Kill() {
  if (!running()) return;
  process_->Signal(SIGKILL);
  process_->Wait(kStopTimeout);
  pid_ = -1;
  std::error_code ec;
  std::filesystem::remove(kSocket, ec);
}

std::string RedisServer::Log() const { return process_ ? process_->Output() : std::string(); }

std::string RedisServer::Command(const std::vector<std::string>& words) const {
  std::string why;
  ContextPtr c = Connect(&why);
  if (!c) throw std::runtime_error("cannot connect to redis: " + why);
  ReplyPtr r = Run(c.get(), words);
  if (!r) throw std::runtime_error("redis command " + Describe(words) + " failed: " + c->errstr);
  if (r->type == REDIS_REPLY_ERROR) {
    throw std::runtime_error("redis command " + Describe(words) + ": " + Text(r.get()));
  }
  return Text(r.get());
}

long long RedisServer::Publish(const std::string& channel, const std::string& message) const {
  return std::stoll(Command({"PUBLISH", channel, message}));
}

void RedisServer::PublishAll(const std::string& channel, const std::vector<std::string>& messages) const {
  std::string why;
  ContextPtr c = Connect(&why);
  if (!c) throw std::runtime_error("cannot connect to redis: " + why);
  // Appending only fills the context's output buffer; the first redisGetReply() below sends it.
  for (const std::string& message : messages) {
    const char* argv[] = {"PUBLISH", channel.data(), message.data()};
    // 7 is the length of "PUBLISH".
    const size_t lengths[] = {7, channel.size(), message.size()};
    if (redisAppendCommandArgv(c.get(), 3, argv, lengths) != REDIS_OK)
      throw std::runtime_error(std::string("redis PUBLISH failed: ") + c->errstr);
  }
  // Replies arrive in command order, one per message, and each must be read and freed. When one is
  // an error, later messages may already have been published.
  for (size_t i = 0; i < messages.size(); ++i) {
    void* reply = nullptr;
    if (redisGetReply(c.get(), &reply) != REDIS_OK || reply == nullptr)
      throw std::runtime_error(std::string("redis PUBLISH failed: ") + c->errstr);
    ReplyPtr owned(static_cast<redisReply*>(reply));
    if (owned->type == REDIS_REPLY_ERROR) throw std::runtime_error("redis PUBLISH: " + Text(owned.get()));
  }
}

void RedisServer::Set(const std::string& key, const std::string& value) const {
  Command({"SET", key, value});
}

bool RedisServer::Get(const std::string& key, std::string* value) const {
  std::string why;
  ContextPtr c = Connect(&why);
  if (!c) throw std::runtime_error("cannot connect to redis: " + why);
  ReplyPtr r = Run(c.get(), {"GET", key});
  if (!r) throw std::runtime_error("redis GET " + key + " failed: " + c->errstr);
  if (r->type == REDIS_REPLY_ERROR) throw std::runtime_error("redis GET " + key + ": " + Text(r.get()));
  // Tested on the reply type, not on the text, so a stored value that reads "(nil)" still counts
  // as present.
  if (r->type == REDIS_REPLY_NIL) return false;
  if (value) *value = Text(r.get());
  return true;
}

bool RedisServer::WaitForSubscribers(const std::string& channel, int n,
                                     std::chrono::milliseconds timeout) const {
  return PollUntil(
      [&] {
        // NUMSUB answers the channel name, then its count.
        std::string reply = Command({"PUBSUB", "NUMSUB", channel});
        // Takes what follows the last newline: "tag/1\n2" gives 2.
        return std::stoll(reply.substr(reply.rfind('\n') + 1)) >= n;
      },
      timeout);
}

bool RedisServer::WaitForPatterns(int n, std::chrono::milliseconds timeout) const {
  return PollUntil([&] { return std::stoll(Command({"PUBSUB", "NUMPAT"})) >= n; }, timeout);
}

RedisServer::Subscriptions RedisServer::SubscriptionsOf(const std::string& client_name) const {
  // One line per client of "key=value" words (a client name holds no blank).
  Subscriptions found;
  std::istringstream clients(Command({"CLIENT", "LIST"}));
  for (std::string line; std::getline(clients, line);) {
    std::istringstream words(line);
    std::map<std::string, std::string> fields;
    for (std::string word; words >> word;) {
      const std::size_t equals = word.find('=');
      // Splits at the first '=', so a value may itself contain one.
      if (equals != std::string::npos) fields[word.substr(0, equals)] = word.substr(equals + 1);
    }
    if (!client_name.empty() && fields["name"] != client_name) continue;
    // Sums over the matching clients: two with sub=2 psub=0 and sub=1 psub=1 give 3 channels and 1
    // pattern.
    found.channels += std::stoll(fields["sub"]);
    found.patterns += std::stoll(fields["psub"]);
  }
  return found;
}

bool RedisServer::WaitForSubscriptionsOf(const std::string& client_name, Subscriptions at_least,
                                         std::chrono::milliseconds timeout) const {
  return PollUntil(
      [&] {
        const Subscriptions now = SubscriptionsOf(client_name);
        // Both minimums must hold: with at_least {2, 1}, three channels and no pattern are not
        // enough.
        return now.channels >= at_least.channels && now.patterns >= at_least.patterns;
      },
      timeout);
}

bool RedisServer::WaitForSubscriptionsOf(const std::string& client_name, long long in_all,
                                         std::chrono::milliseconds timeout) const {
  return PollUntil(
      [&] {
        const Subscriptions now = SubscriptionsOf(client_name);
        // Only the sum counts here: for in_all = 3, three channels alone or two channels and one
        // pattern both pass.
        return now.channels + now.patterns >= in_all;
      },
      timeout);
}

}  // namespace testsupport
