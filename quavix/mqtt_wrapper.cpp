#include "quavix/mqtt_wrapper.h"
#include "quavix/log_prefix.h"

#include <kestro/log.h>

#include <mosquitto.h>

#include <cerrno>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Initialises the library before the base class creates its client, and turns an empty
// identifier into none (libmosquitto refuses an empty one and makes up a random identifier for
// none).
const char* InitLibrary(const std::string& client_id) {
  mosqpp::lib_init();
  return client_id.empty() ? nullptr : client_id.c_str();
}

const char* OrNull(const std::string& text) { return text.empty() ? nullptr : text.c_str(); }

// Whether host:port takes a TCP connection within the timeout (the name look-up not counted).
bool TakesConnections(const std::string& host, int port, int timeout_ms) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* addresses = nullptr;
  if (getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &addresses) != 0) return false;
  bool takes = false;
  for (const addrinfo* a = addresses; a && !takes; a = a->ai_next) {
    const int fd = socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
    if (fd < 0) continue;
    if (connect(fd, a->ai_addr, a->ai_addrlen) == 0) {
      takes = true;
    } else if (errno == EINPROGRESS) {
      pollfd wait{fd, POLLOUT, 0};
      int error = 0;
      socklen_t length = sizeof error;
      takes = poll(&wait, 1, timeout_ms) == 1 &&
              getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0;
    }
    close(fd);
  }
  freeaddrinfo(addresses);
  return takes;
}

}  // namespace

MqttWrapper::MqttWrapper(const std::string& client_id)
    : mosquittopp(InitLibrary(client_id), true), client_id_(client_id) {}

MqttWrapper::~MqttWrapper() = default;

int MqttWrapper::Start() {
  if (!user.empty()) username_pw_set(user.c_str(), password.c_str());
  if (use_last_will && !last_will.topic.empty()) {
    KLOG(6, kMqttPrefix) << "Using last will message, topic: " << last_will.topic
                    << "; message: " << last_will.message << "; qos=" << last_will.qos
                    << "; retain=" << (last_will.retain ? 1 : 0);
    will_set(last_will.topic.c_str(), static_cast<int>(last_will.message.size()),
             last_will.message.data(), last_will.qos, last_will.retain);
  }
  // Port 0 stands for the standard MQTT port; the library itself would try to connect to port 0.
  const int broker_port = port != 0 ? port : (ca_file.empty() ? 1883 : 8883);
  if (!ca_file.empty()) {
    const int rc = SetUpTls();
    if (rc != MOSQ_ERR_SUCCESS) return rc;
    // libmosquitto 2.0 spins on the socket when the broker refuses an asynchronous TLS
    // connection, so one is tried only when the broker takes TCP connections; until then the
    // owner's RetryFirstConnection() comes back.
    if (!TakesConnections(host, broker_port, 1000)) {
      KLOG(6, kMqttPrefix) << "Broker " << host << ":" << broker_port << " takes no connection";
      return MOSQ_ERR_NO_CONN;
    }
  }
  return connect_async(host.c_str(), broker_port, keepalive);
}

int MqttWrapper::SetUpTls() {
  KLOG(6, kMqttPrefix) << "Using TLS, CA file: " << ca_file
                  << (cert_file.empty() ? std::string() : "; client certificate: " + cert_file);
  int rc = tls_set(ca_file.c_str(), nullptr, OrNull(cert_file), OrNull(key_file));
  if (rc == MOSQ_ERR_SUCCESS) rc = tls_opts_set(1 /* verify the peer */);
  if (rc == MOSQ_ERR_SUCCESS) rc = tls_insecure_set(false);  // verify the host name too
  if (rc != MOSQ_ERR_SUCCESS)
    KLOG(3, kMqttPrefix) << "TLS set-up failed (CA file " << ca_file << "): " << ErrStr(rc);
  return rc;
}

int MqttWrapper::Stop() { return disconnect(); }

void MqttWrapper::RetryFirstConnection() {
  loop_stop(true);
  // A connection accepted just before the stop is gone with the thread: start from scratch.
  connected = false;
  ever_connected_ = false;
  reinitialise(client_id_.empty() ? nullptr : client_id_.c_str(), true);
  Start();
  loop_start();
}

std::string MqttWrapper::ErrStr(int code) {
  static const char* const kNames[] = {
      "MOSQ_ERR_CONN_PENDING", "MOSQ_ERR_SUCCESS",  "MOSQ_ERR_NOMEM",        "MOSQ_ERR_PROTOCOL",
      "MOSQ_ERR_INVAL",        "MOSQ_ERR_NO_CONN",  "MOSQ_ERR_CONN_REFUSED", "MOSQ_ERR_NOT_FOUND",
      "MOSQ_ERR_CONN_LOST",    nullptr,             "MOSQ_ERR_PAYLOAD_SIZE", "MOSQ_ERR_NOT_SUPPORTED",
      "MOSQ_ERR_AUTH",         "MOSQ_ERR_ACL_DENIED", "MOSQ_ERR_UNKNOWN",    "MOSQ_ERR_ERRNO",
      "MOSQ_ERR_EAI",          "MOSQ_ERR_PROXY"};
  const int index = code + 1;  // the table starts at -1
  if (index >= 0 && index < static_cast<int>(sizeof kNames / sizeof kNames[0]) && kNames[index])
    return kNames[index];
  return "UNKNOWN: " + std::to_string(code);
}

// The flag changes before the line is written: once "Connect: MOSQ_ERR_SUCCESS" is out, the next
// value is published, so whoever waits for that line (a test, an operator) loses none.
void MqttWrapper::on_connect(int rc) {
  if (rc == 0) connected = ever_connected_ = true;
  KLOG(6, kMqttPrefix) << "Connect: " << ErrStr(rc);
}

void MqttWrapper::on_disconnect(int rc) {
  connected = false;
  KLOG(6, kMqttPrefix) << "Disconnect: " << ErrStr(rc);
}

void MqttWrapper::on_message(const struct mosquitto_message* message) {
  KLOG(6, kMqttPrefix) << "Message: " << message->topic << ": "
                  << (message->payload ? std::string(static_cast<const char*>(message->payload),
                                                     static_cast<size_t>(message->payloadlen))
                                       : std::string());
}

void MqttWrapper::on_subscribe(int, int, const int*) {}

void MqttWrapper::on_log(int, const char* text) { KLOG(7, kMqttPrefix) << text; }
