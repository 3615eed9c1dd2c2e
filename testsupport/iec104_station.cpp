/*
 * Accepts TCP connections and runs each as a session that cuts the incoming octets into frames,
 * records them and answers activations as the station's mode says. The acceptor and the sessions
 * share one io_context run by one thread, so session state needs no lock; the list of received
 * frames is also read by callers and is guarded by a mutex. A session lives as long as a pending
 * read holds a pointer to it, and ends when no further read is started.
 */
#include "testsupport/iec104_station.h"

#include <kestro/iec104.h>

#include <boost/asio/ip/address.hpp>
#include <boost/asio/write.hpp>

#include <array>
#include <utility>

namespace testsupport {

namespace asio = boost::asio;
using asio::ip::tcp;
namespace iec = kestro::iec104;

namespace {

// A measured value, short floating point, spontaneous, common address 1, object address 1.
const std::vector<std::uint8_t> kSpontaneousValue = {0x0d, 0x01, 0x03, 0x00, 0x01, 0x00, 0x01,
                                                     0x00, 0x00, 0x00, 0x00, 0xbc, 0x41, 0x00};

// The confirmation of the activation two places on in the table of functions.
iec::UFunction OtherConfirmation(iec::UFunction activation) {
  // The index wraps at the end of the table: an activation at index 4 gives (4 + 2) % 6 = 0.
  for (int i = 0; i < 6; ++i)
    if (iec::kUFunctions[i] == activation) return iec::Confirmation(iec::kUFunctions[(i + 2) % 6]);
  return iec::UFunction::kTestFrCon;
}

}  // namespace

class Iec104Station::Session : public std::enable_shared_from_this<Session> {
 public:
  Session(Iec104Station* station, tcp::socket socket)
      : station_(station), socket_(std::move(socket)) {}

  // The handler captures self, which keeps the session alive until the read completes. On an
  // error, or when the peer closes, it returns without a new read, and releasing that last pointer
  // destroys the session and its socket.
  void Read() {
    auto self = shared_from_this();
    socket_.async_read_some(asio::buffer(buffer_), [this, self](boost::system::error_code ec,
                                                                std::size_t size) {
      if (ec) return;
      reader_.Append(buffer_.data(), size);
      // One read may bring part of a frame or several frames, so frames are taken until the reader
      // needs more octets; it keeps the remainder for the next read.
      for (;;) {
        const iec::DecodeResult r = reader_.Next();
        if (r.status == iec::DecodeResult::Status::kNeedMore) break;
        if (r.status == iec::DecodeResult::Status::kError) {
          station_->Record("malformed frame at offset " + std::to_string(r.error_offset) + ": " +
                           iec::Describe(r.error));
          return Close();
        }
        if (!Answer(r.frame)) return Close();
      }
      Read();
    });
  }

 private:
  // False when the connection is to be closed.
  bool Answer(const iec::Frame& frame) {
    station_->Record(iec::ToString(frame));
    if (frame.format == iec::Format::kI) received_i_ = iec::NextSequence(received_i_);
    if (frame.format != iec::Format::kU || !iec::IsActivation(frame.function)) return true;
    const iec::UFunction confirmation = iec::Confirmation(frame.function);
    switch (station_->mode_) {
      case Mode::kConfirm:
        return Send(iec::Frame::U(confirmation));
      case Mode::kSilent:
        return true;
      case Mode::kGarbage:
        station_->Log("sent garbage");
        return Write(std::vector<std::uint8_t>{'n', 'o', ' ', 'f', 'r', 'a', 'm', 'e', '\r', '\n'});
      // For STOPDT act the peer sees S, TESTFR act, STOPDT con; for STARTDT act it sees S, STARTDT
      // con, I; for TESTFR act, S and then the confirmation.
      case Mode::kInterleave:
        if (!Send(iec::Frame::S(received_i_))) return false;
        if (frame.function == iec::UFunction::kStopDtAct &&
            !Send(iec::Frame::U(iec::UFunction::kTestFrAct)))
          return false;
        if (!Send(iec::Frame::U(confirmation))) return false;
        if (frame.function != iec::UFunction::kStartDtAct) return true;
        if (!Send(iec::Frame::I(sent_i_, received_i_, kSpontaneousValue.data(),
                                kSpontaneousValue.size())))
          return false;
        sent_i_ = iec::NextSequence(sent_i_);
        return true;
      case Mode::kWrongConfirmation:
        return Send(iec::Frame::U(OtherConfirmation(frame.function)));
      case Mode::kClose:
        station_->Log("closing the connection");
        return false;
    }
    return true;
  }

  bool Send(const iec::Frame& frame) {
    station_->Log("sent " + iec::ToString(frame));
    return Write(iec::Encode(frame));
  }

  // Blocks until all octets are handed over or an error occurs, which keeps answers in order and
  // lets callers pass a temporary. False makes the session close.
  bool Write(const std::vector<std::uint8_t>& octets) {
    boost::system::error_code ec;
    asio::write(socket_, asio::buffer(octets), ec);
    return !ec;
  }

  void Close() {
    boost::system::error_code ignored;
    socket_.shutdown(tcp::socket::shutdown_both, ignored);
    socket_.close(ignored);
  }

  // Not owned. Sessions are held by handlers of the station's own io_context, so they do not
  // outlast it.
  Iec104Station* const station_;
  tcp::socket socket_;
  iec::FrameReader reader_;
  std::array<std::uint8_t, 512> buffer_;
  std::uint16_t sent_i_ = 0;
  std::uint16_t received_i_ = 0;
};

// The match is exact, including case; *mode is left untouched when nothing matches.
bool Iec104Station::ParseMode(const std::string& text, Mode* mode) {
  static const std::pair<const char*, Mode> kModes[] = {
      {"confirm", Mode::kConfirm},       {"silent", Mode::kSilent},
      {"garbage", Mode::kGarbage},       {"interleave", Mode::kInterleave},
      {"wrong", Mode::kWrongConfirmation}, {"close", Mode::kClose}};
  for (const auto& [name, value] : kModes)
    if (text == name) return *mode = value, true;
  return false;
}

Iec104Station::Iec104Station(Mode mode, const std::string& address, unsigned short port,
                             std::ostream* log)
    : mode_(mode), log_(log), acceptor_(io_) {
  const tcp::endpoint endpoint(asio::ip::make_address(address), port);
  acceptor_.open(endpoint.protocol());
  acceptor_.set_option(tcp::acceptor::reuse_address(true));
  acceptor_.bind(endpoint);
  acceptor_.listen();
  // Read back from the socket, because a requested port 0 has been replaced by the kernel's
  // choice.
  port_ = acceptor_.local_endpoint().port();
  // An accept must be pending before the thread starts, since run() returns at once when it has no
  // work.
  Accept();
  thread_ = std::thread([this] { io_.run(); });
}

Iec104Station::~Iec104Station() {
  // Makes run() return without waiting for pending reads; the join then ensures that no handler
  // runs while the members are destroyed.
  io_.stop();
  thread_.join();
}

std::vector<std::string> Iec104Station::Received() {
  std::lock_guard<std::mutex> lock(mutex_);
  return received_;
}

void Iec104Station::Accept() {
  acceptor_.async_accept([this](boost::system::error_code ec, tcp::socket socket) {
    if (ec) return;
    Log("connection from " + socket.remote_endpoint(ec).address().to_string());
    socket.set_option(tcp::no_delay(true), ec);  // frames go out at once, not held by Nagle
    std::make_shared<Session>(this, std::move(socket))->Read();
    // Accepting again right after the session's first read is queued lets several connections be
    // open at once.
    Accept();
  });
}

void Iec104Station::Record(const std::string& received) {
  {
    // The lock covers only the list, so a slow log stream does not hold up Received().
    std::lock_guard<std::mutex> lock(mutex_);
    received_.push_back(received);
  }
  Log("received " + received);
}

void Iec104Station::Log(const std::string& line) {
  if (log_ != nullptr) *log_ << line << std::endl;
}

}  // namespace testsupport
