/*
 * Drives one non-blocking socket on the event loop. Open begins the connect, WaitConnected learns
 * its outcome, and from then on one read at a time is fed to reader_, which calls back into
 * Replied and Refused. Commands gather in queued_ and go out one write at a time. The pending
 * handlers hold a shared_ptr to the connection and test closed_ before going on, because a
 * listener call may have closed it; errors they find end in Fail.
 */
#include "subscriber_connection.h"

#include "command_argv.h"

#include <boost/asio/write.hpp>
#include <hiredis/hiredis.h>

#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <new>

namespace kestro {
namespace redis {
namespace {

// As much as hiredis's own reads take at once.
constexpr std::size_t kReadBytes = 16 * 1024;
// A write buffer larger than this goes back once written (a command per subscription, queued
// while the connection opened, takes about 40 bytes a channel).
constexpr std::size_t kKeptWriteBytes = 1024;

// A socket with a connect to addr begun: the descriptor, or -1 with *error.
int StartConnect(int family, const sockaddr* addr, socklen_t length, std::string* error) {
  // SOCK_NONBLOCK lets connect return before the server answers, and SOCK_CLOEXEC keeps the
  // descriptor out of programs the process executes.
  const int fd = ::socket(family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    *error = std::strerror(errno);
    return -1;
  }
  if (family != AF_UNIX) {
    const int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  }
  // A connect that completes at once and one still in progress are treated alike, since a
  // connected socket is writable and WaitConnected then finds no error. The error text is taken
  // before close, which may change errno.
  if (::connect(fd, addr, length) == 0 || errno == EINPROGRESS) return fd;
  *error = std::strerror(errno);
  ::close(fd);
  return -1;
}

int ConnectUnix(const std::string& path, std::string* error) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // The >= leaves room for the terminating NUL copied below: where sun_path has 108 bytes, as on
  // Linux, the longest path taken is 107.
  if (path.size() >= sizeof addr.sun_path) {
    *error = "socket path too long";
    return -1;
  }
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  return StartConnect(AF_UNIX, reinterpret_cast<const sockaddr*>(&addr), sizeof addr, error);
}

// The first address of host that takes a connect.
int ConnectTcp(const std::string& host, int port, std::string* error) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  const int rc = ::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found);
  if (rc != 0) {
    *error = ::gai_strerror(rc);
    return -1;
  }
  const std::unique_ptr<addrinfo, void (*)(addrinfo*)> addresses(found, ::freeaddrinfo);
  // Only a connect that fails at once moves on to the next address; one that fails after
  // EINPROGRESS is reported through ConnectFailed. When none can begin, *error is the last
  // address's.
  for (const addrinfo* a = found; a != nullptr; a = a->ai_next) {
    const int fd = StartConnect(a->ai_family, a->ai_addr, a->ai_addrlen, error);
    if (fd >= 0) return fd;
  }
  return -1;
}

}  // namespace

std::shared_ptr<SubscriberConnection> SubscriberConnection::Open(
    boost::asio::io_service& io, bool unix_socket, const std::string& host, int port,
    Listener* listener, std::string* error) {
  const int fd = unix_socket ? ConnectUnix(host, error) : ConnectTcp(host, port, error);
  if (fd < 0) return nullptr;
  std::shared_ptr<SubscriberConnection> connection(new SubscriberConnection(io, fd, listener));
  if (!connection->reader_.ok()) {
    *error = "cannot allocate a reader";
    return nullptr;
  }
  // Has to wait until a shared_ptr owns the connection, because shared_from_this does not work
  // inside the constructor.
  connection->WaitConnected();
  return connection;
}

SubscriberConnection::SubscriberConnection(boost::asio::io_service& io, int fd, Listener* listener)
    : socket_(io, fd), listener_(listener), input_(kReadBytes) {}

SubscriberConnection::~SubscriberConnection() = default;

void SubscriberConnection::Send(const std::vector<std::string>& words) {
  CommandArgv argv(words);
  char* command = nullptr;
  const int length =
      redisFormatCommandArgv(&command, argv.argc(), argv.pointers.data(), argv.lengths.data());
  if (length < 0) throw std::bad_alloc();
  queued_.append(command, static_cast<size_t>(length));
  redisFreeCommand(command);
  // Otherwise the command stays queued, and the connect handler or the handler of the write in
  // progress sends it.
  if (connected_ && !writing_) Write();
}

void SubscriberConnection::Close() {
  if (closed_) return;
  // Needed besides closing the socket: a handler whose operation had already completed still runs,
  // without operation_aborted, and must do nothing.
  closed_ = true;
  boost::system::error_code ignored;
  socket_.close(ignored);  // ends the pending waits with operation_aborted
}

void SubscriberConnection::Fail(const std::string& error) {
  const bool was_connected = connected_;
  // Closing first means that a listener calling Close from inside its error call finds nothing
  // left to do.
  Close();
  if (was_connected)
    listener_->Lost(error);
  else
    listener_->ConnectFailed(error);
}

// The connect ends when the socket turns writable; its outcome is the socket's pending error.
void SubscriberConnection::WaitConnected() {
  socket_.async_wait(boost::asio::posix::descriptor_base::wait_write,
                     [self = shared_from_this()](const boost::system::error_code& ec) {
                       if (self->closed_) return;
                       if (ec) return self->Fail(ec.message());
                       int error = 0;
                       socklen_t length = sizeof error;
                       if (::getsockopt(self->socket_.native_handle(), SOL_SOCKET, SO_ERROR,
                                        &error, &length) != 0)
                         error = errno;
                       if (error != 0) return self->Fail(std::strerror(error));
                       // Set before Connected(), so that a Send from inside that call writes at
                       // once; the writing_ test below then keeps a second write from overlapping
                       // it.
                       self->connected_ = true;
                       self->listener_->Connected();
                       if (self->closed_) return;
                       if (!self->queued_.empty() && !self->writing_) self->Write();
                       self->Read();
                     });
}

void SubscriberConnection::Read() {
  socket_.async_read_some(
      boost::asio::buffer(input_),
      [self = shared_from_this()](const boost::system::error_code& ec, std::size_t bytes) {
        if (self->closed_) return;
        if (ec == boost::asio::error::eof) return self->Fail("Server closed the connection");
        if (ec) return self->Fail(ec.message());
        // The next read starts only after Feed has returned, as it overwrites input_. kStopped
        // means that a listener call closed the connection, so there is nothing to read or report.
        switch (self->reader_.Feed(self->input_.data(), bytes, *self)) {
          case ReplyReader::Result::kDone:
            return self->Read();
          case ReplyReader::Result::kStopped:
            return;
          case ReplyReader::Result::kFailed:
            return self->Fail(self->reader_.error());
        }
      });
}

bool SubscriberConnection::Replied(const redisReply& reply) {
  listener_->Replied(reply);
  return !closed_;
}

bool SubscriberConnection::Refused(const RefusedMessage& message) {
  listener_->Refused(message);
  return !closed_;
}

void SubscriberConnection::Write() {
  writing_ = true;
  // async_write needs its buffer unchanged until the handler runs, so written_ is left alone
  // meanwhile and Send appends to queued_.
  written_.swap(queued_);
  queued_.clear();
  boost::asio::async_write(socket_, boost::asio::buffer(written_),
                           [self = shared_from_this()](const boost::system::error_code& ec, std::size_t) {
                             self->writing_ = false;
                             if (self->closed_) return;
                             if (ec) return self->Fail(ec.message());
                             if (self->written_.capacity() > kKeptWriteBytes)
                               std::string().swap(self->written_);
                             else
                               self->written_.clear();
                             // Commands sent during the write go out together in the next one, in
                             // their order.
                             if (!self->queued_.empty()) self->Write();
                           });
}

}  // namespace redis
}  // namespace kestro
