// iec104-selfcheck end to end: the real binary, its frame table, --decode, and --peer against the
// controlled-station stand-in on loopback.
#include "testsupport/iec104_station.h"
#include "testsupport/process.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;
using Mode = testsupport::Iec104Station::Mode;

// What a finished run leaves to check: its exit status and its collected output.
struct Outcome {
  int status;
  std::string out;
};

// Puts the path of the binary in front, so callers pass just the arguments a user would type.
Outcome RunSelfcheck(std::vector<std::string> args) {
  args.insert(args.begin(), testsupport::Binary("iec104-selfcheck"));
  Outcome outcome;
  outcome.status = testsupport::RunToEnd(args, &outcome.out);
  return outcome;
}

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// The exact output is compared, which fixes the column widths and the summary line as well as the
// octets.
TEST(Iec104Selfcheck, FrameTable) {
  const Outcome r = RunSelfcheck({});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out,
            "STARTDT act  68 04 07 00 00 00  ok\n"
            "STARTDT con  68 04 0b 00 00 00  ok\n"
            "STOPDT act   68 04 13 00 00 00  ok\n"
            "STOPDT con   68 04 23 00 00 00  ok\n"
            "TESTFR act   68 04 43 00 00 00  ok\n"
            "TESTFR con   68 04 83 00 00 00  ok\n"
            "6 of 6 frames ok\n");
}

// These rows end before a connection is tried: they print help or the version, or are turned down
// while the command line, t1 or the peer address is checked. No station is therefore needed.
TEST(Iec104Selfcheck, CommandLine) {
  const struct {
    std::vector<std::string> args;
    int status;
    const char* output;  // contained in the output
  } rows[] = {
      {{"-h"}, 0, "--peer"},
      {{"--help"}, 0, "--t1"},
      {{"-V"}, 0, "Version: iec104-selfcheck v1.0.0"},
      {{"--nonsense"}, 1, "Error: "},
      {{"stray"}, 1, "Error: "},
      {{"--decode"}, 1, "Error: "},
      {{"--peer", "127.0.0.1", "--t1", "x"}, 1, "Error: "},
      {{"--decode", "68040b000000", "--peer", "127.0.0.1"}, 1, "Error: --decode and --peer"},
      {{"--peer", "127.0.0.1", "--t1", "0"}, 1, "Error: --t1 must be at least 1 second"},
      {{"--peer", "[::1"}, 1, "Error: no closing bracket"},
      {{"--peer", "[::1]x"}, 1, "Error: text after the bracketed address"},
      {{"--peer", "127.0.0.1:65536"}, 1, "Error: bad port"},
      {{"--peer", "127.0.0.1:"}, 1, "Error: bad port"},
      {{"--peer", ":2404"}, 1, "Error: no host"},
  };
  for (const auto& row : rows) {
    const Outcome r = RunSelfcheck(row.args);
    // Names the option and its first value in a failure message; the size check keeps a row with
    // one argument from reading past the end.
    SCOPED_TRACE(row.args[0] + (row.args.size() > 1 ? " " + row.args[1] : ""));
    EXPECT_EQ(r.status, row.status) << r.out;
    EXPECT_TRUE(Contains(r.out, row.output)) << r.out;
  }
}

// Sequence numbers sit above the lowest bit of their two octets, low octet first: 0a 00 is 10, and
// 10 >> 1 gives N(R)=5, while fe ff gives 0xfffe >> 1 = 32767. Failing rows also fix the offset,
// which counts from the first octet of the whole input, and show that frames before the error are
// still printed.
TEST(Iec104Selfcheck, Decode) {
  // With the four control octets this makes 18, the 0x12 in the length octet of the row that uses
  // it.
  const std::string asdu14 = "0d 01 03 00 01 00 01 00 00 00 00 bc 41 00";
  // Each element of hex becomes an argument of its own, so the rows also cover frames split over
  // arguments and several frames within one.
  const struct {
    std::vector<std::string> hex;
    int status;
    const char* output;  // the whole output
  } rows[] = {
      {{"68 04 0b 00 00 00"}, 0, "U STARTDT con\n"},
      {{"680401000a00"}, 0, "S N(R)=5\n"},
      {{"68", "12", "02 00 04 00", asdu14}, 0, "I N(S)=1 N(R)=2 ASDU 14 octets\n"},
      {{"68 04 43 00 00 00 68 04 01 00 fe ff", "68 04 83 00 00 00"}, 0,
       "U TESTFR act\nS N(R)=32767\nU TESTFR con\n"},
      {{"68 04 43 00 00 00", "67 04 43 00 00 00"}, 1,
       "U TESTFR act\nerror at offset 6: start octet is not 0x68\n"},
      {{"68 04 43 00 07 00"}, 1, "error at offset 4: U-format control octets 2 to 4 are not zero\n"},
      {{"68 fe"}, 1, "error at offset 1: APDU length above 253\n"},
      {{"68 04 43 00"}, 1, "error at offset 0: frame cut short after 4 octets\n"},
      {{"68 04 0g"}, 1, "Error: not hex: 'g' in octet 3\n"},
      {{"0x68"}, 1, "Error: not hex: 'x' in octet 1\n"},
      {{"68 0"}, 1, "Error: octet 2 has one hex digit\n"},
      {{"680", "4"}, 1, "Error: octet 2 has one hex digit\n"},
      {{"6 8"}, 1, "Error: octet 1 has one hex digit\n"},
      {{" "}, 1, "Error: no octets to decode\n"},
  };
  for (const auto& row : rows) {
    std::vector<std::string> args = {"--decode"};
    args.insert(args.end(), row.hex.begin(), row.hex.end());
    SCOPED_TRACE(row.hex[0]);
    const Outcome r = RunSelfcheck(args);
    EXPECT_EQ(r.status, row.status);
    EXPECT_EQ(r.out, row.output);
  }
}

// --peer against the stand-in in each of its modes.
TEST(Iec104Selfcheck, PeerModes) {
  // The exchange lines end in two blanks because a round-trip time, different in each run, follows
  // there.
  const std::vector<std::string> kConfirmed = {"TESTFR act -> TESTFR con  ",
                                               "STARTDT act -> STARTDT con  ",
                                               "STOPDT act -> STOPDT con  ",
                                               "link check ok: 3 of 3 exchanges confirmed"};
  const struct {
    const char* what;
    Mode mode;
    int status;
    std::vector<std::string> lines;  // each contained in the output, in this order
  } rows[] = {
      {"confirm", Mode::kConfirm, 0, kConfirmed},
      {"interleave", Mode::kInterleave, 0,
       {"received S N(R)=0, skipped", "TESTFR act -> TESTFR con", "STARTDT act -> STARTDT con",
        "received I N(S)=0 N(R)=0 ASDU 14 octets, skipped",
        "received TESTFR act, answered with TESTFR con", "STOPDT act -> STOPDT con",
        "link check ok"}},
      {"silent", Mode::kSilent, 1, {"link check failed: no TESTFR con within t1 = 1 s"}},
      {"garbage", Mode::kGarbage, 1,
       {"link check failed: malformed frame from the station at offset 0: start octet is not 0x68"}},
      {"wrong", Mode::kWrongConfirmation, 1,
       {"link check failed: TESTFR act answered with STARTDT con"}},
      {"close", Mode::kClose, 1,
       {"link check failed: connection closed by the station while waiting for TESTFR con"}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    // A new station for each row keeps the frames it has received apart from those of other modes.
    testsupport::Iec104Station station(row.mode);
    // A steady clock is used because a change of the system time must not upset the bounds below.
    const auto start = std::chrono::steady_clock::now();
    const Outcome r = RunSelfcheck({"--peer", "127.0.0.1:" + std::to_string(station.port()), "--t1", "1"});
    const auto elapsed = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(r.status, row.status) << r.out;
    // Each search begins after the previous match, so lines that are present but in the wrong
    // order fail. After a miss the position stays where it was, and the remaining lines are still
    // looked for.
    std::size_t from = 0;
    for (const std::string& line : row.lines) {
      const std::size_t at = r.out.find(line, from);
      EXPECT_NE(at, std::string::npos) << "no \"" << line << "\" in order in\n" << r.out;
      if (at != std::string::npos) from = at + line.size();
    }
    // The silent station must use up the whole t1 of 1 s, which shows that the check really
    // waited. The upper bound of 5 s leaves room for a slow machine but catches a wait that
    // ignores t1.
    if (row.mode == Mode::kSilent) {
      EXPECT_GE(elapsed, 1s);
      EXPECT_LT(elapsed, 5s);
    }
    if (row.mode == Mode::kConfirm) {
      // Comparing the complete list shows that the program sent its three activations in order and
      // nothing else.
      EXPECT_EQ(station.Received(),
                (std::vector<std::string>{"U TESTFR act", "U STARTDT act", "U STOPDT act"}));
    }
  }
}

// Host names, IPv6 literals in brackets and the default port.
TEST(Iec104Selfcheck, PeerAddresses) {
  // Stations with a port of their own are addressed through port(), so those rows do not depend on
  // a fixed number.
  testsupport::Iec104Station v4(Mode::kConfirm);
  testsupport::Iec104Station v6(Mode::kConfirm, "::1");
  // The row without a port can succeed only if a station listens on 2404, so that port has to be
  // free on the machine running the test.
  testsupport::Iec104Station default_port(Mode::kConfirm, "127.0.0.1", 2404);
  const std::string rows[] = {"localhost:" + std::to_string(v4.port()),
                              "[::1]:" + std::to_string(v6.port()), "127.0.0.1"};
  for (const std::string& peer : rows) {
    SCOPED_TRACE(peer);
    const Outcome r = RunSelfcheck({"--peer", peer, "--t1", "2"});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(Contains(r.out, "link check ok")) << r.out;
  }
  // Without --t1 this run uses the default of 15 s. It looks at the printed endpoint, where the
  // IPv6 address must appear in brackets.
  EXPECT_TRUE(Contains(RunSelfcheck({"--peer", "[::1]:" + std::to_string(v6.port())}).out, "connected to [::1]:"));
}

TEST(Iec104Selfcheck, PeerRefusedOrUnknown) {
  // The port is taken from a station that is destroyed at the end of the inner block. It was valid
  // a moment ago and now has no listener, so connecting to it is refused instead of timing out.
  unsigned short closed_port;
  {
    testsupport::Iec104Station gone(Mode::kConfirm);
    closed_port = gone.port();
  }
  Outcome r = RunSelfcheck({"--peer", "127.0.0.1:" + std::to_string(closed_port), "--t1", "1"});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(Contains(r.out, "link check failed: connection to 127.0.0.1:" +
                                  std::to_string(closed_port) + " refused"))
      << r.out;

  // The .invalid top-level domain is reserved and never resolves, so this row fails at name lookup
  // whatever the network.
  r = RunSelfcheck({"--peer", "no-such-station.invalid", "--t1", "1"});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(Contains(r.out, "link check failed: cannot resolve no-such-station.invalid")) << r.out;
}

}  // namespace
