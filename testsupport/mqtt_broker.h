// A real mosquitto broker for one test, the benchmarks or the demo, listening on 127.0.0.1 only,
// and a subscriber that records what the broker delivers.
//
// MqttBroker runs the `mosquitto` binary with a generated configuration in a private temporary
// folder: a plain listener on a chosen port (0: a free one), optionally a password file (made with
// mosquitto_passwd, anonymous clients then refused) and optionally a TLS listener whose CA and
// server certificate (by default for 127.0.0.1 and localhost) are generated for the broker with the openssl
// command; a client certificate signed by the same CA is generated too. Start() waits until the
// listeners accept connections; Stop() ends the broker and waits for it; Restart() does both on
// the same ports. Nothing is persisted, so retained messages do not survive a restart.
//
// MqttSubscriber connects with libmosquitto, subscribes to a topic filter and records every
// message (topic, payload, retain flag, QoS) in arrival order, so a test can wait for messages
// with a bounded wait. It reconnects by itself when the broker comes back.
//
// Thread safety: one thread drives a broker object. A subscriber's records are filled on
// libmosquitto's network thread under the object's lock; its methods may be used from any thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <sys/types.h>
#include <vector>

struct mosquitto;
struct mosquitto_message;

namespace testsupport {

class MqttBroker {
 public:
  struct Options {
    int port = 0;                                 // plain listener; 0 picks a free port
    std::map<std::string, std::string> users;     // user -> password; empty: anonymous allowed
    bool tls = false;                             // add a TLS listener
    int tls_port = 0;                             // 0 picks a free port
    bool require_client_certificate = false;      // TLS listener asks for a client certificate
    std::string server_names = "IP:127.0.0.1,DNS:localhost";  // subjectAltName of the server
    int tls_days = 2;                             // the certificates are valid from now for so long
    int max_keepalive = 0;  // non-zero: the longest keep-alive the broker lets a client ask
  };

  MqttBroker();
  explicit MqttBroker(const Options& options);
  ~MqttBroker();  // stops the broker and removes its folder
  MqttBroker(const MqttBroker&) = delete;
  MqttBroker& operator=(const MqttBroker&) = delete;

  void Start();  // throws std::runtime_error when it does not come up within 10 s
  void Stop();
  void Restart();
  bool running() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }

  static constexpr const char* kHost = "127.0.0.1";
  int port() const { return port_; }
  int tls_port() const { return tls_port_; }
  // With tls: the CA that signed the server and the client certificate, and the client's pair.
  const std::string& ca_file() const { return ca_file_; }
  const std::string& client_cert_file() const { return client_cert_file_; }
  const std::string& client_key_file() const { return client_key_file_; }
  // The broker's own log (connections, refusals), for diagnosing a failing test.
  std::string Log() const;

 private:
  void WriteConfig();
  void MakeCertificates();

  Options options_;
  std::string dir_;
  int port_ = 0;
  int tls_port_ = 0;
  std::string ca_file_, client_cert_file_, client_key_file_;
  pid_t pid_ = -1;
};

// A free TCP port on 127.0.0.1 at the time of the call, a new one at each call of the process and
// below the kernel's ephemeral range: no outgoing connection (a client reconnecting while its
// broker restarts) can take it, and no two brokers of one test share a port.
int FreeLoopbackPort();

struct MqttMessage {
  std::string topic;
  std::string payload;
  bool retain = false;
  int qos = 0;
};

class MqttSubscriber {
 public:
  struct Options {
    std::string host = MqttBroker::kHost;
    int port = 1883;
    std::string topic = "#";
    int qos = 2;  // the subscription's maximum; a message arrives with the lower of it and its own
    std::string user, password;  // empty user: anonymous
    std::string ca_file;         // non-empty: TLS
  };

  explicit MqttSubscriber(const Options& options);
  // Anonymous, plain, every topic.
  MqttSubscriber(const std::string& host, int port, const std::string& topic = "#");
  ~MqttSubscriber();
  MqttSubscriber(const MqttSubscriber&) = delete;
  MqttSubscriber& operator=(const MqttSubscriber&) = delete;

  // Waits until the broker has granted the subscription; false after the timeout.
  bool WaitSubscribed(std::chrono::milliseconds timeout = std::chrono::seconds(10));

  // Waits until at least `count` messages have been recorded (since construction or Clear).
  bool WaitForCount(size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // The same, counting only the messages on the topic.
  bool WaitForCountOn(const std::string& topic, size_t count,
                      std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // Waits until a recorded message satisfies the predicate.
  bool WaitFor(const std::function<bool(const MqttMessage&)>& predicate,
               std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // Waits for a message on the topic; fills *message with the first one recorded.
  bool WaitForTopic(const std::string& topic, MqttMessage* message = nullptr,
                    std::chrono::milliseconds timeout = std::chrono::seconds(10));

  std::vector<MqttMessage> Messages();
  std::vector<MqttMessage> MessagesOn(const std::string& topic);
  size_t Count();
  void Clear();

 private:
  static void OnConnect(struct mosquitto*, void* self, int rc);
  static void OnSubscribe(struct mosquitto*, void* self, int mid, int count, const int* granted);
  static void OnMessage(struct mosquitto*, void* self, const struct mosquitto_message* message);

  Options options_;
  struct mosquitto* mosq_ = nullptr;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool subscribed_ = false;
  std::vector<MqttMessage> messages_;
};

}  // namespace testsupport
