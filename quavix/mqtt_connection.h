// Keeps an MqttWrapper connected to its broker from the daemon's event loop, with no thread of
// the library's: the client's socket waits on an Asio descriptor, LoopRead() runs when it is
// readable, LoopWrite() when it is writable and the client has something to write, LoopMisc()
// (keep-alive) once a second, and after a failed attempt or a lost connection the next attempt
// comes after the ReconnectBackoff's wait. A publish is written on the spot.
//
// It logs the connection's life with the prefix "BRIDGE": "Connected to host:port" (level 5), a
// refusal with the broker's reason (level 3), a failed attempt or a lost connection (level 4)
// and, until the broker first accepts a connection, "No connection to the MQTT broker yet,
// connecting again" (level 4) before each new attempt.
//
// Owned by the Bridge beside its MqttWrapper, which must outlive it; used on the event-loop
// thread only. Stop() ends the connection without a clean disconnect, so the broker publishes the
// last will, as when the process is killed.
#pragma once

#include "quavix/mqtt_wrapper.h"
#include "quavix/reconnect_backoff.h"

#include <boost/asio/io_service.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/steady_timer.hpp>

#include <functional>
#include <memory>
#include <string>

class MqttConnection {
 public:
  MqttConnection(boost::asio::io_service& io, MqttWrapper& client);
  ~MqttConnection();
  MqttConnection(const MqttConnection&) = delete;
  MqttConnection& operator=(const MqttConnection&) = delete;

  // Makes the first attempt. accepted runs on the event-loop thread each time the broker accepts
  // a connection, outside the library's callbacks (it may publish).
  void Start(std::function<void()> accepted = nullptr);
  void Stop();

  bool connected() const { return client_.connected; }
  bool ever_connected() const { return ever_connected_; }
  // Connections the broker accepted since start.
  unsigned long long connections() const { return connections_; }

  // Sends when connected (false otherwise); what the socket does not take at once goes out when
  // it becomes writable.
  bool Publish(const std::string& topic, const char* payload, size_t size, int qos, bool retain);

 private:
  void Attempt();
  // After every library call: takes up a new or accepted connection, notices an ended one, and
  // waits for what the client needs next.
  void Follow(int rc);
  void Ended(int rc);
  void WaitRead();
  void WaitWrite();
  void Wait(boost::asio::posix::descriptor_base::wait_type type, bool MqttConnection::*waiting,
            void (MqttConnection::*ready)());
  void OnReadable();
  void OnWritable();
  void ArmMisc();
  void ArmRetry();
  std::string Url() const { return "mqtt://" + client_.Address(); }

  MqttWrapper& client_;
  boost::asio::posix::stream_descriptor socket_;
  boost::asio::steady_timer misc_timer_;
  boost::asio::steady_timer retry_timer_;
  ReconnectBackoff backoff_;
  std::function<void()> accepted_;
  // Cleared by Stop(): a handler that was already due when the waits were cancelled does nothing.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  int fd_ = -1;  // the socket the descriptor watches
  unsigned socket_generation_ = 0;  // a wait of an earlier socket finds another number
  bool read_waiting_ = false;
  bool write_waiting_ = false;
  bool announced_ = false;  // the current connection was accepted and said so
  // Before the connection is accepted: a write step ran and the peer has not spoken since. The
  // handshake then waits for the peer, however writable the socket (libmosquitto 2.0.21 wants to
  // write its queued CONNECT throughout a TLS handshake, which would spin on a silent peer).
  bool awaiting_peer_ = false;
  bool ever_connected_ = false;
  unsigned long long connections_ = 0;
};
