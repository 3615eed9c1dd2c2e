/*
 * Builds the program's option table on the first call and returns the same static object ever
 * after, so callers such as ProgramTables() can keep its address.
 */
#include "iec104-selfcheck/options.h"

const DaemonOptions& SelfcheckOptions() {
  using namespace common_options;
  static const DaemonOptions options = [] {
    DaemonOptions o;
    o.program = "iec104-selfcheck";
    o.major = 1, o.minor = 0, o.patch = 0;
    o.caption = "Usage: iec104-selfcheck [--decode HEX... | --peer HOST[:PORT] [--t1 SECONDS]]";
    o.command_line = {
        Help(), Version(),
        OptionSpec::Strings("decode", "decode octets given in hex (spaces optional) into frames"),
        OptionSpec::String("peer").WithHelp(
            "check the link to a controlled station: TESTFR, STARTDT and STOPDT "
            "(port 2404 by default; IPv6 literals in brackets)"),
        OptionSpec::Int("t1", 15, "seconds to wait for each confirmation")};
    // Also decides which manual page man_page_test.cpp looks for: ".1" here, ".8" and ".conf.5"
    // for programs with an option file.
    o.has_option_file = false;
    return o;
  }();
  return options;
}
