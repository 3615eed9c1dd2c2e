/*
 * Checks a live link by sending three activations one after another and waiting for each
 * confirmation. Link turns asynchronous socket operations into blocking calls with a deadline by
 * running its own event loop until a handler sets a flag. Exchange handles one activation on top
 * of it, and CheckPeer runs the exchanges in order. Failures below CheckPeer travel as exceptions
 * and become one line of output and status 1.
 */
#include "iec104-selfcheck/peer_check.h"

#include <kestro/iec104.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>

#include <algorithm>
#include <array>
#include <cstdio>
#include <stdexcept>
#include <vector>

namespace asio = boost::asio;
using asio::ip::tcp;
using Clock = std::chrono::steady_clock;
namespace iec = kestro::iec104;

namespace {

const char* const kDefaultPort = "2404";

// Empty text is not a number here, so "host:" is turned down as a bad port.
bool AllDigits(const std::string& text) {
  return !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
}

// One connection to the station, every wait bounded by a deadline. A failure throws
// std::runtime_error with the reason.
class Link {
 public:
  Link(const PeerAddress& peer, std::chrono::seconds t1) : peer_(peer), t1_(t1) {}

  tcp::endpoint Connect() {
    tcp::resolver resolver(io_);
    boost::system::error_code ec;
    const tcp::resolver::results_type endpoints = resolver.resolve(peer_.host, peer_.port, ec);
    if (ec) throw std::runtime_error("cannot resolve " + peer_.host + ": " + ec.message());
    bool done = false;
    tcp::endpoint connected;
    // The addresses of a name are tried in turn until one accepts. The handler writes to locals by
    // reference, so Connect must not return before it has run, which RunUntil sees to even on a
    // timeout.
    asio::async_connect(socket_, endpoints,
                        [&](boost::system::error_code result, const tcp::endpoint& endpoint) {
                          ec = result;
                          connected = endpoint;
                          done = true;
                        });
    // The t1 limit starts after the name is resolved and covers all addresses together, not each
    // one.
    if (!RunUntil(Clock::now() + t1_, done))
      throw std::runtime_error("no connection to " + Name() + " within " + Seconds());
    if (ec == asio::error::connection_refused)
      throw std::runtime_error("connection to " + Name() + " refused");
    if (ec) throw std::runtime_error("cannot connect to " + Name() + ": " + ec.message());
    socket_.set_option(tcp::no_delay(true), ec);  // round trips not stretched by Nagle's delay
    return connected;
  }

  void Send(const iec::Frame& frame) {
    boost::system::error_code ec;
    // The encoded octets are a temporary that lives until the end of this statement. That is long
    // enough for a blocking write; an asynchronous one would need them kept elsewhere.
    asio::write(socket_, asio::buffer(iec::Encode(frame)), ec);
    if (ec) throw std::runtime_error("cannot send " + iec::ToString(frame) + ": " + ec.message());
  }

  // The next frame from the station, at the latest by the deadline; `awaited` names what the
  // check waits for, for the reasons.
  iec::Frame Receive(Clock::time_point deadline, const std::string& awaited) {
    for (;;) {
      // Frames already buffered come first, since one read can bring several. The socket is read
      // only when the reader holds no complete frame.
      const iec::DecodeResult r = reader_.Next();
      if (r.status == iec::DecodeResult::Status::kFrame) return r.frame;
      if (r.status == iec::DecodeResult::Status::kError)
        throw std::runtime_error("malformed frame from the station at offset " +
                                 std::to_string(r.error_offset) + ": " + iec::Describe(r.error));
      bool done = false;
      boost::system::error_code ec;
      std::size_t size = 0;
      socket_.async_read_some(asio::buffer(buffer_), [&](boost::system::error_code result, std::size_t n) {
        ec = result;
        size = n;
        done = true;
      });
      if (!RunUntil(deadline, done))
        throw std::runtime_error("no " + awaited + " within " + Seconds());
      if (ec == asio::error::eof || ec == asio::error::connection_reset)
        throw std::runtime_error("connection closed by the station while waiting for " + awaited);
      if (ec) throw std::runtime_error("cannot receive: " + ec.message());
      reader_.Append(buffer_.data(), size);
    }
  }

  std::chrono::seconds t1() const { return t1_; }

 private:
  // Runs the loop until the operation has set `done` or the deadline has passed; in the latter
  // case the operation is cancelled and false returned.
  bool RunUntil(Clock::time_point deadline, const bool& done) {
    // A loop that ran out of work stays stopped, and without the restart the next run would return
    // at once without handling anything.
    io_.restart();
    // Returns 0 at the deadline or when no work is left. The flag is tested after each handler
    // because a connect may need several steps.
    while (!done && io_.run_one_until(deadline) > 0) {
    }
    if (done) return true;
    boost::system::error_code ignored;
    socket_.cancel(ignored);
    io_.restart();
    // Waiting for the handler here is essential: it refers to done, ec and other locals of the
    // caller, which are gone once the caller throws.
    io_.run();  // the cancelled operation's handler
    return false;
  }

  // A colon in the host can only be from an IPv6 literal, which needs brackets to keep it apart
  // from the port.
  std::string Name() const {
    const bool v6 = peer_.host.find(':') != std::string::npos;
    return (v6 ? "[" + peer_.host + "]" : peer_.host) + ":" + peer_.port;
  }
  std::string Seconds() const { return "t1 = " + std::to_string(t1_.count()) + " s"; }

  const PeerAddress peer_;
  const std::chrono::seconds t1_;
  asio::io_context io_;
  // Built from io_, so it has to be declared after it; it is then also destroyed before it.
  tcp::socket socket_{io_};
  // Keeps the octets of an incomplete frame between calls, so a frame may arrive in pieces.
  iec::FrameReader reader_;
  std::array<std::uint8_t, 512> buffer_;
};

std::string Milliseconds(Clock::duration elapsed) {
  char text[32];
  std::snprintf(text, sizeof text, "%.3f ms",
                std::chrono::duration<double, std::milli>(elapsed).count());
  return text;
}

// One activation and its confirmation; prints the exchange and what came in between.
void Exchange(Link& link, iec::UFunction activation, std::ostream& out) {
  const iec::UFunction confirmation = iec::Confirmation(activation);
  const std::string awaited = iec::FunctionName(confirmation);
  const Clock::time_point sent = Clock::now();
  link.Send(iec::Frame::U(activation));
  // Set once for the whole exchange, so a station that keeps sending other frames cannot extend
  // the wait beyond t1.
  const Clock::time_point deadline = sent + link.t1();
  for (;;) {
    const iec::Frame frame = link.Receive(deadline, awaited);
    if (frame.format != iec::Format::kU) {
      out << "  received " << iec::ToString(frame) << ", skipped" << std::endl;
      continue;
    }
    if (frame.function == confirmation) {
      out << iec::FunctionName(activation) << " -> " << awaited << "  "
          << Milliseconds(Clock::now() - sent) << std::endl;
      return;
    }
    // The station may test the link by itself at any time, and it expects an answer even while
    // this side waits for its own confirmation.
    if (frame.function == iec::UFunction::kTestFrAct) {
      link.Send(iec::Frame::U(iec::UFunction::kTestFrCon));
      out << "  received TESTFR act, answered with TESTFR con" << std::endl;
      continue;
    }
    // What is left is a U-format frame that neither confirms nor asks for a test, such as STARTDT
    // con in reply to TESTFR act.
    throw std::runtime_error(std::string(iec::FunctionName(activation)) + " answered with " +
                             iec::FunctionName(frame.function));
  }
}

}  // namespace

// For "[::1]:2404" the bracket closes at index 4, so the host is the 3 characters "::1" and the
// rest ":2404" gives the port. "::1" without brackets has two colons, so it is taken whole as the
// host with the default port.
bool ParsePeer(const std::string& text, PeerAddress* peer, std::string* error) {
  std::string host = text, port = kDefaultPort;
  if (!text.empty() && text[0] == '[') {
    const std::size_t close = text.find(']');
    if (close == std::string::npos) {
      *error = "no closing bracket in " + text;
      return false;
    }
    host = text.substr(1, close - 1);
    const std::string rest = text.substr(close + 1);
    if (!rest.empty()) {
      if (rest[0] != ':') {
        *error = "text after the bracketed address in " + text;
        return false;
      }
      port = rest.substr(1);
    }
  } else if (std::count(text.begin(), text.end(), ':') == 1) {
    const std::size_t colon = text.find(':');
    host = text.substr(0, colon);
    port = text.substr(colon + 1);
  }
  if (host.empty()) {
    *error = "no host in " + text;
    return false;
  }
  // The order matters: stoi would throw on text without digits or on a number too large for an
  // int, and the first two tests leave at most 99999.
  if (!AllDigits(port) || port.size() > 5 || std::stoi(port) < 1 || std::stoi(port) > 65535) {
    *error = "bad port in " + text;
    return false;
  }
  // Written only after all checks, so a failed parse leaves the caller's address unchanged.
  peer->host = host;
  peer->port = port;
  return true;
}

int CheckPeer(const PeerAddress& peer, std::chrono::seconds t1, std::ostream& out) {
  Link link(peer, t1);
  try {
    const tcp::endpoint endpoint = link.Connect();
    out << "connected to " << endpoint << std::endl;
    // TESTFR works before data transfer is started, so it comes first; STOPDT comes last and ends
    // the transfer that STARTDT began.
    for (iec::UFunction activation :
         {iec::UFunction::kTestFrAct, iec::UFunction::kStartDtAct, iec::UFunction::kStopDtAct})
      Exchange(link, activation, out);
  } catch (const std::exception& e) {
    out << "link check failed: " << e.what() << std::endl;
    return 1;
  }
  out << "link check ok: 3 of 3 exchanges confirmed" << std::endl;
  return 0;
}
