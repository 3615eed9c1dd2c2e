// The four daemon binaries end to end: their command lines and option files.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "testsupport/process.h"
#include "testsupport/redis_server.h"

namespace {

using namespace std::chrono_literals;
using testsupport::Binary;
using testsupport::Process;
using testsupport::ReadFile;
using testsupport::RedisServer;
using testsupport::RunToEnd;
using testsupport::WriteFile;

// What sets one daemon apart from the others in these tests; the last two flags choose the
// expected result in OptionFile.
struct Daemon {
  std::string name;
  std::string version_line;
  std::string caption;
  std::string option_file;
  bool ignores_undeclared_names;
  bool answers_help_before_option_file;
};

// The table is built at the first call, so it does not depend on the order in which static objects
// are initialized.
const std::vector<Daemon>& Daemons() {
  static const std::vector<Daemon> daemons = {
      {"tessmer", "Version: tessmer v2.2.6", "Usage: tessmer [OPTIONS]", "/etc/tessmer.conf", true,
       false},
      {"quavix", "Version: quavix v2.3.1", "Usage: quavix [OPTIONS]", "/etc/quavix/quavix.conf",
       true, true},
      {"vorndel", "Version: vorndel v1.3.4", "Usage: vorndel [OPTIONS]", "/etc/vorndel.conf", false,
       false},
      {"skelmo", "Version: skelmo v1.0.2", "Allowed options", "/etc/skelmo.conf", false, false},
  };
  return daemons;
}

struct Outcome {
  int status;
  std::string out;
};

// args is taken by value because the path of the binary is put in front of it.
Outcome RunDaemon(const Daemon& d, std::vector<std::string> args) {
  args.insert(args.begin(), Binary(d.name));
  Outcome r;
  r.status = RunToEnd(args, &r.out, 10s);
  return r;
}

// compare cuts the range at the end of text, so a text shorter than prefix is unequal and does not
// throw.
bool StartsWith(const std::string& text, const std::string& prefix) {
  return text.compare(0, prefix.size(), prefix) == 0;
}

// Each test runs once per daemon. The option files are real paths under /etc, so two runs on one
// machine at the same time would disturb each other.
class DaemonConfig : public ::testing::TestWithParam<Daemon> {
 protected:
  // Removing a file that does not exist is no error. A file left by an aborted run would otherwise
  // change the results of the tests that expect none.
  void SetUp() override { std::filesystem::remove(GetParam().option_file); }
  void TearDown() override { std::filesystem::remove(GetParam().option_file); }
};

// No option file exists during this test, so it also shows that help and version work without one.
TEST_P(DaemonConfig, HelpAndVersion) {
  const Daemon& d = GetParam();
  for (const char* help : {"-h", "--help"}) {
    Outcome r = RunDaemon(d, {help});
    EXPECT_EQ(r.status, 0) << help;
    EXPECT_TRUE(StartsWith(r.out, d.caption + ":\n")) << r.out;
    EXPECT_NE(r.out.find("show this help message"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("4 [WARNING] : Warning conditions."), std::string::npos) << r.out;
    // Only the command-line group is listed.
    EXPECT_EQ(r.out.find("syslog_level"), std::string::npos) << r.out;
  }
  for (const char* version : {"-V", "--version"}) {
    Outcome r = RunDaemon(d, {version});
    EXPECT_EQ(r.status, 0) << version;
    EXPECT_EQ(r.out, d.version_line + "\n") << version;
  }
  // Help wins over version even when version comes first on the command line.
  Outcome both = RunDaemon(d, {"-V", "-h"});
  EXPECT_EQ(both.status, 0);
  EXPECT_TRUE(StartsWith(both.out, d.caption + ":\n")) << both.out;
  EXPECT_EQ(both.out.find("Version:"), std::string::npos) << both.out;
}

TEST_P(DaemonConfig, CommandLineErrors) {
  const Daemon& d = GetParam();
  // Each row is a full argument list that must be refused. The rows with -V show that an error
  // elsewhere on the line keeps the version from being answered.
  const std::vector<std::vector<std::string>> bad = {
      {"--no-such-option"},
      {"--syslog_level", "3"},      // an option-file option
      {"--syslog_level=3", "-V"},
      {"-d", "loud"},               // not an int
      {"-d"},                       // value missing
      {"-V", "surplus-argument"},   // positional
  };
  for (const std::vector<std::string>& args : bad) {
    Outcome r = RunDaemon(d, args);
    EXPECT_EQ(r.status, 1) << args[0];
    EXPECT_TRUE(StartsWith(r.out, "Error: ")) << args[0] << ": " << r.out;
    // The first line break must be the last character. For empty output both sides would be npos
    // and match, so the prefix check above is what catches that case.
    EXPECT_EQ(r.out.find('\n'), r.out.size() - 1) << "one line: " << r.out;
  }
}

// Three files are tried in turn, each overwriting the one before: an undeclared name, a value of
// the wrong type and a line without an equals sign.
TEST_P(DaemonConfig, OptionFile) {
  const Daemon& d = GetParam();

  // syslog_facility is a declared option, so the undeclared name is the only thing a daemon can
  // object to.
  WriteFile(d.option_file, "# comment\n\nsyslog_facility = 2\nno_such_name = 1\n");
  if (d.name == "quavix") {
    // Answers -V before reading the file: the start line shows that the file passed.
    Process p({Binary(d.name), "-d", "7"});
    EXPECT_TRUE(p.WaitForLine("Starting Redis-MQTT bridge")) << p.Output();
    for (const std::string& line : p.Lines()) EXPECT_FALSE(StartsWith(line, "Error: ")) << line;
  } else {
    // These daemons read the file before they answer -V, so the answer shows whether the file was
    // accepted.
    Outcome r = RunDaemon(d, {"-V"});
    if (d.ignores_undeclared_names) {
      EXPECT_EQ(r.status, 0) << r.out;
      EXPECT_EQ(r.out, d.version_line + "\n");
    } else {
      EXPECT_EQ(r.status, 1) << r.out;
      EXPECT_TRUE(StartsWith(r.out, "Error: ")) << r.out;
    }
  }

  WriteFile(d.option_file, "syslog_level = loud\n");
  // Run without arguments, so that quavix too gets as far as reading the file. The bad value must
  // end the daemon instead of letting it start.
  Outcome word = RunDaemon(d, {});
  EXPECT_EQ(word.status, 1) << word.out;
  EXPECT_TRUE(StartsWith(word.out, "Error: ")) << word.out;

  // A line that is no option at all breaks the file; only quavix answers -h without reading it.
  WriteFile(d.option_file, "this line has no equals sign\n");
  Outcome help = RunDaemon(d, {"-h"});
  if (d.answers_help_before_option_file) {
    EXPECT_EQ(help.status, 0) << help.out;
    EXPECT_TRUE(StartsWith(help.out, d.caption + ":\n")) << help.out;
  } else {
    EXPECT_EQ(help.status, 1) << help.out;
    EXPECT_TRUE(StartsWith(help.out, "Error: ")) << help.out;
  }
}

INSTANTIATE_TEST_SUITE_P(AllDaemons, DaemonConfig, ::testing::ValuesIn(Daemons()),
                         [](const ::testing::TestParamInfo<Daemon>& info) {
                           // The daemon's name becomes the end of the test's name, as in
                           // OptionFile/quavix; googletest needs these names to be unique and made
                           // of letters, digits or underscores.
                           return info.param.name;
                         });

}  // namespace
