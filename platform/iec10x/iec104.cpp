/*
 * Builds and parses the frames that carry the protocol over TCP. Encode writes a Frame as start
 * octet, length, four control octets and, for I-format, the ASDU; Decode reverses this for one
 * frame at the front of a buffer and never consumes anything itself. FrameReader keeps the octets
 * of a stream, calls Decode at its current position and moves on by the size of each decoded
 * frame. The caller appends data, then takes frames until more octets are needed.
 */
#include <kestro/iec104.h>

#include <stdexcept>
#include <string>

namespace kestro::iec104 {

namespace {

constexpr std::uint8_t kFormatMask = 0x03;
constexpr std::uint8_t kSFormatBits = 0x01;
constexpr std::uint8_t kUFunctionMask = 0xfc;
constexpr std::size_t kHeaderOctets = 2;  // start octet and APDU length

// The number takes the upper 15 bits and is written low octet first: 32767 becomes 0xfffe, sent as
// fe ff. Bit 0 of the first octet is therefore 0, which Decode relies on.
void PutSequence(std::uint16_t number, std::vector<std::uint8_t>* out) {
  const unsigned shifted = (number % kSequenceModulo) << 1;
  out->push_back(static_cast<std::uint8_t>(shifted & 0xff));
  out->push_back(static_cast<std::uint8_t>(shifted >> 8));
}

// Drops bit 0 of the low octet and puts the high octet above the remaining seven bits: fe ff gives
// 127 + 32640 = 32767.
std::uint16_t GetSequence(const std::uint8_t* octets) {
  return static_cast<std::uint16_t>((octets[0] >> 1) | (octets[1] << 7));
}

// Relies on kNeedMore being the default status of a DecodeResult.
DecodeResult NeedMore() { return DecodeResult{}; }

DecodeResult Error(std::size_t offset, DecodeError error) {
  DecodeResult result;
  result.status = DecodeResult::Status::kError;
  result.error_offset = offset;
  result.error = error;
  return result;
}

}  // namespace

const UFunction kUFunctions[6] = {UFunction::kStartDtAct, UFunction::kStartDtCon,
                                  UFunction::kStopDtAct,  UFunction::kStopDtCon,
                                  UFunction::kTestFrAct,  UFunction::kTestFrCon};

const char* FunctionName(UFunction function) {
  switch (function) {
    case UFunction::kStartDtAct: return "STARTDT act";
    case UFunction::kStartDtCon: return "STARTDT con";
    case UFunction::kStopDtAct: return "STOPDT act";
    case UFunction::kStopDtCon: return "STOPDT con";
    case UFunction::kTestFrAct: return "TESTFR act";
    case UFunction::kTestFrCon: return "TESTFR con";
  }
  // Reached only by a value that is none of the enumerators, which a cast can produce.
  return "?";
}

bool IsActivation(UFunction function) {
  return function == UFunction::kStartDtAct || function == UFunction::kStopDtAct ||
         function == UFunction::kTestFrAct;
}

UFunction Confirmation(UFunction function) {
  // Each confirmation bit is the one above its activation bit.
  if (!IsActivation(function)) return function;
  const auto act = static_cast<std::uint8_t>(function);
  // The format bits are masked off before the shift and put back after it: 0x07 becomes 0x04, then
  // 0x08, then 0x0b. Shifting them along would set a second function bit.
  return static_cast<UFunction>(((act & kUFunctionMask) << 1) | kFormatMask);
}

Frame Frame::U(UFunction function) {
  Frame frame;
  frame.format = Format::kU;
  frame.function = function;
  return frame;
}

Frame Frame::S(std::uint16_t receive_sequence) {
  Frame frame;
  frame.format = Format::kS;
  frame.receive_sequence = receive_sequence;
  return frame;
}

// Stores the pointer without copying, so the ASDU octets must outlive each use of the frame,
// Encode included.
Frame Frame::I(std::uint16_t send_sequence, std::uint16_t receive_sequence,
               const std::uint8_t* asdu, std::size_t asdu_size) {
  Frame frame;
  frame.format = Format::kI;
  frame.send_sequence = send_sequence;
  frame.receive_sequence = receive_sequence;
  frame.asdu = asdu;
  frame.asdu_size = asdu_size;
  return frame;
}

std::vector<std::uint8_t> Encode(const Frame& frame) {
  // A size left in a U or S frame is ignored, so it can neither throw nor reach the length octet.
  const std::size_t asdu_size = frame.format == Format::kI ? frame.asdu_size : 0;
  if (asdu_size > kMaxAsduLength)
    throw std::invalid_argument("ASDU of " + std::to_string(asdu_size) +
                                " octets is longer than the " + std::to_string(kMaxAsduLength) +
                                " an APDU can carry");
  std::vector<std::uint8_t> out;
  out.reserve(kHeaderOctets + kControlOctets + asdu_size);
  out.push_back(kStartOctet);
  // The length counts neither itself nor the start octet. The check above keeps it at 253 or less,
  // so the cast loses nothing.
  out.push_back(static_cast<std::uint8_t>(kControlOctets + asdu_size));
  switch (frame.format) {
    case Format::kU:
      // The enumerator's value already holds the two format bits.
      out.insert(out.end(), {static_cast<std::uint8_t>(frame.function), 0, 0, 0});
      break;
    case Format::kS:
      out.insert(out.end(), {kSFormatBits, 0});
      PutSequence(frame.receive_sequence, &out);
      break;
    case Format::kI:
      // The cleared bit 0 of N(S) is also what marks the frame as I-format, so N(S) has to come
      // first.
      PutSequence(frame.send_sequence, &out);
      PutSequence(frame.receive_sequence, &out);
      out.insert(out.end(), frame.asdu, frame.asdu + asdu_size);
      break;
  }
  return out;
}

std::string ToString(const Frame& frame) {
  switch (frame.format) {
    case Format::kU:
      return std::string("U ") + FunctionName(frame.function);
    case Format::kS:
      return "S N(R)=" + std::to_string(frame.receive_sequence);
    case Format::kI:
      return "I N(S)=" + std::to_string(frame.send_sequence) +
             " N(R)=" + std::to_string(frame.receive_sequence) + " ASDU " +
             std::to_string(frame.asdu_size) + " octets";
  }
  return "?";
}

const char* Describe(DecodeError error) {
  switch (error) {
    case DecodeError::kNone: return "no error";
    case DecodeError::kBadStartOctet: return "start octet is not 0x68";
    case DecodeError::kLengthBelowMinimum: return "APDU length below 4";
    case DecodeError::kLengthAboveMaximum: return "APDU length above 253";
    case DecodeError::kUWithoutFunction: return "U-format control field without a function bit";
    case DecodeError::kUWithSeveralFunctions:
      return "U-format control field with more than one function bit";
    case DecodeError::kUNonZeroOctets: return "U-format control octets 2 to 4 are not zero";
    case DecodeError::kSReservedBits: return "S-format control field with reserved bits set";
    case DecodeError::kIReservedBit: return "I-format control field with its reserved bit set";
    case DecodeError::kUWithAsdu: return "U-format frame carries an ASDU";
    case DecodeError::kSWithAsdu: return "S-format frame carries an ASDU";
  }
  return "unknown error";
}

DecodeResult Decode(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return NeedMore();
  if (data[0] != kStartOctet) return Error(0, DecodeError::kBadStartOctet);
  if (size < 2) return NeedMore();
  const std::size_t length = data[1];
  if (length < kMinApduLength) return Error(1, DecodeError::kLengthBelowMinimum);
  if (length > kMaxApduLength) return Error(1, DecodeError::kLengthAboveMaximum);
  // The first control octet decides the format, and every later check depends on that.
  if (size < 3) return NeedMore();

  const std::uint8_t* control = data + kHeaderOctets;
  DecodeResult result;
  Frame& frame = result.frame;
  // The low bits select the format: bit 0 clear is I, 01 is S and 11 is U.
  if ((control[0] & 0x01) == 0) {
    frame.format = Format::kI;
    // Bit 0 of octet 3 is not part of N(R) and is always 0, as in an S-format frame.
    if (size < 5) return NeedMore();
    if ((control[2] & 0x01) != 0) return Error(4, DecodeError::kIReservedBit);
  } else if ((control[0] & kFormatMask) == kSFormatBits) {
    frame.format = Format::kS;
    // The length can be judged only once the format is known, so the error points back to octet 1
    // although octet 2 has been read.
    if (length != kMinApduLength) return Error(1, DecodeError::kSWithAsdu);
    if (control[0] != kSFormatBits) return Error(2, DecodeError::kSReservedBits);
    if (size < 4) return NeedMore();
    if (control[1] != 0) return Error(3, DecodeError::kSReservedBits);
    if (size < 5) return NeedMore();
    if ((control[2] & 0x01) != 0) return Error(4, DecodeError::kSReservedBits);
  } else {
    frame.format = Format::kU;
    if (length != kMinApduLength) return Error(1, DecodeError::kUWithAsdu);
    const unsigned functions = control[0] & kUFunctionMask;
    if (functions == 0) return Error(2, DecodeError::kUWithoutFunction);
    // Subtracting 1 and masking clears the lowest set bit, so anything left means a second one:
    // 0x0c & 0x0b is 0x08, but 0x40 & 0x3f is 0.
    if ((functions & (functions - 1)) != 0) return Error(2, DecodeError::kUWithSeveralFunctions);
    for (std::size_t i = 1; i < kControlOctets; ++i) {
      if (size < kHeaderOctets + i + 1) return NeedMore();
      if (control[i] != 0) return Error(kHeaderOctets + i, DecodeError::kUNonZeroOctets);
    }
    // Exactly one of six function bits is set here and both format bits are 1, so the value
    // matches one of the six enumerators.
    frame.function = static_cast<UFunction>(control[0]);
  }
  // Waiting for the whole frame comes last, so a bad control field is reported without waiting for
  // the ASDU.
  if (size < kHeaderOctets + length) return NeedMore();

  if (frame.format == Format::kI) {
    frame.send_sequence = GetSequence(control);
    frame.asdu = control + kControlOctets;
    // An I-format frame of length 4 is accepted and has an ASDU of 0 octets.
    frame.asdu_size = length - kControlOctets;
  }
  if (frame.format != Format::kU) frame.receive_sequence = GetSequence(control + 2);
  result.status = DecodeResult::Status::kFrame;
  result.size = kHeaderOctets + length;
  return result;
}

// Drops the octets already decoded before adding new ones. Moving next_ into discarded_ leaves
// their sum, the stream position, unchanged. The erase and insert can move the storage, which is
// why ASDU pointers from earlier frames end here.
void FrameReader::Append(const std::uint8_t* data, std::size_t size) {
  pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(next_));
  discarded_ += next_;
  next_ = 0;
  pending_.insert(pending_.end(), data, data + size);
}

// Only a decoded frame moves next_. After an error the position stays put, so another call reports
// the same error.
DecodeResult FrameReader::Next() {
  DecodeResult result = Decode(pending_.data() + next_, pending_.size() - next_);
  switch (result.status) {
    case DecodeResult::Status::kFrame:
      next_ += result.size;
      break;
    case DecodeResult::Status::kError:
      // Decode counts from the slice it was given; adding the octets before that slice makes the
      // offset one in the stream.
      result.error_offset += discarded_ + next_;
      break;
    case DecodeResult::Status::kNeedMore:
      break;
  }
  return result;
}

}  // namespace kestro::iec104
