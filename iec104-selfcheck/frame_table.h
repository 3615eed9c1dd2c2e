// The self-check without arguments: the six U-format frames built by the frame library, each
// compared with the octets the standard gives and decoded back. Prints one line per frame and a
// summary on out; returns the exit status, 0 when all six hold.
#pragma once

#include <ostream>

int CheckUFrames(std::ostream& out);
