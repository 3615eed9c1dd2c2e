// IEC 60870-5-104 APCI frames: the transport framing of the protocol, not the ASDU contents.
//
// A frame is I-format (N(S), N(R) and the ASDU octets), S-format (N(R)) or U-format (one of six
// functions). Sequence numbers are 15-bit and count modulo 32768; Encode takes them modulo
// 32768. Encode throws std::invalid_argument naming the length for an ASDU above 249 octets.
//
// Decode reads one frame from the front of a buffer, as TCP delivers it: a frame, "need more
// octets" (an incomplete frame, nothing consumed) or an error with the offset of the faulty
// octet and its cause. It never reads past the buffer and allocates nothing; a decoded frame's
// ASDU points into the buffer. After an error the caller decides what to do (the protocol
// closes the connection). FrameReader does the same over a stream of reads.
//
// Thread safety: the functions are pure; a FrameReader is used by one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace kestro::iec104 {

constexpr std::uint8_t kStartOctet = 0x68;
constexpr std::size_t kControlOctets = 4;
constexpr std::size_t kMinApduLength = kControlOctets;
constexpr std::size_t kMaxApduLength = 253;
constexpr std::size_t kMaxAsduLength = kMaxApduLength - kControlOctets;  // 249
constexpr std::uint16_t kSequenceModulo = 32768;

inline std::uint16_t NextSequence(std::uint16_t number) {
  return static_cast<std::uint16_t>((number + 1) % kSequenceModulo);
}

enum class Format { kI, kS, kU };

// The value is the first control octet of the U-format frame.
enum class UFunction : std::uint8_t {
  kStartDtAct = 0x07,
  kStartDtCon = 0x0b,
  kStopDtAct = 0x13,
  kStopDtCon = 0x23,
  kTestFrAct = 0x43,
  kTestFrCon = 0x83,
};

// The six functions in the order above.
extern const UFunction kUFunctions[6];

// "STARTDT act", "TESTFR con", ...
const char* FunctionName(UFunction function);
// The confirmation of an activation (STARTDT act -> STARTDT con); a confirmation is its own.
UFunction Confirmation(UFunction function);
bool IsActivation(UFunction function);

struct Frame {
  Format format = Format::kU;
  UFunction function = UFunction::kTestFrAct;  // U-format only
  std::uint16_t send_sequence = 0;             // N(S), I-format only
  std::uint16_t receive_sequence = 0;          // N(R), I- and S-format
  const std::uint8_t* asdu = nullptr;          // I-format: not owned
  std::size_t asdu_size = 0;

  static Frame U(UFunction function);
  static Frame S(std::uint16_t receive_sequence);
  static Frame I(std::uint16_t send_sequence, std::uint16_t receive_sequence,
                 const std::uint8_t* asdu, std::size_t asdu_size);
};

std::vector<std::uint8_t> Encode(const Frame& frame);

// One line of text: "U STARTDT con", "S N(R)=5", "I N(S)=1 N(R)=2 ASDU 14 octets".
std::string ToString(const Frame& frame);

enum class DecodeError {
  kNone,
  kBadStartOctet,
  kLengthBelowMinimum,
  kLengthAboveMaximum,
  kUWithoutFunction,
  kUWithSeveralFunctions,
  kUNonZeroOctets,
  kSReservedBits,
  kIReservedBit,
  kUWithAsdu,
  kSWithAsdu,
};

// "start octet is not 0x68", ...
const char* Describe(DecodeError error);

struct DecodeResult {
  enum class Status { kFrame, kNeedMore, kError };
  Status status = Status::kNeedMore;
  Frame frame;                          // kFrame
  std::size_t size = 0;                 // kFrame: octets the frame takes
  std::size_t error_offset = 0;         // kError: of the faulty octet, from the buffer's start
  DecodeError error = DecodeError::kNone;
};

// Each check runs as soon as the octets it needs are in, in the order of the octets, so a prefix
// of a buffer decodes to "need more octets" or to the same error as the whole buffer.
DecodeResult Decode(const std::uint8_t* data, std::size_t size);

// Frames from a stream of reads: Append what arrived, then call Next until it needs more octets.
// An error offset counts from the first octet ever appended. A frame's ASDU stays valid until
// the next Append.
class FrameReader {
 public:
  void Append(const std::uint8_t* data, std::size_t size);
  DecodeResult Next();

 private:
  std::vector<std::uint8_t> pending_;
  std::size_t next_ = 0;         // first octet in pending_ not yet decoded
  std::size_t discarded_ = 0;    // octets before pending_[0] in the stream
};

}  // namespace kestro::iec104
