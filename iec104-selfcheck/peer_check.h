// --peer: the live self-check of a link to a controlled station. It connects over TCP, then sends
// TESTFR act, STARTDT act and STOPDT act in turn, each awaiting its confirmation for at most t1,
// and prints each exchange with its round-trip time. I- and S-format frames from the station are
// reported and skipped; a TESTFR act from the station is answered. Returns the exit status: 0
// when all three were confirmed, 1 with the reason on out otherwise.
//
// Runs on the calling thread with an event loop of its own.
#pragma once

#include <chrono>
#include <ostream>
#include <string>

struct PeerAddress {
  std::string host;  // a name or an address literal, without brackets
  std::string port;  // digits
};

// "HOST", "HOST:PORT", "[V6]", "[V6]:PORT"; an address with several colons and no brackets is an
// IPv6 literal without a port. False with the reason in *error.
bool ParsePeer(const std::string& text, PeerAddress* peer, std::string* error);

int CheckPeer(const PeerAddress& peer, std::chrono::seconds t1, std::ostream& out);
