/*
 * Runs the mosquitto binary as a child process from a generated configuration, and records what a
 * broker delivers through libmosquitto. Constructing a MqttBroker picks the ports, makes
 * certificates if TLS is asked for and writes the configuration, in that order because the
 * configuration names both; the process itself begins with Start(). In MqttSubscriber the static
 * callbacks run on the library's network thread, change subscribed_ and messages_ under mutex_ and
 * then notify changed_, on which the Wait methods sleep.
 */
#include "testsupport/mqtt_broker.h"
#include "testsupport/process.h"

#include <mosquitto.h>

#include <arpa/inet.h>
#include <atomic>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <netinet/in.h>
#include <sstream>
#include <stdexcept>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace testsupport {
namespace {

using Clock = std::chrono::steady_clock;

// Starts argv with standard output and standard error appended to log_path (or /dev/null).
pid_t Spawn(const std::vector<std::string>& argv, const std::string& log_path) {
  // Built before fork(), because allocating memory in the child of a multithreaded process can
  // deadlock. The pointers lead into argv's own strings, and execvp needs the closing null.
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  const pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    // O_APPEND lets a restarted broker, or several openssl commands in a row, share one log
    // without erasing what is there.
    const int fd = open(log_path.empty() ? "/dev/null" : log_path.c_str(),
                        O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd >= 0) {
      dup2(fd, STDOUT_FILENO);
      dup2(fd, STDERR_FILENO);
    }
    const int null_in = open("/dev/null", O_RDONLY);
    if (null_in >= 0) dup2(null_in, STDIN_FILENO);
    execvp(args[0], args.data());
    // Reached only if execvp failed. _exit skips the exit handlers and the flushing of buffers
    // inherited from the test process; callers see status 127.
    _exit(127);
  }
  return pid;
}

// Waits for the command to end and throws unless it exited normally with status 0, so death by a
// signal counts as failure too. The message quotes argv[1], so argv needs at least two elements.
void RunChecked(const std::vector<std::string>& argv, const std::string& log_path) {
  const pid_t pid = Spawn(argv, log_path);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
    throw std::runtime_error("command failed: " + argv[0] + " " + argv[1] + " (see " + log_path + ")");
}

sockaddr_in LoopbackAddress(int port) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return addr;
}

// Probes with a complete TCP connection that is closed at once; the broker sees a client that
// comes and goes without sending anything.
bool Accepts(int port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  const sockaddr_in addr = LoopbackAddress(port);
  const bool ok = connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0;
  close(fd);
  return ok;
}

void LibInit() {
  // A function-local static is initialised once per process, even when several threads construct
  // subscribers at the same time.
  static const int once = mosquitto_lib_init();
  (void)once;
}

}  // namespace

int FreeLoopbackPort() {
  // Each test runs in a network namespace of its own, so a fixed range below 32768 (where the
  // kernel's ephemeral ports start) is the test's alone; the bind test skips a port in use anyway.
  static std::atomic<int> next{20000};
  // The atomic increment gives each caller a number of its own: the first call tries 20000 and, if
  // that is in use, 20001, up to 32767. The counter does not go back, so a released port is not
  // handed out again.
  for (int port = next++; port < 32768; port = next++) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) throw std::runtime_error("socket failed");
    const sockaddr_in addr = LoopbackAddress(port);
    // The bind only tests the port. Closing the socket frees it again for the broker to bind.
    const bool free = bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0;
    close(fd);
    if (free) return port;
  }
  throw std::runtime_error("cannot find a free port");
}

MqttBroker::MqttBroker() : MqttBroker(Options()) {}

MqttBroker::MqttBroker(const Options& options) : options_(options) {
  dir_ = MakeTempDir("mqtt-broker");
  port_ = options_.port ? options_.port : FreeLoopbackPort();
  if (options_.tls) {
    // A picked TLS port can meet a plain port that the caller fixed: with port 20000 given and a
    // fresh counter, the pick may be 20000 too, and the loop then draws a later one. Two equal
    // ports given by the caller are parted the same way.
    tls_port_ = options_.tls_port ? options_.tls_port : FreeLoopbackPort();
    while (tls_port_ == port_) tls_port_ = FreeLoopbackPort();
    MakeCertificates();
  }
  WriteConfig();
}

MqttBroker::~MqttBroker() {
  Stop();
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::error_code ignored;
  std::filesystem::remove_all(dir_, ignored);
}

// Makes the CA first, since signing the server's and the client's request needs its certificate
// and key.
void MqttBroker::MakeCertificates() {
  const std::string log = dir_ + "/openssl.log";
  // Shared by the CA and both requests: a new P-256 key, stored without a passphrase. Spawn gives
  // commands /dev/null as input, so a prompt could not be answered.
  const std::vector<std::string> ec_key = {"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                                           "-nodes"};
  ca_file_ = dir_ + "/ca.crt";
  std::vector<std::string> ca = {"openssl", "req", "-x509"};
  ca.insert(ca.end(), ec_key.begin(), ec_key.end());
  ca.insert(ca.end(), {"-keyout", dir_ + "/ca.key", "-out", ca_file_, "-days", std::to_string(options_.tls_days), "-subj",
                       "/CN=Test broker CA"});
  RunChecked(ca, log);

  // Makes a key and a request, then an extension file, then the certificate. The extensions are
  // supplied at signing, when the CA decides what the certificate holds. For "server" this leaves
  // server.key, server.csr, server.ext and server.crt in the folder.
  auto signed_pair = [&](const std::string& name, const std::string& cn, const std::string& ext) {
    std::vector<std::string> req = {"openssl", "req"};
    req.insert(req.end(), ec_key.begin(), ec_key.end());
    req.insert(req.end(), {"-keyout", dir_ + "/" + name + ".key", "-out", dir_ + "/" + name + ".csr",
                           "-subj", "/CN=" + cn});
    RunChecked(req, log);
    WriteFile(dir_ + "/" + name + ".ext", ext);
    RunChecked({"openssl", "x509", "-req", "-in", dir_ + "/" + name + ".csr", "-CA", ca_file_, "-CAkey",
                dir_ + "/ca.key", "-CAcreateserial", "-out", dir_ + "/" + name + ".crt", "-days", std::to_string(options_.tls_days),
                "-extfile", dir_ + "/" + name + ".ext"},
               log);
  };
  // A client that checks host names compares the host it dialled with subjectAltName, so
  // server_names has to cover it. The extendedKeyUsage values keep each certificate to its own
  // side of the connection.
  signed_pair("server", "localhost",
              "subjectAltName=" + options_.server_names + "\nextendedKeyUsage=serverAuth\n");
  signed_pair("client", "test-client", "extendedKeyUsage=clientAuth\n");
  client_cert_file_ = dir_ + "/client.crt";
  client_key_file_ = dir_ + "/client.key";
}

void MqttBroker::WriteConfig() {
  std::ostringstream conf;
  conf << "per_listener_settings false\n"
       << "persistence false\n"
       << "connection_messages true\n"
       << "log_dest stderr\n"
       << "log_type error\nlog_type warning\nlog_type notice\nlog_type information\n";
  // Inside the test's user namespace only root is mapped: do not switch to the broker's user.
  if (geteuid() == 0) conf << "user root\n";
  if (options_.max_keepalive != 0) conf << "max_keepalive " << options_.max_keepalive << "\n";
  if (options_.users.empty()) {
    conf << "allow_anonymous true\n";
  } else {
    const std::string passwd = dir_ + "/passwd";
    bool first = true;
    for (const auto& user : options_.users) {
      std::vector<std::string> cmd = {"mosquitto_passwd"};
      // The -c option creates the file and overwrites an existing one, so passing it again would
      // lose the users added before.
      if (first) cmd.push_back("-c");
      cmd.insert(cmd.end(), {"-b", passwd, user.first, user.second});
      RunChecked(cmd, dir_ + "/passwd.log");
      first = false;
    }
    conf << "allow_anonymous false\npassword_file " << passwd << "\n";
  }
  conf << "listener " << port_ << " " << kHost << "\n";
  // Mosquitto applies the certificate settings to the listener declared last, so they must follow
  // the TLS listener's line and stay behind the plain one.
  if (options_.tls) {
    conf << "listener " << tls_port_ << " " << kHost << "\n"
         << "cafile " << ca_file_ << "\n"
         << "certfile " << dir_ << "/server.crt\n"
         << "keyfile " << dir_ << "/server.key\n"
         << "require_certificate " << (options_.require_client_certificate ? "true" : "false") << "\n";
  }
  WriteFile(dir_ + "/mosquitto.conf", conf.str());
}

void MqttBroker::Start() {
  if (running()) return;
  pid_ = Spawn({"mosquitto", "-c", dir_ + "/mosquitto.conf"}, dir_ + "/mosquitto.log");
  const auto deadline = Clock::now() + std::chrono::seconds(10);
  while (Clock::now() < deadline) {
    int status = 0;
    // A broker that ends early stops the wait at once instead of using up the 10 s. It has been
    // reaped here, so pid_ is reset before the throw, and a later Stop() cannot signal a reused
    // pid.
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      throw std::runtime_error("mosquitto ended at start:\n" + Log());
    }
    if (Accepts(port_) && (!options_.tls || Accepts(tls_port_))) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // Stopping first leaves no child behind and lets the log below include the broker's last lines.
  Stop();
  throw std::runtime_error("mosquitto did not come up:\n" + Log());
}

void MqttBroker::Stop() {
  if (!running()) return;
  kill(pid_, SIGTERM);
  const auto deadline = Clock::now() + std::chrono::seconds(5);
  int status = 0;
  // waitpid returns 0 while the child still runs; another result ends the loop. After 5 s SIGKILL
  // follows, and the blocking wait then collects the child so that no zombie remains.
  while (waitpid(pid_, &status, WNOHANG) == 0) {
    if (Clock::now() > deadline) {
      kill(pid_, SIGKILL);
      waitpid(pid_, &status, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  pid_ = -1;
}

void MqttBroker::Restart() {
  Stop();
  Start();
}

// Covers all starts of this broker, since Spawn appends. Before the first start there is no file
// and the text is empty.
std::string MqttBroker::Log() const {
  std::ifstream file(dir_ + "/mosquitto.log");
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

MqttSubscriber::MqttSubscriber(const std::string& host, int port, const std::string& topic)
    : MqttSubscriber([&] {
        // Fills an Options in place so that the fields not named here keep their defaults, such as
        // QoS 2.
        Options o;
        o.host = host;
        o.port = port;
        o.topic = topic;
        return o;
      }()) {}

MqttSubscriber::MqttSubscriber(const Options& options) : options_(options) {
  LibInit();
  // With a null id the library generates one, which requires the clean session asked for by true.
  // The last argument comes back to the callbacks as self.
  mosq_ = mosquitto_new(nullptr, true, this);
  if (!mosq_) throw std::runtime_error("mosquitto_new failed");
  mosquitto_connect_callback_set(mosq_, &MqttSubscriber::OnConnect);
  mosquitto_subscribe_callback_set(mosq_, &MqttSubscriber::OnSubscribe);
  mosquitto_message_callback_set(mosq_, &MqttSubscriber::OnMessage);
  // Retries at a steady one second instead of backing off, so a returning broker is found soon.
  mosquitto_reconnect_delay_set(mosq_, 1, 1, false);
  if (!options_.user.empty())
    mosquitto_username_pw_set(mosq_, options_.user.c_str(), options_.password.c_str());
  if (!options_.ca_file.empty() &&
      mosquitto_tls_set(mosq_, options_.ca_file.c_str(), nullptr, nullptr, nullptr, nullptr) != MOSQ_ERR_SUCCESS)
    throw std::runtime_error("mosquitto_tls_set failed");
  // An asynchronous connection: a broker that is not up yet is reached once it is.
  mosquitto_connect_async(mosq_, options_.host.c_str(), options_.port, 30);
  if (mosquitto_loop_start(mosq_) != MOSQ_ERR_SUCCESS) throw std::runtime_error("mosquitto_loop_start failed");
}

// The order matters: the network thread must have ended before the handle is destroyed, and before
// the members its callbacks use go away.
MqttSubscriber::~MqttSubscriber() {
  mosquitto_disconnect(mosq_);
  mosquitto_loop_stop(mosq_, true);
  mosquitto_destroy(mosq_);
}

// Runs after each reconnection too. The session is clean, so the broker forgets the subscription
// with the connection and it has to be made again.
void MqttSubscriber::OnConnect(struct mosquitto* mosq, void* self, int rc) {
  auto* s = static_cast<MqttSubscriber*>(self);
  if (rc == 0) mosquitto_subscribe(mosq, nullptr, s->options_.topic.c_str(), s->options_.qos);
}

void MqttSubscriber::OnSubscribe(struct mosquitto*, void* self, int, int, const int*) {
  auto* s = static_cast<MqttSubscriber*>(self);
  std::lock_guard<std::mutex> lock(s->mutex_);
  s->subscribed_ = true;
  s->changed_.notify_all();
}

void MqttSubscriber::OnMessage(struct mosquitto*, void* self, const struct mosquitto_message* message) {
  auto* s = static_cast<MqttSubscriber*>(self);
  // The library frees the message after the callback, so topic and payload are copied. The payload
  // goes by length, since it may contain zero bytes.
  MqttMessage m;
  m.topic = message->topic;
  m.payload.assign(static_cast<const char*>(message->payload), static_cast<size_t>(message->payloadlen));
  m.retain = message->retain;
  m.qos = message->qos;
  std::lock_guard<std::mutex> lock(s->mutex_);
  s->messages_.push_back(std::move(m));
  s->changed_.notify_all();
}

bool MqttSubscriber::WaitSubscribed(std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lock(mutex_);
  // The condition is tested before sleeping, so a subscription acknowledged earlier returns at
  // once.
  return changed_.wait_for(lock, timeout, [&] { return subscribed_; });
}

bool MqttSubscriber::WaitForCount(size_t count, std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] { return messages_.size() >= count; });
}

bool MqttSubscriber::WaitForCountOn(const std::string& topic, size_t count, std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] {
    size_t on = 0;
    // Each comparison adds 0 or 1: records on a, b and a give 2 for topic a.
    for (const MqttMessage& m : messages_) on += m.topic == topic;
    return on >= count;
  });
}

// The predicate runs with mutex_ held, so it must not call this subscriber's own methods, which
// would lock it again. It may see the same message several times, as each wake-up scans from the
// start.
bool MqttSubscriber::WaitFor(const std::function<bool(const MqttMessage&)>& predicate,
                             std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] {
    for (const MqttMessage& m : messages_)
      if (predicate(m)) return true;
    return false;
  });
}

// Compares the topic as plain text, so a wildcard filter matches nothing but itself. On a timeout
// *message is left untouched.
bool MqttSubscriber::WaitForTopic(const std::string& topic, MqttMessage* message,
                                  std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] {
    for (const MqttMessage& m : messages_) {
      if (m.topic != topic) continue;
      if (message) *message = m;
      return true;
    }
    return false;
  });
}

std::vector<MqttMessage> MqttSubscriber::Messages() {
  std::lock_guard<std::mutex> lock(mutex_);
  return messages_;
}

std::vector<MqttMessage> MqttSubscriber::MessagesOn(const std::string& topic) {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<MqttMessage> on;
  for (const MqttMessage& m : messages_)
    if (m.topic == topic) on.push_back(m);
  return on;
}

size_t MqttSubscriber::Count() {
  std::lock_guard<std::mutex> lock(mutex_);
  return messages_.size();
}

// Messages still on their way are recorded after this, so a test that needs a clean start should
// first wait for those it expects.
void MqttSubscriber::Clear() {
  std::lock_guard<std::mutex> lock(mutex_);
  messages_.clear();
}

}  // namespace testsupport
