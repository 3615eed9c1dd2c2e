// The bridge's client of the MQTT broker, on libmosquitto: the settings, credentials, last will
// and TLS, the library calls that move the connection on, and the library's callbacks, which log
// what it reports (prefix "MQTT") and keep `connected` up to date.
//
// No thread of its own: the owner's MqttConnection calls Start(), the Loop*() steps and
// Reconnect() on the event-loop thread, so every callback and `connected` live on that thread.
// The library's own log lines are asked for only when level 7 is taken, since it formats each
// one (one per publish) before handing it over.
#pragma once

#include <string>

struct mosquitto;
struct mosquitto_message;

struct LastWill {
  std::string topic;
  std::string message;
  int qos = 0;
  bool retain = false;
};

class MqttWrapper {
 public:
  // The client identifier; an empty one lets the library choose a random identifier.
  explicit MqttWrapper(const std::string& client_id);
  virtual ~MqttWrapper();
  MqttWrapper(const MqttWrapper&) = delete;
  MqttWrapper& operator=(const MqttWrapper&) = delete;

  // Registers the credentials (only with a non-empty user), the last will (only when
  // use_last_will and a non-empty topic) and TLS (only with a CA file), then opens the connection
  // without waiting for it. Returns the libmosquitto result; a TLS set-up that fails is logged and
  // returned without connecting, so the client never falls back to a plain connection.
  int Start();
  // A clean disconnect (the broker then drops the last will). The bridge does not use it.
  int Stop();
  // A new connection after the last one ended; Start() again while none was ever opened.
  int Reconnect();
  // Ends the connection without a clean disconnect, as a crash would: the broker publishes the
  // last will. The library still owns the socket and closes it at the next Reconnect().
  void Drop();

  int Publish(const std::string& topic, const char* payload, size_t size, int qos, bool retain);

  // The socket (-1 when none) and the steps that move the connection on.
  int Socket() const;
  bool WantWrite() const;
  int LoopRead();
  int LoopWrite();
  int LoopMisc();

  // The name of a libmosquitto result code ("MOSQ_ERR_NO_CONN"), or "UNKNOWN: <code>".
  static std::string ErrStr(int code);
  // The broker's reason for refusing a connection, in words ("not authorised").
  static std::string RefusalReason(int connack_code);
  // "host:port" as connected to (port 0 resolved to the standard port).
  std::string Address() const;
  int BrokerPort() const;

  std::string host;
  int port = 0;  // 0: the standard port, 1883 (8883 with TLS)
  int keepalive = 120;
  std::string user;
  std::string password;
  bool connected = false;  // from an accepted connection until it ends
  int refusal = 0;         // the broker's code of the last refused connection; 0 after an accepted one
  LastWill last_will;
  bool use_last_will = false;
  // TLS: a CA file turns it on and the broker's certificate and host name are then verified;
  // a client certificate and its key are optional.
  std::string ca_file;
  std::string cert_file;
  std::string key_file;

  virtual void on_connect(int rc);
  virtual void on_disconnect(int rc);
  virtual void on_message(const struct mosquitto_message* message);
  virtual void on_subscribe(int mid, int qos_count, const int* granted_qos);
  virtual void on_log(int level, const char* text);

 private:
  int SetUpTls();

  struct mosquitto* mosq_;
  bool connect_set_up_ = false;  // connect_async has taken the host and port
};
