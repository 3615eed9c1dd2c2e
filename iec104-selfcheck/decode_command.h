// --decode: octets pasted from a capture, given in hex, decoded into frames. Prints one line per
// frame on out ("U STARTDT con", "S N(R)=5", "I N(S)=1 N(R)=2 ASDU 14 octets"); text that is not
// hex, a malformed frame (its offset and cause) or a frame cut short ends with status 1.
#pragma once

#include <ostream>
#include <string>
#include <vector>

int DecodeCommand(const std::vector<std::string>& hex_arguments, std::ostream& out);
