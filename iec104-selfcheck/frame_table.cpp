/*
 * Builds each U-format frame with the library, compares it with octets written out by hand, then
 * checks that decoding gives back the same function. Comparing with fixed octets matters because
 * an encoder and a decoder that share a mistake would still agree with each other.
 */
#include "iec104-selfcheck/frame_table.h"

#include "iec104-selfcheck/hex.h"

#include <kestro/iec104.h>

#include <iomanip>
#include <iterator>
#include <vector>

namespace iec = kestro::iec104;

int CheckUFrames(std::ostream& out) {
  // Written out as the standard lays them out, independent of the library's own table.
  const struct {
    iec::UFunction function;
    std::vector<std::uint8_t> octets;
  } kStandard[] = {
      {iec::UFunction::kStartDtAct, {0x68, 0x04, 0x07, 0x00, 0x00, 0x00}},
      {iec::UFunction::kStartDtCon, {0x68, 0x04, 0x0b, 0x00, 0x00, 0x00}},
      {iec::UFunction::kStopDtAct, {0x68, 0x04, 0x13, 0x00, 0x00, 0x00}},
      {iec::UFunction::kStopDtCon, {0x68, 0x04, 0x23, 0x00, 0x00, 0x00}},
      {iec::UFunction::kTestFrAct, {0x68, 0x04, 0x43, 0x00, 0x00, 0x00}},
      {iec::UFunction::kTestFrCon, {0x68, 0x04, 0x83, 0x00, 0x00, 0x00}},
  };
  int good = 0;
  for (const auto& row : kStandard) {
    const std::vector<std::uint8_t> built = iec::Encode(iec::Frame::U(row.function));
    // setw holds for the next item only, so the name is padded to 13 columns and the octets follow
    // unpadded.
    out << std::left << std::setw(13) << iec::FunctionName(row.function) << HexText(built) << "  ";
    const iec::DecodeResult decoded = iec::Decode(built.data(), built.size());
    // Wrong octets are reported first; the decoded result is judged only when the encoding is
    // right, so a row shows one cause.
    if (built != row.octets) {
      out << "FAIL expected " << HexText(row.octets) << "\n";
    } else if (decoded.status != iec::DecodeResult::Status::kFrame || decoded.size != built.size() ||
               decoded.frame.format != iec::Format::kU || decoded.frame.function != row.function) {
      out << "FAIL decodes as "
          << (decoded.status == iec::DecodeResult::Status::kFrame ? iec::ToString(decoded.frame)
                                                                  : "no frame")
          << "\n";
    } else {
      out << "ok\n";
      ++good;
    }
  }
  // The total comes from the table, so an added row is counted without a change here.
  const int total = static_cast<int>(std::size(kStandard));
  out << good << " of " << total << " frames ok" << std::endl;
  return good == total ? 0 : 1;
}
