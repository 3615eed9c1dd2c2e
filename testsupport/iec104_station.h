// A stand-in for an IEC 60870-5-104 controlled station on loopback, for tests and the demo: it
// accepts TCP connections one after the other and answers the U-format activations it receives
// according to its mode. Anything else it receives is recorded and otherwise ignored; a
// malformed frame closes the connection, as a real station does.
//
// Thread safety: the station serves on its own thread from construction to destruction;
// Received() may be called from any thread.
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

namespace testsupport {

class Iec104Station {
 public:
  enum class Mode {
    kConfirm,            // every activation answered with its confirmation
    kSilent,             // never answers
    kGarbage,            // answers with octets that are not a frame
    kInterleave,         // an S frame before each confirmation, an I frame after STARTDT con,
                         // a TESTFR act before STOPDT con
    kWrongConfirmation,  // answers with the confirmation of another function
    kClose,              // closes the connection at the first activation
  };
  // "confirm", "silent", "garbage", "interleave", "wrong", "close"; false for another text.
  static bool ParseMode(const std::string& text, Mode* mode);

  // Listens on address (IPv4 or IPv6 literal) and port (0: one the kernel picks). With a log,
  // writes one line per frame received and sent. Throws boost::system::system_error when it
  // cannot listen.
  Iec104Station(Mode mode, const std::string& address = "127.0.0.1", unsigned short port = 0,
                std::ostream* log = nullptr);
  ~Iec104Station();
  Iec104Station(const Iec104Station&) = delete;
  Iec104Station& operator=(const Iec104Station&) = delete;

  unsigned short port() const { return port_; }
  // Every frame received so far, as kestro::iec104::ToString writes it, in arrival order.
  std::vector<std::string> Received();

 private:
  class Session;
  void Accept();
  void Record(const std::string& received);  // and logs it
  void Log(const std::string& line);

  const Mode mode_;
  std::ostream* const log_;
  boost::asio::io_context io_;
  boost::asio::ip::tcp::acceptor acceptor_;
  unsigned short port_ = 0;
  std::mutex mutex_;
  std::vector<std::string> received_;
  std::thread thread_;
};

}  // namespace testsupport
