/*
 * Tests the framing in both directions, against literal octets as well as by decoding what was
 * encoded, so that matching mistakes in Encode and Decode cannot hide each other. Tables cover the
 * U functions, the sequence number bounds and the malformed frames. The stream tests cut the input
 * at different places and expect the same frames or the same error as from uncut input.
 * FrameReader is driven as a connection would drive it, with Append followed by Next until it
 * needs more.
 */
#include <kestro/iec104.h>

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace {

using namespace kestro::iec104;
using Octets = std::vector<std::uint8_t>;
using Status = DecodeResult::Status;

// Fills the ASDU with 1, 8, 15 and so on, modulo 256. As 7 is odd, no value repeats within 256
// octets, so a shifted or misplaced octet shows up in a comparison.
Octets AsduOf(std::size_t size) {
  Octets asdu(size);
  for (std::size_t i = 0; i < size; ++i) asdu[i] = static_cast<std::uint8_t>(i * 7 + 1);
  return asdu;
}

// The ASDU of the result points into the argument, so the vector passed in must outlive any use of
// it.
DecodeResult DecodeAll(const Octets& octets) { return Decode(octets.data(), octets.size()); }

// Takes each function through encoding, naming, confirmation and decoding. A confirmation row
// names itself as its confirmation, since Confirmation returns anything but an activation
// unchanged.
TEST(Iec104Frames, UFormatTable) {
  const struct {
    UFunction function;
    std::uint8_t control;
    const char* name;
    bool activation;
    UFunction confirmation;
  } rows[] = {
      {UFunction::kStartDtAct, 0x07, "STARTDT act", true, UFunction::kStartDtCon},
      {UFunction::kStartDtCon, 0x0b, "STARTDT con", false, UFunction::kStartDtCon},
      {UFunction::kStopDtAct, 0x13, "STOPDT act", true, UFunction::kStopDtCon},
      {UFunction::kStopDtCon, 0x23, "STOPDT con", false, UFunction::kStopDtCon},
      {UFunction::kTestFrAct, 0x43, "TESTFR act", true, UFunction::kTestFrCon},
      {UFunction::kTestFrCon, 0x83, "TESTFR con", false, UFunction::kTestFrCon},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const Octets octets = Encode(Frame::U(row.function));
    EXPECT_EQ(octets, (Octets{0x68, 0x04, row.control, 0x00, 0x00, 0x00}));
    EXPECT_STREQ(FunctionName(row.function), row.name);
    EXPECT_EQ(IsActivation(row.function), row.activation);
    EXPECT_EQ(Confirmation(row.function), row.confirmation);

    const DecodeResult decoded = DecodeAll(octets);
    ASSERT_EQ(decoded.status, Status::kFrame);
    EXPECT_EQ(decoded.size, 6u);
    EXPECT_EQ(decoded.frame.format, Format::kU);
    EXPECT_EQ(decoded.frame.function, row.function);
    EXPECT_EQ(ToString(decoded.frame), std::string("U ") + row.name);
  }
}

// N(S) and N(R) at the bounds; 32768 is taken modulo 32768.
TEST(Iec104Frames, SequenceNumbers) {
  const struct {
    std::uint16_t number;
    std::uint8_t low, high;  // the number shifted left by one, low octet first
    std::uint16_t decoded;
  } rows[] = {{0, 0x00, 0x00, 0}, {1, 0x02, 0x00, 1}, {32767, 0xfe, 0xff, 32767}, {32768, 0x00, 0x00, 0}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.number);
    const Octets s = Encode(Frame::S(row.number));
    EXPECT_EQ(s, (Octets{0x68, 0x04, 0x01, 0x00, row.low, row.high}));
    DecodeResult decoded = DecodeAll(s);
    ASSERT_EQ(decoded.status, Status::kFrame);
    EXPECT_EQ(decoded.frame.format, Format::kS);
    EXPECT_EQ(decoded.frame.receive_sequence, row.decoded);

    // N(S) and N(R) are told apart: N(R) is always 5 here.
    const Octets asdu = AsduOf(3);
    const Octets i = Encode(Frame::I(row.number, 5, asdu.data(), asdu.size()));
    // The length is 4 control octets plus 3 of ASDU, and N(R) 5 shifted left by one is 0x0a.
    EXPECT_EQ(i, (Octets{0x68, 0x07, row.low, row.high, 0x0a, 0x00, asdu[0], asdu[1], asdu[2]}));
    decoded = DecodeAll(i);
    ASSERT_EQ(decoded.status, Status::kFrame);
    EXPECT_EQ(decoded.frame.format, Format::kI);
    EXPECT_EQ(decoded.frame.send_sequence, row.decoded);
    EXPECT_EQ(decoded.frame.receive_sequence, 5);
    EXPECT_EQ(Octets(decoded.frame.asdu, decoded.frame.asdu + decoded.frame.asdu_size), asdu);
    EXPECT_EQ(decoded.frame.asdu, i.data() + 6);  // a view of the buffer, not a copy
  }
  EXPECT_EQ(NextSequence(0), 1);
  EXPECT_EQ(NextSequence(32766), 32767);
  // The number after 32767 is 0, because the counter has 15 bits although its type has 16.
  EXPECT_EQ(NextSequence(32767), 0);
}

TEST(Iec104Frames, AsduLengthBounds) {
  const Octets longest = AsduOf(kMaxAsduLength);
  const Octets frame = Encode(Frame::I(1, 2, longest.data(), longest.size()));
  // The longest frame is 2 header octets, 4 control octets and 249 of ASDU, with 253 in the length
  // octet.
  ASSERT_EQ(frame.size(), 255u);
  EXPECT_EQ(frame[1], 253);
  const DecodeResult decoded = DecodeAll(frame);
  ASSERT_EQ(decoded.status, Status::kFrame);
  EXPECT_EQ(decoded.frame.asdu_size, 249u);

  const Octets too_long = AsduOf(kMaxAsduLength + 1);
  try {
    Encode(Frame::I(1, 2, too_long.data(), too_long.size()));
    // Reached only when Encode does not throw; the message check below then never runs.
    FAIL() << "an ASDU of 250 octets was encoded";
  } catch (const std::invalid_argument& e) {
    // The message has to name the rejected size, not just the limit.
    EXPECT_NE(std::string(e.what()).find("250"), std::string::npos) << e.what();
  }
}

// Three frames of the three formats back to back, fed to a reader in two reads split at every
// offset: the same three frames come out, and nothing before the split is a frame too early.
TEST(Iec104Frames, StreamSplitAtEveryOffset) {
  const Octets asdu = AsduOf(14);
  Octets stream = Encode(Frame::U(UFunction::kStartDtCon));
  for (const Octets& more : {Encode(Frame::I(1, 2, asdu.data(), asdu.size())), Encode(Frame::S(5))})
    stream.insert(stream.end(), more.begin(), more.end());
  // The frames take 6, 2 + 4 + 14 = 20 and 6 octets, so they end at offsets 6, 26 and 32; the
  // expected counts below rest on this.
  ASSERT_EQ(stream.size(), 32u);

  // Both ends are included, so at split 0 the first read is empty and at split 32 the second one
  // is.
  for (std::size_t split = 0; split <= stream.size(); ++split) {
    SCOPED_TRACE("split at " + std::to_string(split));
    FrameReader reader;
    std::vector<Frame> frames;
    std::vector<Octets> asdus;
    // Takes frames until the reader needs more octets. A failed ASSERT leaves only this lambda,
    // and the frame counts checked after each call then show the loss.
    auto drain = [&] {
      for (;;) {
        const DecodeResult r = reader.Next();
        if (r.status == Status::kNeedMore) return;
        ASSERT_EQ(r.status, Status::kFrame) << Describe(r.error);
        frames.push_back(r.frame);
        // The octets are copied at once because the next Append ends the validity of the frame's
        // pointer. For U and S frames the pointer is null and the size 0, which gives an empty
        // vector.
        asdus.emplace_back(r.frame.asdu, r.frame.asdu + r.frame.asdu_size);
      }
    };
    reader.Append(stream.data(), split);
    drain();
    // A frame counts once its last octet is in: split 25 gives one frame, split 26 gives two.
    EXPECT_EQ(frames.size(), split >= 32 ? 3u : split >= 26 ? 2u : split >= 6 ? 1u : 0u);
    reader.Append(stream.data() + split, stream.size() - split);
    drain();
    ASSERT_EQ(frames.size(), 3u);
    EXPECT_EQ(frames[0].format, Format::kU);
    EXPECT_EQ(frames[0].function, UFunction::kStartDtCon);
    EXPECT_EQ(frames[1].format, Format::kI);
    EXPECT_EQ(frames[1].send_sequence, 1);
    EXPECT_EQ(frames[1].receive_sequence, 2);
    // The saved copy is compared, since frames[1].asdu may no longer point at live octets after
    // the second Append.
    EXPECT_EQ(asdus[1], asdu);
    // ToString prints the size of the ASDU and does not follow its pointer, so it can be used on
    // this older frame.
    EXPECT_EQ(ToString(frames[1]), "I N(S)=1 N(R)=2 ASDU 14 octets");
    EXPECT_EQ(frames[2].format, Format::kS);
    EXPECT_EQ(ToString(frames[2]), "S N(R)=5");
  }
}

// Calls Decode directly and steps through the buffer by each result's size, which is how a caller
// without a FrameReader moves from frame to frame.
TEST(Iec104Frames, ThreeFramesInOneBuffer) {
  Octets buffer;
  for (UFunction f : {UFunction::kTestFrAct, UFunction::kStartDtAct, UFunction::kStopDtAct}) {
    const Octets octets = Encode(Frame::U(f));
    buffer.insert(buffer.end(), octets.begin(), octets.end());
  }
  std::size_t offset = 0;
  for (UFunction f : {UFunction::kTestFrAct, UFunction::kStartDtAct, UFunction::kStopDtAct}) {
    const DecodeResult r = Decode(buffer.data() + offset, buffer.size() - offset);
    ASSERT_EQ(r.status, Status::kFrame);
    EXPECT_EQ(r.frame.function, f);
    offset += r.size;
  }
  EXPECT_EQ(offset, buffer.size());
  // The pointer is now one past the end; with size 0 Decode returns before it reads an octet.
  EXPECT_EQ(Decode(buffer.data() + offset, 0).status, Status::kNeedMore);
}

// Every malformed frame, whole and cut short: a prefix is "need more" or the same error.
TEST(Iec104Frames, ErrorsWithOffsetAndCause) {
  const struct {
    const char* what;
    Octets octets;
    std::size_t offset;
    DecodeError error;
  } rows[] = {
      {"start octet", {0x67, 0x04, 0x07, 0, 0, 0}, 0, DecodeError::kBadStartOctet},
      {"length 3", {0x68, 0x03, 0x07, 0, 0}, 1, DecodeError::kLengthBelowMinimum},
      {"length 0", {0x68, 0x00}, 1, DecodeError::kLengthBelowMinimum},
      {"length 254", {0x68, 0xfe, 0x00}, 1, DecodeError::kLengthAboveMaximum},
      {"U no function bit", {0x68, 0x04, 0x03, 0, 0, 0}, 2, DecodeError::kUWithoutFunction},
      {"U two function bits", {0x68, 0x04, 0x0f, 0, 0, 0}, 2, DecodeError::kUWithSeveralFunctions},
      {"U all function bits", {0x68, 0x04, 0xff, 0, 0, 0}, 2, DecodeError::kUWithSeveralFunctions},
      {"U octet 2", {0x68, 0x04, 0x43, 0x01, 0, 0}, 3, DecodeError::kUNonZeroOctets},
      {"U octet 3", {0x68, 0x04, 0x43, 0, 0x80, 0}, 4, DecodeError::kUNonZeroOctets},
      {"U octet 4", {0x68, 0x04, 0x43, 0, 0, 0x01}, 5, DecodeError::kUNonZeroOctets},
      {"S octet 1 bits", {0x68, 0x04, 0x05, 0, 0, 0}, 2, DecodeError::kSReservedBits},
      {"S octet 2", {0x68, 0x04, 0x01, 0x01, 0, 0}, 3, DecodeError::kSReservedBits},
      {"S N(R) bit 0", {0x68, 0x04, 0x01, 0, 0x01, 0}, 4, DecodeError::kSReservedBits},
      {"I N(R) bit 0", {0x68, 0x05, 0x02, 0, 0x09, 0x9a, 0x01}, 4, DecodeError::kIReservedBit},
      {"U with ASDU", {0x68, 0x05, 0x43, 0, 0, 0, 0x01}, 1, DecodeError::kUWithAsdu},
      {"S with ASDU", {0x68, 0x05, 0x01, 0, 0, 0, 0x01}, 1, DecodeError::kSWithAsdu},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    const DecodeResult whole = DecodeAll(row.octets);
    ASSERT_EQ(whole.status, Status::kError);
    EXPECT_EQ(whole.error_offset, row.offset);
    EXPECT_EQ(whole.error, row.error) << Describe(whole.error);
    // Cuts the same octets at every shorter length. The start octet row fails from size 1 on,
    // while the I-format row needs more up to size 4 and fails from size 5, before its ASDU is
    // complete. A prefix that decoded as a frame would fail the status check.
    for (std::size_t size = 0; size < row.octets.size(); ++size) {
      const DecodeResult prefix = Decode(row.octets.data(), size);
      if (prefix.status == Status::kNeedMore) continue;
      EXPECT_EQ(prefix.status, Status::kError) << size;
      EXPECT_EQ(prefix.error, row.error) << size;
      EXPECT_EQ(prefix.error_offset, row.offset) << size;
    }
  }
}

// Puts a good frame of 6 octets ahead of the bad one, so an offset counted from the current buffer
// would differ from one counted in the stream.
TEST(Iec104Frames, ReaderCountsErrorOffsetsInTheStream) {
  FrameReader reader;
  const Octets good = Encode(Frame::U(UFunction::kTestFrCon));
  reader.Append(good.data(), good.size());
  ASSERT_EQ(reader.Next().status, Status::kFrame);
  const Octets bad = {0x68, 0x04, 0x43, 0x00, 0x07, 0x00};
  // The first three octets are valid so far: start, length 4 and a single function bit. The faulty
  // 0x07 is at index 4 and arrives with the second half.
  reader.Append(bad.data(), 3);
  EXPECT_EQ(reader.Next().status, Status::kNeedMore);
  // The first half of bad is still pending and must survive this Append, which discards nothing
  // because next_ is 0.
  reader.Append(bad.data() + 3, 3);
  const DecodeResult r = reader.Next();
  ASSERT_EQ(r.status, Status::kError);
  EXPECT_EQ(r.error, DecodeError::kUNonZeroOctets);
  // The 6 octets of the good frame were discarded by the Append after it, and the fault is at
  // offset 4 in the bad one, so the stream offset is 10.
  EXPECT_EQ(r.error_offset, 6u + 4u);
}

}  // namespace
