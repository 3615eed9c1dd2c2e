/*
 * Runs Config::Parse on real option files and checks its status, its output and the static state
 * it leaves behind. TestDaemon builds the option table, a test may alter it, WriteOptionFile puts
 * the file in place, and ParseWith does the run; look-ups through Config then refer to the latest
 * run. The files lie at fixed paths under /etc, so the tests need write access there and must not
 * run at the same time as another copy.
 */
#include "common/config.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Shared by the fixture, the table and the expected messages, which contain this path.
const char* kOptionFile = "/etc/config_test.conf";

// A daemon table that exercises every kind of option; the option file is fixed unless a test
// clears fixed_option_file.
DaemonOptions TestDaemon() {
  using namespace common_options;
  DaemonOptions o;
  o.program = "testd";
  o.major = 3, o.minor = 14, o.patch = 15;
  o.caption = "Usage: testd [OPTIONS]";
  // Command-line options only; "http,p" declares a long and a short form of one switch.
  o.command_line = {Help(), ConfigPath("/etc/testd.json"), Version(), Debug(), ReadyFile(),
                    OptionSpec::Switch("http,p", "Show HTTP messages"), Redis()};
  o.command_line.push_back(Check());
  // The mix matters to the tests below: api_key has no default and stands for an absent option,
  // qos has bounds of its own, and note and path exercise the column layout of the help text.
  o.option_file = {SyslogLevel(4), SyslogFacility(), OptionSpec::Int("rate", 10),
                   OptionSpec::String("api_key"), OptionSpec::Bool("retain", true),
                   OptionSpec::Int("qos", 0).Within(0, 2),
                   OptionSpec::String("note", "").WithHelp("A long text that goes beyond its column and so is wrapped."),
                   OptionSpec::String("path", "/var/lib/testd/a-long-folder").WithHelp("Where.")};
  o.fixed_option_file = kOptionFile;
  o.ignore_undeclared_in_file = true;
  return o;
}

// A status of -1 means that the daemon would go on; 0 and 1 are exit statuses.
struct Outcome {
  int status;
  std::string out;
};

// args is taken by value and changed before the pointers are collected, since an insertion
// afterwards could leave them dangling. The closing null pointer is not counted: {"-d", "7"} gives
// an argc of 3 and four pointers.
Outcome ParseWith(const DaemonOptions& daemon, std::vector<std::string> args) {
  args.insert(args.begin(), "testd");
  std::vector<const char*> argv;
  for (const std::string& a : args) argv.push_back(a.c_str());
  argv.push_back(nullptr);
  std::ostringstream out;
  // Config keeps the table for its look-ups after Parse.
  static DaemonOptions kept;
  kept = daemon;
  const int status = Config::Parse(kept, static_cast<int>(args.size()), argv.data(), out);
  return {status, out.str()};
}

// The temporary stream closes at the end of the statement, so the text is on disk before Parse
// opens the file.
void WriteOptionFile(const std::string& text) {
  std::ofstream(kOptionFile, std::ios::trunc) << text;
}

// Removes the file before each test as well, in case an aborted run left one. Config itself is not
// reset here; each test gets fresh state from its own Parse.
class ConfigTest : public ::testing::Test {
 protected:
  void SetUp() override { std::remove(kOptionFile); }
  void TearDown() override { std::remove(kOptionFile); }
};

TEST_F(ConfigTest, DefaultsWithoutArgumentsOrOptionFile) {
  ASSERT_EQ(ParseWith(TestDaemon(), {}).status, -1);
  EXPECT_EQ(Config::Get<int>("debug"), -1);
  EXPECT_EQ(Config::Get<int>("syslog_level"), 4);
  EXPECT_EQ(Config::Get<int>("syslog_facility"), 0);
  EXPECT_EQ(Config::Get<int>("rate"), 10);
  EXPECT_TRUE(Config::Get<bool>("retain"));
  EXPECT_EQ(Config::Get<std::string>("config"), "/etc/testd.json");
  // readyfile was not given, but its default puts it into the map; http, a switch, and api_key,
  // which has no default, stay absent.
  EXPECT_TRUE(Config::FlagEnabled("readyfile"));
  EXPECT_EQ(Config::Get<std::string>("readyfile"), "");
  EXPECT_FALSE(Config::FlagEnabled("http"));
  EXPECT_FALSE(Config::FlagEnabled("api_key"));
}

// api_key belongs to the option file, so its message starts with that path. config is present but
// holds a string, so reading it as an int fails with the other message.
TEST_F(ConfigTest, GetErrorsNameTheOption) {
  ASSERT_EQ(ParseWith(TestDaemon(), {}).status, -1);
  try {
    Config::Get<std::string>("api_key");
    FAIL() << "no exception";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "/etc/config_test.conf: Could not find configuration variable: api_key");
  }
  try {
    Config::Get<int>("config");
    FAIL() << "no exception";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Failed to get variable: config");
  }
}

TEST_F(ConfigTest, SwitchesCountOnlyWhenGiven) {
  for (const char* form : {"--http", "-p"}) {
    ASSERT_EQ(ParseWith(TestDaemon(), {form}).status, -1);
    EXPECT_TRUE(Config::FlagEnabled("http")) << form;
  }
}

TEST_F(ConfigTest, OptionFileValuesAndComments) {
  // Covers a comment, a blank line, "=" with and without spaces, and an undeclared name, which
  // this table accepts.
  WriteOptionFile("# a comment\n\nrate = 25\napi_key=secret\nretain=false\nunknown_name=1\n");
  ASSERT_EQ(ParseWith(TestDaemon(), {"-c", "/tmp/other.json", "-d", "7"}).status, -1);
  EXPECT_EQ(Config::Get<int>("rate"), 25);
  EXPECT_EQ(Config::Get<std::string>("api_key"), "secret");
  EXPECT_FALSE(Config::Get<bool>("retain"));
  EXPECT_EQ(Config::Get<int>("debug"), 7);
  // config names another file, but the option file stays the fixed one.
  EXPECT_EQ(Config::Get<std::string>("config"), "/tmp/other.json");
}

TEST_F(ConfigTest, OptionFileNamedByConfig) {
  DaemonOptions daemon = TestDaemon();
  // Without a fixed path, the value of "config" decides which file is read.
  daemon.fixed_option_file.clear();
  const std::string path = "/etc/config_test_named.conf";
  std::ofstream(path, std::ios::trunc) << "rate=3\n";
  ASSERT_EQ(ParseWith(daemon, {"--config", path}).status, -1);
  EXPECT_EQ(Config::Get<int>("rate"), 3);
  // The fixture removes only kOptionFile, so this file has to be removed here.
  std::remove(path.c_str());
}

// Whatever the source of the error, the caller sees status 1 and a single form of output. The last
// case holds because this table reads the option file before it answers -h.
TEST_F(ConfigTest, ErrorsEndWithStatusOne) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    const char* option_file;
    bool ignore_undeclared;
  };
  const Case cases[] = {
      {"undeclared command-line option", {"--bogus"}, "", true},
      {"option-file name on the command line", {"--syslog_level", "3"}, "", true},
      {"missing value", {"-d"}, "", true},
      {"value that does not convert", {"-d", "x"}, "", true},
      {"positional argument", {"extra"}, "", true},
      {"repeated option", {"-d", "1", "-d", "2"}, "", true},
      {"word for a number in the file", {}, "syslog_level=high\n", true},
      {"undeclared name in the file where refused", {}, "unknown_name=1\n", false},
      {"help with a broken option file", {"-h"}, "syslog_level=high\n", true},
  };
  for (const Case& c : cases) {
    WriteOptionFile(c.option_file);
    DaemonOptions daemon = TestDaemon();
    daemon.ignore_undeclared_in_file = c.ignore_undeclared;
    const Outcome outcome = ParseWith(daemon, c.args);
    EXPECT_EQ(outcome.status, 1) << c.name;
    // rfind with position 0 can match only at the start of the output, so this is a prefix test.
    EXPECT_EQ(outcome.out.rfind("Error: ", 0), 0u) << c.name << ": " << outcome.out;
    EXPECT_EQ(outcome.out.back(), '\n') << c.name;
  }
}

// A problem of the option file names the file and the line, and never repeats a value that may be
// a secret.
TEST_F(ConfigTest, OptionFileProblemsNameFileAndLine) {
  const std::string at = std::string(kOptionFile) + ":2: ";
  struct Case {
    const char* line;
    bool ignore_undeclared;
    std::string error;  // after "Error: "
  };
  // A suggestion is expected only where a declared name is close: "rtae" leads to "rate", while
  // "colour" gets none. The int bounds are tried just outside both ends, as with -1 and 3 for qos.
  const Case cases[] = {
      {"api_key s3cret-PW", true, at + "no \"=\" after \"api_key\""},
      {"s3cret-PW", true, at + "not a \"name = value\" line"},
      {"= s3cret-PW", true, at + "no option name before \"=\""},
      {"api_kye = s3cret-PW", false, at + "unknown key \"api_kye\"; did you mean \"api_key\"?"},
      {"rate = fast", true, at + "the argument ('fast') for option 'rate' is invalid"},
      {"qos = 3", true, at + "qos 3 is out of range (0 to 2)"},
      {"qos = -1", true, at + "qos -1 is out of range (0 to 2)"},
      {"syslog_level = 12", true, at + "syslog_level 12 is out of range (0 to 7)"},
      {"syslog_level = -1", true, at + "syslog_level -1 is out of range (0 to 7)"},
      {"syslog_facility = 8", true, at + "syslog_facility 8 is out of range (0 to 7)"},
      {"rtae = 5", false, at + "unknown key \"rtae\"; did you mean \"rate\"?"},
      {"syslog_lvl = 5", false, at + "unknown key \"syslog_lvl\"; did you mean \"syslog_level\"?"},
      {"colour = red", false, at + "unknown key \"colour\""},
      {"retain = false", true, at + "\"retain\" given again (first on line 1)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    WriteOptionFile(std::string("retain = true\n") + c.line + "\n# end\n");
    DaemonOptions daemon = TestDaemon();
    daemon.ignore_undeclared_in_file = c.ignore_undeclared;
    const Outcome outcome = ParseWith(daemon, {});
    EXPECT_EQ(outcome.status, 1);
    // Compares the whole output, so a second problem or a stray line would fail as well.
    EXPECT_EQ(outcome.out, "Error: " + c.error + "\n");
    EXPECT_EQ(outcome.out.find("s3cret"), std::string::npos);
  }
}

// A missing option file is said (the defaults are used); one that exists but cannot be read ends
// the start with its path and the reason, even for -h, instead of reading as empty.
TEST_F(ConfigTest, MissingAndUnreadableOptionFiles) {
  ASSERT_EQ(ParseWith(TestDaemon(), {}).status, -1);
  EXPECT_EQ(Config::Warnings(),
            std::vector<std::string>{std::string(kOptionFile) + ": not found, the defaults are used"});
  EXPECT_EQ(Config::Get<int>("rate"), 10);

  // A folder in place of the file exists but cannot be read as one, even by root, whom permission
  // bits would not stop.
  ASSERT_EQ(::mkdir(kOptionFile, 0755), 0);
  for (const std::vector<std::string>& args : {std::vector<std::string>{}, {"-h"}}) {
    const Outcome outcome = ParseWith(TestDaemon(), args);
    EXPECT_EQ(outcome.status, 1);
    EXPECT_EQ(outcome.out, "Error: " + std::string(kOptionFile) + ": cannot be read: Is a directory\n");
  }
  // A check reports it among the other problems.
  ASSERT_EQ(ParseWith(TestDaemon(), {"-t"}).status, -1);
  // In Problems() the text stands without "Error: ", which Parse adds only when the problem ends
  // the run.
  EXPECT_EQ(Config::Problems(),
            std::vector<std::string>{std::string(kOptionFile) + ": cannot be read: Is a directory"});
  ::rmdir(kOptionFile);
}

TEST_F(ConfigTest, AcceptedUnknownKeysAreWarningsAndBoundsHold) {
  WriteOptionFile("qos = 2\n[extra]\nrate = 1\napi_kye = x\n");
  ASSERT_EQ(ParseWith(TestDaemon(), {}).status, -1);
  EXPECT_EQ(Config::Get<int>("qos"), 2);
  EXPECT_EQ(Config::Get<int>("rate"), 10);
  EXPECT_EQ(Config::Warnings(), (std::vector<std::string>{
                                    std::string(kOptionFile) + ":3: unknown key \"extra.rate\"",
                                    std::string(kOptionFile) + ":4: unknown key \"extra.api_kye\""}));
}

// A check reads past every problem, keeps the good values and the defaults, and leaves all the
// problems to the daemon's report.
TEST_F(ConfigTest, CheckCollectsEveryProblem) {
  // Three of the four lines are wrong: "x" is no number, 7 is above the limit of 2 for qos, and
  // "bogus" has no "=". The good line between them must still take effect.
  WriteOptionFile("rate = x\nqos = 7\nretain = false\nbogus\n");
  for (const char* form : {"--check", "-t"}) {
    ASSERT_EQ(ParseWith(TestDaemon(), {form}).status, -1) << form;
    EXPECT_TRUE(Config::CheckRequested());
    // Still 3 in the second round, not 6, because Parse clears the findings of the run before.
    EXPECT_EQ(Config::Problems().size(), 3u);
    // The failed value is dropped and the default takes its place.
    EXPECT_EQ(Config::Get<int>("rate"), 10);
    EXPECT_FALSE(Config::Get<bool>("retain"));
  }
}

TEST_F(ConfigTest, HelpAndVersion) {
  const Outcome version = ParseWith(TestDaemon(), {"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, "Version: testd v3.14.15\n");
  EXPECT_EQ(ParseWith(TestDaemon(), {"-V"}).out, "Version: testd v3.14.15\n");

  // With both switches given, help wins and no version line appears, whatever their order on the
  // command line.
  const Outcome help = ParseWith(TestDaemon(), {"-V", "-h"});
  EXPECT_EQ(help.status, 0);
  // The second colon comes from Boost, which adds one after the caption of a group.
  EXPECT_EQ(help.out.rfind("Usage: testd [OPTIONS]:\n", 0), 0u) << help.out;
  EXPECT_EQ(help.out.find("Version:"), std::string::npos);
  EXPECT_NE(help.out.find("show this help message"), std::string::npos);
  EXPECT_NE(help.out.find("4 [WARNING] : Warning conditions."), std::string::npos);
  // The option file's keys follow the command-line group, each with its default and help text.
  const size_t keys = help.out.find("\n\nConfiguration file options (/etc/config_test.conf, ");
  ASSERT_NE(keys, std::string::npos) << help.out;
  EXPECT_GT(keys, help.out.find("-t [ --check ]"));
  // Help text starts at column 40. "  note (default empty)" takes 22 characters and leaves room
  // for it on the same line; the path entry takes 45, so its text moves to the next line. The
  // search starts at keys, so a match in the command-line group does not count.
  for (const char* line : {
           "\n  syslog_level (default 4)              Lines of this level and below go to\n"
           "                                        syslog (0 to 7: 0 EMERG, 3 ERR, 4\n",
           "\n  rate (default 10)\n", "\n  api_key (no default)\n", "\n  retain (default true)\n",
           "\n  note (default empty)                  A long text that goes beyond its column\n"
           "                                        and so is wrapped.\n",
           "\n  path (default /var/lib/testd/a-long-folder)\n"
           "                                        Where.\n"})
    EXPECT_NE(help.out.find(line, keys), std::string::npos) << line << "\n" << help.out;

  // No option file, no second group.
  DaemonOptions tool = TestDaemon();
  // The table still lists option-file keys; the flag alone has to keep them out of the help text.
  tool.has_option_file = false;
  EXPECT_EQ(ParseWith(tool, {"-h"}).out.find("Configuration file options"), std::string::npos);
}

// The same broken line ends -h with status 1 in ErrorsEndWithStatusOne; here the switches are
// answered before the file is read.
TEST_F(ConfigTest, HelpBeforeOptionFileIgnoresABrokenFile) {
  DaemonOptions daemon = TestDaemon();
  daemon.fixed_option_file.clear();
  daemon.help_before_option_file = true;
  const std::string path = "/etc/config_test_broken.conf";
  std::ofstream(path, std::ios::trunc) << "syslog_level=high\n";
  EXPECT_EQ(ParseWith(daemon, {"-c", path, "-h"}).status, 0);
  EXPECT_EQ(ParseWith(daemon, {"-c", path, "-V"}).out, "Version: testd v3.14.15\n");
  // Without -h or -V the file is read after all, which proves that it really is broken.
  EXPECT_EQ(ParseWith(daemon, {"-c", path}).status, 1);
  std::remove(path.c_str());
}

TEST(DebugHelpText, NineLinesWithAlignedColons) {
  std::istringstream text(common_options::kDebugHelp);
  std::string line;
  int lines = 0;
  while (std::getline(text, line)) {
    // The first line is a heading and is exempt. In the others the colon must follow exactly
    // twelve characters, as in "4 [WARNING] :".
    if (++lines > 1) {
      EXPECT_EQ(line.find(':'), 12u) << line;
    }
  }
  EXPECT_EQ(lines, 9);
  // getline counts nine lines with or without a final newline, so the newline needs its own test.
  EXPECT_EQ(std::string(common_options::kDebugHelp).back(), '\n');
}

// A command-line-only program: the option file is never read, and a list option takes every
// argument up to the next option.
TEST_F(ConfigTest, CommandLineOnlyWithListOption) {
  // This text would be a problem if it were read, so a status of -1 shows that the file was left
  // alone.
  WriteOptionFile("not an option file\n");
  DaemonOptions daemon = TestDaemon();
  daemon.option_file.clear();
  daemon.has_option_file = false;
  daemon.command_line.push_back(OptionSpec::Strings("octets", "octets in hex"));
  // The -d ends the first list, and the second --octets adds to it instead of replacing it or
  // counting as a repeated option.
  ASSERT_EQ(ParseWith(daemon, {"--octets", "68", "04", "-d", "3", "--octets", "07"}).status, -1);
  EXPECT_EQ(Config::Get<std::vector<std::string>>("octets"),
            (std::vector<std::string>{"68", "04", "07"}));
  EXPECT_EQ(Config::Get<int>("debug"), 3);
  // api_key is not declared in this table at all; FlagEnabled answers false for such a name and
  // does not throw.
  EXPECT_FALSE(Config::FlagEnabled("api_key"));
}

}  // namespace
