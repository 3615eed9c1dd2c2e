// Keeps an MqttWrapper connected to its broker from the daemon's event loop, with no thread of
// the library's: the client's socket waits on an Asio descriptor, LoopRead() runs when it is
// readable, LoopWrite() when it is writable and the client has something to write, LoopMisc()
// (the library's keep-alive, on its own clock) once a second, and after a failed attempt or a lost
// connection the next attempt comes when the ConnectionState says, the retry timer fed with the
// steady clock. A publish is written on the spot.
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
#include "quavix/connection_state.h"

#include <boost/asio/io_service.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/steady_timer.hpp>

#include <functional>
#include <memory>
#include <string>

class MqttConnection {
 public:
  // random: where each wait between attempts falls in its jitter band.
  MqttConnection(boost::asio::io_service& io, MqttWrapper& client,
                 kestro::ReconnectBackoff::Random random = kestro::ReconnectBackoff::SystemRandom());
  ~MqttConnection();
  MqttConnection(const MqttConnection&) = delete;
  MqttConnection& operator=(const MqttConnection&) = delete;

  // Makes the first attempt. accepted runs on the event-loop thread each time the broker accepts
  // a connection, outside the library's callbacks (it may publish).
  void Start(std::function<void()> accepted = nullptr);
  // Before Start(): the longest wait between two attempts (30 s unless set).
  void SetLongestWait(std::chrono::seconds longest_wait);
  void Stop();

  bool connected() const { return client_.connected; }
  bool ever_connected() const { return state_.ever_connected(); }
  // Connections the broker accepted since start.
  unsigned long long connections() const { return state_.connections(); }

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
  void ArmRetry(ConnectionState::Clock::time_point at);
  std::string Url() const { return "mqtt://" + client_.Address(); }

  MqttWrapper& client_;
  boost::asio::posix::stream_descriptor socket_;
  boost::asio::steady_timer misc_timer_;
  boost::asio::steady_timer retry_timer_;
  kestro::ReconnectBackoff::Random random_;
  ConnectionState state_;
  std::function<void()> accepted_;
  // Cleared by Stop(): a handler that was already due when the waits were cancelled does nothing.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  int fd_ = -1;  // the socket the descriptor watches
  unsigned socket_generation_ = 0;  // a wait of an earlier socket finds another number
  bool read_waiting_ = false;
  bool write_waiting_ = false;
  // Before the connection is accepted: a write step ran and the peer has not spoken since. The
  // handshake then waits for the peer, however writable the socket (libmosquitto 2.0.21 wants to
  // write its queued CONNECT throughout a TLS handshake, which would spin on a silent peer).
  bool awaiting_peer_ = false;
};
