// The socket of a Client's subscriber connection on the event loop: a non-blocking connect, the
// commands written in the order they were sent, and what each read gives handed to a ReplyReader,
// whose replies go to the listener on their own strings (no allocation per message:
// reply_arena.h; no look-up of a callback by a freshly built pattern string as hiredis's
// asynchronous layer makes) and whose over-long messages are skipped on the socket, never kept,
// and told to the listener (reply_scanner.h).
//
// The connection closes itself when the connect fails, the server closes the socket, a read or
// write fails or the server's bytes are not the protocol or pass the reader's bounds; it then tells the listener once, with
// the error. After Close() it tells nothing more.
//
// Owned by the Client's implementation, shared with the connection's pending waits so that a
// connection closed from inside one of its listener calls lives until that call has returned.
// Used on the event-loop thread only.
#pragma once

#include "reply_reader.h"

#include <boost/asio/io_service.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>

#include <memory>
#include <string>
#include <vector>

struct redisReply;

namespace kestro {
namespace redis {

class SubscriberConnection final : public std::enable_shared_from_this<SubscriberConnection>,
                                   private ReplyReader::Listener {
 public:
  class Listener {
   public:
    virtual void Connected() = 0;
    // A connect that had begun failed.
    virtual void ConnectFailed(const std::string& error) = 0;
    // The connection that was up went away.
    virtual void Lost(const std::string& error) = 0;
    // One reply, valid for the call only.
    virtual void Replied(const redisReply& reply) = 0;
    // A message skipped for its length, valid for the call only.
    virtual void Refused(const RefusedMessage& message) = 0;

   protected:
    ~Listener() = default;
  };

  // Begins connecting to the socket at path (unix_socket) or to host:port; null, with *error,
  // when the connect cannot even begin. listener must outlive the connection's Close().
  static std::shared_ptr<SubscriberConnection> Open(boost::asio::io_service& io, bool unix_socket,
                                                    const std::string& host, int port,
                                                    Listener* listener, std::string* error);
  ~SubscriberConnection();
  SubscriberConnection(const SubscriberConnection&) = delete;
  SubscriberConnection& operator=(const SubscriberConnection&) = delete;

  // Queues the command (each word binary-safe); written once connected, after the earlier ones.
  void Send(const std::vector<std::string>& words);
  // Closes the socket; no listener call afterwards. Safe to call more than once.
  void Close();

 private:
  SubscriberConnection(boost::asio::io_service& io, int fd, Listener* listener);
  void WaitConnected();
  void Read();
  void Write();
  // Closes and tells the listener (lost, or connect_failed while connecting).
  void Fail(const std::string& error);

  // ReplyReader::Listener: on to the listener while the connection is open.
  bool Replied(const redisReply& reply) override;
  bool Refused(const RefusedMessage& message) override;

  boost::asio::posix::stream_descriptor socket_;
  Listener* listener_;
  ReplyReader reader_;
  bool connected_ = false;
  bool closed_ = false;
  bool writing_ = false;
  std::string queued_;   // formatted commands not yet handed to a write
  std::string written_;  // the ones the write in progress holds
  std::vector<char> input_;  // one read's bytes, of a fixed size
};

}  // namespace redis
}  // namespace kestro
