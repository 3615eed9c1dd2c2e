// The bridge's connection to the MQTT broker, on libmosquitto's C++ class interface.
//
// The owner (the Bridge) fills the public settings, calls Start() (credentials, last will, TLS,
// asynchronous connect) and loop_start(); libmosquitto's network thread then connects, reconnects
// by itself after a loss, and runs the callbacks, which log what the library reports (under
// kMqttPrefix) and keep `connected` up to date. The owner publishes through the base class's publish()
// while `connected` is true and ends the network thread with loop_stop(true).
//
// Threads: settings are written before Start() and only read afterwards; `connected` and
// ever_connected() are written by the network thread and read by the owner's thread, which alone
// calls Start(), RetryFirstConnection() and publish().
#pragma once

#include <mosquittopp.h>

#include <atomic>
#include <string>

struct LastWill {
  std::string topic;
  std::string message;
  int qos = 0;
  bool retain = false;
};

class MqttWrapper : public mosqpp::mosquittopp {
 public:
  // The client identifier; an empty one lets the library choose a random identifier.
  explicit MqttWrapper(const std::string& client_id);
  ~MqttWrapper() override;

  // Registers the credentials (only with a non-empty user), the last will (only when
  // use_last_will and a non-empty topic) and TLS (only with a CA file), then connects
  // asynchronously. Returns the libmosquitto result; a TLS set-up that fails is logged and
  // returned without connecting, so the bridge never falls back to a plain connection.
  int Start();
  int Stop();

  // libmosquitto (2.0) reconnects by itself only after a connection was once accepted: when the
  // first attempt fails, its network thread waits for good (or, over TLS, spins on the dead
  // socket). Until the first accepted connection the owner calls RetryFirstConnection() now and
  // then on its own thread: it ends the network thread, starts the client afresh (Start()) and
  // starts the thread again.
  bool ever_connected() const { return ever_connected_; }
  void RetryFirstConnection();

  // The name of a libmosquitto result code ("MOSQ_ERR_NO_CONN"), or "UNKNOWN: <code>".
  static std::string ErrStr(int code);

  std::string host;
  int port = 0;  // 0: the standard port, 1883 (8883 with TLS)
  int keepalive = 120;
  std::string user;
  std::string password;
  std::atomic<bool> connected{false};
  LastWill last_will;
  bool use_last_will = false;
  // TLS: a CA file turns it on and the broker's certificate and host name are then verified;
  // a client certificate and its key are optional.
  std::string ca_file;
  std::string cert_file;
  std::string key_file;

  void on_connect(int rc) override;
  void on_disconnect(int rc) override;
  void on_message(const struct mosquitto_message* message) override;
  void on_subscribe(int mid, int qos_count, const int* granted_qos) override;
  void on_log(int level, const char* text) override;

 private:
  int SetUpTls();

  const std::string client_id_;
  std::atomic<bool> ever_connected_{false};
};
