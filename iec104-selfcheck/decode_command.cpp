/*
 * Joins the hex arguments into one octet string and walks through it frame by frame, moving on by
 * the size the decoder reports. Frames before a bad one are still printed, and the first error
 * ends the run.
 */
#include "iec104-selfcheck/decode_command.h"

#include "iec104-selfcheck/hex.h"

#include <kestro/iec104.h>

namespace iec = kestro::iec104;

int DecodeCommand(const std::vector<std::string>& hex_arguments, std::ostream& out) {
  std::string text;
  // The added blank keeps an octet from spanning two arguments: "680" and "4" fail instead of
  // giving 68 04.
  for (const std::string& argument : hex_arguments) text += argument + " ";
  std::vector<std::uint8_t> octets;
  std::string error;
  if (!ParseHex(text, &octets, &error)) {
    out << "Error: " << error << std::endl;
    return 1;
  }
  std::size_t offset = 0;
  while (offset < octets.size()) {
    const iec::DecodeResult r = iec::Decode(octets.data() + offset, octets.size() - offset);
    switch (r.status) {
      case iec::DecodeResult::Status::kFrame:
        out << iec::ToString(r.frame) << "\n";
        offset += r.size;
        break;
      case iec::DecodeResult::Status::kError:
        // The decoder counts from the start of its frame, so a bad start octet in a second frame
        // after one of 6 octets is reported at 6 + 0 = 6.
        out << "error at offset " << offset + r.error_offset << ": " << iec::Describe(r.error)
            << std::endl;
        return 1;
      case iec::DecodeResult::Status::kNeedMore:
        out << "error at offset " << offset << ": frame cut short after "
            << octets.size() - offset << " octets" << std::endl;
        return 1;
    }
  }
  out.flush();
  return 0;
}
