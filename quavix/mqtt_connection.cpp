/*
 * Drives the libmosquitto client from an Asio event loop. Attempt, the socket handlers and the
 * one-second timer each call into the client and pass the result to Follow, which either arms the
 * next waits or hands over to Ended. Ended reports the end and arms the retry timer, which leads
 * back to Attempt. ConnectionState decides what is reported and how long to wait. Handlers may
 * still be queued when their socket or the object is gone, so they first check the alive flag and,
 * for socket work, the generation.
 */
#include "quavix/mqtt_connection.h"
#include "quavix/log_prefix.h"

#include <kestro/log.h>

#include <mosquitto.h>

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace {

constexpr std::chrono::seconds kMiscPeriod{1};

// Whether the peer refused or reset the TCP connection (errno then says how): the library's TLS
// handshake step would report success on such a socket again and again, so it is looked at before.
bool HungUp(int fd) {
  // The zero timeout keeps the loop from blocking. POLLERR and POLLHUP are reported by poll
  // without being asked for.
  pollfd state{fd, POLLIN, 0};
  if (poll(&state, 1, 0) != 1 || (state.revents & (POLLERR | POLLHUP)) == 0) return false;
  int error = 0;
  socklen_t length = sizeof error;
  // Reading SO_ERROR also clears it, so the value is put in errno at once, where Ended picks it up
  // for MOSQ_ERR_ERRNO. A hang-up with no stored error counts as a reset.
  errno = getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error != 0 ? error : ECONNRESET;
  return true;
}

// Takes the saved errno as an argument, since calls made before the log line may have changed the
// global one.
const char* Cause(int rc, int error) {
  if (rc == MOSQ_ERR_ERRNO) return std::strerror(error);
  if (rc == MOSQ_ERR_KEEPALIVE) return "no answer within the keep-alive interval";
  return mosquitto_strerror(rc);
}

}  // namespace

// random_ is kept for SetLongestWait, which builds a new back-off from it. As state_ is
// initialised from random_, random_ must be declared before it in the class.
MqttConnection::MqttConnection(boost::asio::io_service& io, MqttWrapper& client,
                               kestro::ReconnectBackoff::Random random)
    : client_(client),
      socket_(io),
      misc_timer_(io),
      retry_timer_(io),
      random_(std::move(random)),
      state_(kestro::ReconnectBackoff(ConnectionState::Backoff(ConnectionState::kDefaultLongestWait),
                                      random_)) {}

// Replaces the whole state, with its connection count and any pending retry, so it belongs before
// Start.
void MqttConnection::SetLongestWait(std::chrono::seconds longest_wait) {
  state_ = ConnectionState(kestro::ReconnectBackoff(ConnectionState::Backoff(longest_wait), random_));
}

MqttConnection::~MqttConnection() { Stop(); }

// The callback runs on each newly accepted connection, not just on the first.
void MqttConnection::Start(std::function<void()> accepted) {
  accepted_ = std::move(accepted);
  Attempt();
}

// Handlers hold their own copy of the alive pointer, so they can still read it after the
// destructor. A second call, as when the destructor follows an explicit Stop, finds fd_ at -1 and
// releases nothing.
void MqttConnection::Stop() {
  *alive_ = false;
  client_.Drop();
  // Released rather than closed: the descriptor belongs to the library, and a second close could
  // hit an unrelated one that has taken its number.
  if (fd_ >= 0) socket_.release();
  fd_ = -1;
  boost::system::error_code ignored;
  misc_timer_.cancel(ignored);
  retry_timer_.cancel(ignored);
}

// False means nothing was handed to the client; true means it was handed over, not that it was
// delivered.
bool MqttConnection::Publish(const std::string& topic, const char* payload, size_t size, int qos,
                             bool retain) {
  if (!client_.connected) return false;
  client_.Publish(topic, payload, size, qos, retain);
  // A write wait is needed only if the client still has output left after the call.
  if (!write_waiting_ && client_.WantWrite()) WaitWrite();
  return true;
}

void MqttConnection::Attempt() { Follow(client_.Reconnect()); }

void MqttConnection::Follow(int rc) {
  const int fd = client_.Socket();
  if (fd < 0 || rc != MOSQ_ERR_SUCCESS) return Ended(rc);
  // Ended sets fd_ to -1, so a new socket counts as new even when it gets the old number, say 9
  // again after 9.
  if (fd != fd_) {
    if (fd_ >= 0) socket_.release();
    // Handlers of the old socket now return before clearing their waiting flag, so the flags are
    // reset here; left set, they would block every wait on the new socket.
    ++socket_generation_;
    read_waiting_ = write_waiting_ = awaiting_peer_ = false;
    socket_.assign(fd);
    fd_ = fd;
    ArmMisc();
  }
  if (client_.connected && state_.Accepted(ConnectionState::Clock::now())) {
    // After an outage at the level of the lines that began it, with its length.
    if (state_.outage_lasted().empty())
      KLOG(5, kBridgePrefix) << "Connected to " << client_.Address();
    else
      KLOG(4, kBridgePrefix) << "Connected to " << client_.Address() << " after "
                             << state_.outage_lasted() << " without a connection";
    if (accepted_) accepted_();
    // The callback may have stopped the connection or ended it. It must not destroy this object,
    // whose members are read here.
    if (!*alive_ || fd_ < 0) return;
  }
  WaitRead();
  // While the peer's answer is awaited, a socket that is writable all the time would wake the loop
  // again and again, so only the read wait is armed.
  if (client_.WantWrite() && (state_.accepted() || !awaiting_peer_)) WaitWrite();
}

void MqttConnection::Ended(int rc) {
  const int error = errno;  // what MOSQ_ERR_ERRNO means, before the calls below change it
  if (client_.Socket() >= 0) client_.Drop();  // the library keeps a socket it gave up on
  if (fd_ >= 0) socket_.release();
  fd_ = -1;
  ++socket_generation_;
  read_waiting_ = write_waiting_ = false;
  boost::system::error_code ignored;
  misc_timer_.cancel(ignored);
  client_.connected = false;

  const ConnectionState::Retry retry =
      state_.Ended(ConnectionState::Clock::now(), client_.refusal != 0);
  switch (retry.ending) {
    case ConnectionState::Ending::kRefused:
      KLOG(3, kBridgePrefix) << "Connection to " << Url()
                             << " refused: " << MqttWrapper::RefusalReason(client_.refusal);
      break;
    case ConnectionState::Ending::kLost:
      KLOG(4, kBridgePrefix) << "Connection to " << Url() << " lost: " << Cause(rc, error);
      break;
    case ConnectionState::Ending::kFailed:
      KLOG(4, kBridgePrefix) << "Connection to " << Url() << " failed: " << Cause(rc, error);
      break;
  }
  // Cleared once reported, or the next end would be taken for a refusal too.
  client_.refusal = 0;
  KLOG(7, kBridgePrefix) << "Next connection attempt in " << retry.wait.count() << " ms";
  ArmRetry(retry.at);
}

void MqttConnection::WaitRead() {
  Wait(boost::asio::posix::descriptor_base::wait_read, &MqttConnection::read_waiting_,
       &MqttConnection::OnReadable);
}

void MqttConnection::WaitWrite() {
  Wait(boost::asio::posix::descriptor_base::wait_write, &MqttConnection::write_waiting_,
       &MqttConnection::OnWritable);
}

// Keeps at most one wait pending for each direction; the member pointers choose the flag and the
// handler.
void MqttConnection::Wait(boost::asio::posix::descriptor_base::wait_type type, bool MqttConnection::*waiting,
                          void (MqttConnection::*ready)()) {
  if (this->*waiting || fd_ < 0) return;
  this->*waiting = true;
  socket_.async_wait(type, [this, waiting, ready, alive = alive_,
                            generation = socket_generation_](const boost::system::error_code& ec) {
    if (!*alive || generation != socket_generation_) return;
    // Cleared before the handler runs, because its Follow arms the next wait through the same
    // flag.
    this->*waiting = false;
    if (!ec) (this->*ready)();
  });
}

void MqttConnection::OnReadable() {
  if (!state_.accepted() && HungUp(fd_)) return Ended(MOSQ_ERR_ERRNO);
  awaiting_peer_ = false;
  Follow(client_.LoopRead());
}

// While a connection is not yet accepted, a writable socket may also mean that the TLS handshake
// can go on, which the library does in its read step.
void MqttConnection::OnWritable() {
  if (!state_.accepted()) {
    if (HungUp(fd_)) return Ended(MOSQ_ERR_ERRNO);
    const int rc = client_.LoopRead();
    // After a failed read step or a change of socket, Follow decides, and nothing is written on
    // the old footing.
    if (rc != MOSQ_ERR_SUCCESS || client_.Socket() != fd_) return Follow(rc);
    // Set before the Follow below, which then leaves out the write wait until OnReadable clears
    // the flag.
    awaiting_peer_ = true;
  }
  Follow(client_.LoopWrite());
}

void MqttConnection::ArmMisc() {
  misc_timer_.expires_from_now(kMiscPeriod);
  misc_timer_.async_wait(
      [this, alive = alive_, generation = socket_generation_](const boost::system::error_code& ec) {
        if (ec || !*alive || generation != socket_generation_) return;
        Follow(client_.LoopMisc());
        // Follow may have ended the connection or taken a new socket, which has its own ArmMisc;
        // in both cases the generation has moved on and this chain stops.
        if (*alive && generation == socket_generation_) ArmMisc();
      });
}

void MqttConnection::ArmRetry(ConnectionState::Clock::time_point at) {
  // Setting the expiry cancels an earlier wait, so at most one retry is pending.
  retry_timer_.expires_at(at);
  retry_timer_.async_wait([this, alive = alive_, at](const boost::system::error_code& ec) {
    if (ec || !*alive) return;
    // The timer runs on the same clock and never ends early.
    switch (state_.RetryDue(std::max(at, ConnectionState::Clock::now()))) {
      case ConnectionState::Due::kNothing:
        return;
      case ConnectionState::Due::kAttemptNotYetConnected:
        KLOG(4, kBridgePrefix) << "No connection to the MQTT broker yet, connecting again";
        break;
      case ConnectionState::Due::kAttempt:
        break;
    }
    Attempt();
  });
}
