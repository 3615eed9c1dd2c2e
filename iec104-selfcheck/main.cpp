/*
 * Picks one of three runs from the command line: decoding given octets, checking a live peer or,
 * with neither option, the built-in frame table. The chosen run's status becomes the exit status.
 */
#include "common/config.h"
#include "iec104-selfcheck/decode_command.h"
#include "iec104-selfcheck/frame_table.h"
#include "iec104-selfcheck/options.h"
#include "iec104-selfcheck/peer_check.h"

#include <iostream>
#include <string>
#include <vector>

int main(int argc, char** argv) {
  Config::Handle(SelfcheckOptions(), argc, argv);
  const bool decode = Config::FlagEnabled("decode");
  const bool peer = Config::FlagEnabled("peer");
  if (decode && peer) {
    std::cout << "Error: --decode and --peer cannot be used together" << std::endl;
    return 1;
  }
  if (decode) return DecodeCommand(Config::Get<std::vector<std::string>>("decode"), std::cout);
  if (!peer) return CheckUFrames(std::cout);

  PeerAddress address;
  std::string error;
  const int t1 = Config::Get<int>("t1");
  // An empty error text stands for success here, so ParsePeer's result is not looked at; each of
  // its failures sets a reason.
  if (t1 < 1) error = "--t1 must be at least 1 second";
  else ParsePeer(Config::Get<std::string>("peer"), &address, &error);
  if (!error.empty()) {
    std::cout << "Error: " << error << std::endl;
    return 1;
  }
  return CheckPeer(address, std::chrono::seconds(t1), std::cout);
}
