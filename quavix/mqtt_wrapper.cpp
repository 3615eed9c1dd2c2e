/*
 * Runs one libmosquitto client for a caller that owns the event loop: no thread is started here,
 * so the caller must watch Socket() and drive the loop steps. Settings are read from the object's
 * fields when Start() runs and reach the library before the connect call. The outcome comes back
 * through C callbacks, which forward to the on_ methods of the object; these update the connection
 * state and write log lines. Later attempts go through Reconnect(), which falls back to the full
 * Start() while the library holds no usable connection parameters.
 */
#include "quavix/mqtt_wrapper.h"
#include "quavix/log_prefix.h"

#include <kestro/log.h>
#include <kestro/log_text.h>

#include <mosquitto.h>

#include <sys/socket.h>
#include <csignal>

#include <string_view>

namespace {

const char* OrNull(const std::string& text) { return text.empty() ? nullptr : text.c_str(); }

// The pointer is the one NewClient() gave to mosquitto_new(), so the wrapper must stay at the same
// address for as long as the client exists.
MqttWrapper& Self(void* userdata) { return *static_cast<MqttWrapper*>(userdata); }

struct mosquitto* NewClient(const std::string& client_id, MqttWrapper* self) {
  mosquitto_lib_init();
  // Over TLS libmosquitto 2.0.21 writes with SSL_write, without MSG_NOSIGNAL: a broker that went
  // away must give EPIPE, not end the process.
  struct sigaction current {};
  // The signal disposition belongs to the whole process, so it is replaced only while it is still
  // the default; a handler the program installed itself stays.
  if (::sigaction(SIGPIPE, nullptr, &current) == 0 && current.sa_handler == SIG_DFL) ::signal(SIGPIPE, SIG_IGN);
  // libmosquitto refuses an empty identifier and makes up a random one for none.
  struct mosquitto* mosq = mosquitto_new(OrNull(client_id), true, self);
  if (mosq == nullptr) throw std::bad_alloc();
  mosquitto_connect_callback_set(mosq, [](struct mosquitto*, void* p, int rc) { Self(p).on_connect(rc); });
  mosquitto_disconnect_callback_set(mosq, [](struct mosquitto*, void* p, int rc) { Self(p).on_disconnect(rc); });
  mosquitto_message_callback_set(
      mosq, [](struct mosquitto*, void* p, const struct mosquitto_message* m) { Self(p).on_message(m); });
  mosquitto_subscribe_callback_set(mosq, [](struct mosquitto*, void* p, int mid, int count, const int* granted) {
    Self(p).on_subscribe(mid, count, granted);
  });
  // Decided once, at construction: a client created while level 7 is off never gets the library's
  // log lines, even if the level is raised later.
  if (kestro::log::LevelValid(7))
    mosquitto_log_callback_set(mosq, [](struct mosquitto*, void* p, int level, const char* text) {
      Self(p).on_log(level, text);
    });
  return mosq;
}

}  // namespace

MqttWrapper::MqttWrapper(const std::string& client_id) : mosq_(NewClient(client_id, this)) {}

MqttWrapper::~MqttWrapper() { mosquitto_destroy(mosq_); }

// Credentials and will travel in the CONNECT packet and TLS shapes the handshake, so all three are
// set before connecting. A password without a user is not passed on. MOSQ_ERR_SUCCESS means only
// that the attempt has begun; the broker's answer arrives in on_connect().
int MqttWrapper::Start() {
  if (!user.empty()) mosquitto_username_pw_set(mosq_, user.c_str(), password.c_str());
  if (use_last_will && !last_will.topic.empty()) {
    KLOG(6, kMqttPrefix) << "Using last will message, topic: " << last_will.topic
                    << "; message: " << last_will.message << "; qos=" << last_will.qos
                    << "; retain=" << (last_will.retain ? 1 : 0);
    mosquitto_will_set(mosq_, last_will.topic.c_str(), static_cast<int>(last_will.message.size()),
                       last_will.message.data(), last_will.qos, last_will.retain);
  }
  if (!ca_file.empty()) {
    // A failed TLS set-up ends the attempt here, so a configured CA file never leads to a plain
    // connection.
    const int rc = SetUpTls();
    if (rc != MOSQ_ERR_SUCCESS) return rc;
  }
  const int rc = mosquitto_connect_async(mosq_, host.c_str(), BrokerPort(), keepalive);
  // With any other result the library has kept host, port and keep-alive, even if the peer
  // refused, and Reconnect() can reuse them. After these two it must go through Start() again.
  connect_set_up_ = rc != MOSQ_ERR_INVAL && rc != MOSQ_ERR_NOMEM;
  return rc;
}

int MqttWrapper::SetUpTls() {
  KLOG(6, kMqttPrefix) << "Using TLS, CA file: " << ca_file
                  << (cert_file.empty() ? std::string() : "; client certificate: " + cert_file);
  int rc = mosquitto_tls_set(mosq_, ca_file.c_str(), nullptr, OrNull(cert_file), OrNull(key_file), nullptr);
  if (rc == MOSQ_ERR_SUCCESS) rc = mosquitto_tls_opts_set(mosq_, 1 /* verify the peer */, nullptr, nullptr);
  if (rc == MOSQ_ERR_SUCCESS) rc = mosquitto_tls_insecure_set(mosq_, false);  // verify the host name too
  if (rc != MOSQ_ERR_SUCCESS)
    KLOG(3, kMqttPrefix) << "TLS set-up failed (CA file " << ca_file << "): " << ErrStr(rc);
  return rc;
}

// Sends a DISCONNECT, after which the broker discards the last will; Drop() sends none.
int MqttWrapper::Stop() { return mosquitto_disconnect(mosq_); }

int MqttWrapper::Reconnect() { return connect_set_up_ ? mosquitto_reconnect_async(mosq_) : Start(); }

void MqttWrapper::Drop() {
  const int fd = mosquitto_socket(mosq_);
  // Shut down but not closed: the descriptor still belongs to the library, which closes it itself.
  // The flag is cleared by hand, without waiting for on_disconnect().
  if (fd >= 0) shutdown(fd, SHUT_RDWR);
  connected = false;
}

int MqttWrapper::Publish(const std::string& topic, const char* payload, size_t size, int qos, bool retain) {
  return mosquitto_publish(mosq_, nullptr, topic.c_str(), static_cast<int>(size), payload, qos, retain);
}

int MqttWrapper::Socket() const { return mosquitto_socket(mosq_); }
bool MqttWrapper::WantWrite() const { return mosquitto_want_write(mosq_); }
int MqttWrapper::LoopRead() { return mosquitto_loop_read(mosq_, 1); }
int MqttWrapper::LoopWrite() { return mosquitto_loop_write(mosq_, 1); }
int MqttWrapper::LoopMisc() { return mosquitto_loop_misc(mosq_); }

// An explicit port wins. Port 0 becomes 1883 without a CA file and 8883 with one.
int MqttWrapper::BrokerPort() const { return port != 0 ? port : (ca_file.empty() ? 1883 : 8883); }

std::string MqttWrapper::Address() const { return host + ":" + std::to_string(BrokerPort()); }

std::string MqttWrapper::ErrStr(int code) {
  static const char* const kNames[] = {
      "MOSQ_ERR_CONN_PENDING", "MOSQ_ERR_SUCCESS",  "MOSQ_ERR_NOMEM",        "MOSQ_ERR_PROTOCOL",
      "MOSQ_ERR_INVAL",        "MOSQ_ERR_NO_CONN",  "MOSQ_ERR_CONN_REFUSED", "MOSQ_ERR_NOT_FOUND",
      "MOSQ_ERR_CONN_LOST",    nullptr,             "MOSQ_ERR_PAYLOAD_SIZE", "MOSQ_ERR_NOT_SUPPORTED",
      "MOSQ_ERR_AUTH",         "MOSQ_ERR_ACL_DENIED", "MOSQ_ERR_UNKNOWN",    "MOSQ_ERR_ERRNO",
      "MOSQ_ERR_EAI",          "MOSQ_ERR_PROXY"};
  const int index = code + 1;  // the table starts at -1
  // Code 7 gives index 8, MOSQ_ERR_CONN_LOST; code 8 meets the null gap and code 17 lies past the
  // end, so both come out as "UNKNOWN: " and the number.
  if (index >= 0 && index < static_cast<int>(sizeof kNames / sizeof kNames[0]) && kNames[index])
    return kNames[index];
  return "UNKNOWN: " + std::to_string(code);
}

std::string MqttWrapper::RefusalReason(int connack_code) {
  // The MQTT 3.1.1 return codes of CONNACK.
  static const char* const kReasons[] = {"accepted", "unacceptable protocol version", "identifier rejected",
                                         "server unavailable", "bad user name or password", "not authorised"};
  if (connack_code >= 0 && connack_code < static_cast<int>(sizeof kReasons / sizeof kReasons[0]))
    return kReasons[connack_code];
  return "reason code " + std::to_string(connack_code);
}

// libmosquitto calls the callbacks from C: nothing may be thrown through it, and a line that
// cannot be built (out of memory) is left out.
template <typename Write>
static void LogFromCallback(Write write) noexcept {
  try {
    write();
  } catch (...) {
  }
}

// The flag changes before the line is written: once "Connect: MOSQ_ERR_SUCCESS" is out, the next
// value is published, so whoever waits for that line (a test, an operator) loses none.
void MqttWrapper::on_connect(int rc) {
  connected = rc == 0;
  // Holds the broker's CONNACK code, the kind RefusalReason() puts into words; 0 after an accepted
  // connection.
  refusal = rc;
  LogFromCallback([&] { KLOG(6, kMqttPrefix) << "Connect: " << ErrStr(rc); });
}

void MqttWrapper::on_disconnect(int rc) {
  connected = false;
  LogFromCallback([&] { KLOG(6, kMqttPrefix) << "Disconnect: " << ErrStr(rc); });
}

void MqttWrapper::on_message(const struct mosquitto_message* message) {
  LogFromCallback([&] {
    // The payload is raw bytes without a terminating NUL, hence the explicit length; an empty
    // message may carry a null pointer.
    const std::string_view payload =
        message->payload ? std::string_view(static_cast<const char*>(message->payload),
                                            static_cast<size_t>(message->payloadlen))
                         : std::string_view();
    KLOG(6, kMqttPrefix) << "Message: " << kestro::log::PeerText(message->topic ? message->topic : "")
                         << ": " << kestro::log::PeerText(payload);
  });
}

void MqttWrapper::on_subscribe(int, int, const int*) {}

void MqttWrapper::on_log(int, const char* text) {
  LogFromCallback([&] { KLOG(7, kMqttPrefix) << text; });
}
