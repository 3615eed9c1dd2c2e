// The four daemon binaries end to end: their command lines and option files, and the life cycle
// of tessmer and vorndel against a real redis-server (ready file, stop signals, statuses).
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "testsupport/process.h"
#include "testsupport/redis_server.h"
#include "testsupport/run_until.h"

namespace {

using namespace std::chrono_literals;
using testsupport::Binary;
using testsupport::Process;
using testsupport::ReadFile;
using testsupport::RedisServer;
using testsupport::RunToEnd;
using testsupport::WriteFile;

struct Daemon {
  std::string name;
  std::string version_line;
  std::string caption;
  std::string option_file;
  // True when an undeclared name in the option file does not stop the daemon; false when it ends
  // the start with "Error: " and status 1.
  bool ignores_undeclared_names;
  // True when -h works even with a broken option file, because the daemon answers it before
  // reading the file.
  bool answers_help_before_option_file;
  std::vector<std::string> listed;  // the command-line options, in the order of the help listing
};

const std::vector<Daemon>& Daemons() {
  static const std::vector<Daemon> daemons = {
      {"tessmer", "Version: tessmer v2.2.6", "Usage: tessmer [OPTIONS]", "/etc/tessmer.conf", true,
       false, {"-h [ --help ]", "-c [ --config ]", "-V [ --version ]", "-d [ --debug ]",
               "-R [ --readyfile ]", "-p [ --http ]", "-r [ --redis ]", "-t [ --check ]"}},
      {"quavix", "Version: quavix v2.3.1", "Usage: quavix [OPTIONS]", "/etc/quavix/quavix.conf",
       true, true, {"-h [ --help ]", "-c [ --config ]", "-V [ --version ]", "-d [ --debug ]",
                    "-r [ --redis ]", "-m [ --mqtt ]", "-t [ --check ]"}},
      {"vorndel", "Version: vorndel v1.3.4", "Usage: vorndel [OPTIONS]", "/etc/vorndel.conf", false,
       false, {"-h [ --help ]", "-c [ --config ]", "-V [ --version ]", "-d [ --debug ]",
               "-r [ --redis ]", "-R [ --readyfile ]", "-t [ --check ]"}},
      {"skelmo", "Version: skelmo v1.0.2", "Allowed options", "/etc/skelmo.conf", false, false,
       {"-h [ --help ]", "-V [ --version ]", "-d [ --debug ]", "-c [ --config ]", "-o [ --once ]",
        "-t [ --check ]"}},
  };
  return daemons;
}

struct Outcome {
  int status;
  std::string out;
};

// Runs the daemon's binary to its end with the given arguments. args is a copy, so the path of the
// binary can be put in front of it as argv[0].
Outcome RunDaemon(const Daemon& d, std::vector<std::string> args) {
  args.insert(args.begin(), Binary(d.name));
  Outcome r;
  r.status = RunToEnd(args, &r.out, 10s);
  return r;
}

// A text shorter than the prefix gives false, not an exception: compare() cuts the length at the
// end of the text, and the shorter piece is unequal.
bool StartsWith(const std::string& text, const std::string& prefix) {
  return text.compare(0, prefix.size(), prefix) == 0;
}

// The option file is removed before and after each test. A leftover would change what the next
// start reads: OptionFile ends with a broken file, on which every daemon but quavix refuses even
// -h.
class DaemonConfig : public ::testing::TestWithParam<Daemon> {
 protected:
  void SetUp() override { std::filesystem::remove(GetParam().option_file); }
  void TearDown() override { std::filesystem::remove(GetParam().option_file); }
};

TEST_P(DaemonConfig, HelpAndVersion) {
  const Daemon& d = GetParam();
  for (const char* help : {"-h", "--help"}) {
    Outcome r = RunDaemon(d, {help});
    EXPECT_EQ(r.status, 0) << help;
    EXPECT_TRUE(StartsWith(r.out, d.caption + ":\n")) << r.out;
    EXPECT_NE(r.out.find("show this help message"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("4 [WARNING] : Warning conditions."), std::string::npos) << r.out;
    // The command-line group in declaration order, then the option file's keys with defaults.
    size_t at = 0;
    for (const std::string& option : d.listed) {
      const size_t next = r.out.find(option);
      EXPECT_NE(next, std::string::npos) << option << "\n" << r.out;
      EXPECT_GE(next, at) << option << " out of order\n" << r.out;
      at = next == std::string::npos ? at : next;
    }
    const size_t keys = r.out.find("\nConfiguration file options (");
    EXPECT_GT(keys, at) << r.out;
    EXPECT_NE(r.out.find("\n  syslog_level (default ", keys), std::string::npos) << r.out;
  }
  for (const char* version : {"-V", "--version"}) {
    Outcome r = RunDaemon(d, {version});
    EXPECT_EQ(r.status, 0) << version;
    EXPECT_EQ(r.out, d.version_line + "\n") << version;
  }
  Outcome both = RunDaemon(d, {"-V", "-h"});
  EXPECT_EQ(both.status, 0);
  EXPECT_TRUE(StartsWith(both.out, d.caption + ":\n")) << both.out;
  EXPECT_EQ(both.out.find("Version:"), std::string::npos) << both.out;
}

TEST_P(DaemonConfig, CommandLineErrors) {
  const Daemon& d = GetParam();
  // Two of these carry a valid -V as well, to see that the error wins and no version line is
  // printed.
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
    // The first newline is also the last character, so the error is exactly one line. Empty output
    // would pass here, npos being equal to 0 - 1 in size_t, but the check above fails on it.
    EXPECT_EQ(r.out.find('\n'), r.out.size() - 1) << "one line: " << r.out;
  }
}

TEST_P(DaemonConfig, OptionFile) {
  const Daemon& d = GetParam();

  // The comment, the blank line and the declared option must pass everywhere, so a refusal can
  // only come from no_such_name.
  WriteFile(d.option_file, "# comment\n\nsyslog_facility = 2\nno_such_name = 1\n");
  if (d.name == "quavix") {
    // Answers -V before reading the file: the start line shows that the file passed.
    Process p({Binary(d.name), "-d", "7"});
    EXPECT_TRUE(p.WaitForLine("Starting Redis-MQTT bridge")) << p.Output();
    for (const std::string& line : p.Lines()) EXPECT_FALSE(StartsWith(line, "Error: ")) << line;
  } else {
    // With -V the daemon ends by itself, and as these daemons read the option file first, the
    // status shows whether the file was accepted.
    Outcome r = RunDaemon(d, {"-V"});
    if (d.ignores_undeclared_names) {
      EXPECT_EQ(r.status, 0) << r.out;
      EXPECT_EQ(r.out, d.version_line + "\n");
    } else {
      EXPECT_EQ(r.status, 1) << r.out;
      EXPECT_TRUE(StartsWith(r.out, "Error: ")) << r.out;
    }
  }

  // syslog_level needs a number. Without arguments quavix reads the file too, so all four daemons
  // must end with status 1.
  WriteFile(d.option_file, "syslog_level = loud\n");
  Outcome word = RunDaemon(d, {});
  EXPECT_EQ(word.status, 1) << word.out;
  EXPECT_TRUE(StartsWith(word.out, "Error: ")) << word.out;

  // A line without "=" is named by its number and option name; its value, maybe a secret, is not
  // repeated.
  for (const std::string secret_line : {"api_key s3cret-PW", "mqtt_password s3cret-PW"}) {
    WriteFile(d.option_file, "# comment\n" + secret_line + "\n");
    Outcome r = RunDaemon(d, {});
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_TRUE(StartsWith(r.out, "Error: " + d.option_file + ":2: ")) << r.out;
    EXPECT_EQ(r.out.find("s3cret"), std::string::npos) << r.out;
  }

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
                           // Names the instances after the daemon, as in
                           // AllDaemons/DaemonConfig.OptionFile/tessmer. Googletest wants these
                           // names unique and made of letters, digits and underscores.
                           return info.param.name;
                         });

// Minimal valid settings for the four daemons: one tag, one enabled alarm on it, cloud URLs and an
// MQTT broker on loopback ports where nothing listens.
void WriteDaemonSettings() {
  // This text and that of vorndel.json must start with their brace: UnknownKeysAreLoggedAsWarnings
  // cuts off the first character and puts a brace with an unknown key in its place.
  WriteFile("/etc/tessmer.json", R"({
  "duid": 17,
  "tags": [ { "id": 1, "topic": "tag/1" } ],
  "log_upload_limit": 100,
  "log_url_timeout_sec": 2,
  "log_upload_rate_sec": 60,
  "log_url": "http://127.0.0.1:9/",
  "alarm_upload_limit": 100,
  "alarm_url_timeout_sec": 2,
  "alarm_upload_rate_sec": 60,
  "alarm_url": "http://127.0.0.1:9/",
  "tag_folder": "/var/cache/tessmers",
  "alarm_folder": "/var/cache/tessmer-alarms"
}
)");
  WriteFile("/etc/tessmer.conf", "api_key = daemon-test-key\napi_alarm_url = http://127.0.0.1:9/\n");
  WriteFile("/etc/vorndel.json", R"({
  "alarms": [ { "enable": true, "tag_id": 1, "source_key": "tag/1", "result_key": "alarm/17/1",
                "message": "Pump 1 high", "description": "Pump 1", "condition": "> 50",
                "level": 2 } ]
}
)");
  WriteFile("/etc/quavix/quavix.conf",
            "mqtt_host = 127.0.0.1\nmqtt_port = 9\nmqtt_user = daemon-test\nmqtt_password = pw\n");
  WriteFile("/run/board/duid", "17\n");
  WriteFile("/etc/skelmo.conf", "destination = http://127.0.0.1:9/\n");
}

// Polls until the file holds exactly `content`.
bool WaitForFile(const std::string& path, const std::string& content,
                 std::chrono::milliseconds timeout = 10s) {
  return testsupport::WaitUntil(
      [&] {
        std::error_code ec;
        return std::filesystem::exists(path, ec) && ReadFile(path) == content;
      },
      timeout);
}

// Each test gets freshly written settings and its own Redis, so a test may overwrite the settings
// without disturbing the next one.
class DaemonLifeCycle : public ::testing::Test {
 protected:
  void SetUp() override {
    WriteDaemonSettings();
    redis_.Start();
  }

  // Starts the daemon with a ready file and waits until it is running.
  std::unique_ptr<Process> StartRunning(const std::string& daemon,
                                        std::vector<std::string> extra = {"-d", "7"}) {
    // A ready file left by an earlier start would end the wait below at once, with the new daemon
    // perhaps not yet running.
    std::filesystem::remove(kReady);
    std::vector<std::string> argv = {Binary(daemon), "-R", kReady};
    argv.insert(argv.end(), extra.begin(), extra.end());
    auto p = std::make_unique<Process>(argv);
    // EXPECT, since the fatal ASSERT macros need a function that returns void; a failed wait is
    // recorded and the caller still gets the process.
    EXPECT_TRUE(WaitForFile(kReady, "1\n")) << p->Output();
    return p;
  }

  static constexpr const char* kReady = "/var/run/daemon-test.ready";
  RedisServer redis_;
};

// Index of the first line containing text, or -1.
int LineIndex(const std::vector<std::string>& lines, const std::string& text) {
  for (size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].find(text) != std::string::npos) return static_cast<int>(i);
  }
  // -1 is below each real index, so in StopSignals a missing "Exit" also fails the comparison with
  // the place of "Terminating...".
  return -1;
}

std::string MainPrefix(const std::string& daemon) { return daemon == "tessmer" ? "TESSMER" : "MAIN"; }

// tessmer handles SIGINT, SIGTERM and SIGHUP and ends in order. vorndel handles SIGINT alone; the
// other two kill it without a last line in the log.
TEST_F(DaemonLifeCycle, StopSignals) {
  struct Case {
    std::string daemon;
    int signal;
    bool handled;  // "Terminating...", "Exit", status 0; otherwise the default action
  };
  const std::vector<Case> cases = {
      {"tessmer", SIGINT, true},
      {"tessmer", SIGTERM, true},
      {"tessmer", SIGHUP, true},
      {"vorndel", SIGINT, true},
      {"vorndel", SIGTERM, false},
      {"vorndel", SIGHUP, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.daemon + " signal " + std::to_string(c.signal));
    // Each signal ends the daemon, so every case starts a new one. StartRunning waits for the
    // ready file, so the signal meets a running daemon and not one still in its start.
    auto p = StartRunning(c.daemon);
    const std::string prefix = "[NOTICE] " + MainPrefix(c.daemon) + ": ";
    EXPECT_TRUE(p->WaitForLine(prefix + "Starting")) << p->Output();
    p->Signal(c.signal);
    if (c.handled) {
      EXPECT_EQ(p->Wait(), 0) << p->Output();
      const std::vector<std::string> lines = p->Lines();
      const int terminating = LineIndex(lines, prefix + "Terminating...");
      const int exit = LineIndex(lines, prefix + "Exit");
      EXPECT_GE(terminating, 0) << p->Output();
      EXPECT_GT(exit, terminating) << p->Output();
      EXPECT_EQ(p->CountLines("Terminating..."), 1) << p->Output();
    } else {
      // Wait() gives 128 plus the signal number for a process killed by a signal: SIGTERM is 15,
      // so 143, and SIGHUP is 1, so 129.
      EXPECT_EQ(p->Wait(), 128 + c.signal) << p->Output();
      EXPECT_EQ(p->CountLines("Terminating..."), 0) << p->Output();
      EXPECT_EQ(p->CountLines(prefix + "Exit"), 0) << p->Output();
    }
  }
}

TEST_F(DaemonLifeCycle, QuavixAndSkelmoEndByTheDefaultAction) {
  // No ready file is used here, so a log line tells when the daemon runs. The one of skelmo is a
  // debug line, which needs the -d 7 below.
  const std::vector<std::pair<std::string, std::string>> running = {
      {"quavix", "[INFO] MAIN: Started"},
      {"skelmo", "[DEBUG] SKELMO: Sending request to http://127.0.0.1:9/"},
  };
  for (const auto& [daemon, line] : running) {
    for (const int signal : {SIGINT, SIGTERM}) {
      SCOPED_TRACE(daemon + " signal " + std::to_string(signal));
      Process p({Binary(daemon), "-d", "7"});
      ASSERT_TRUE(p.WaitForLine(line)) << p.Output();
      p.Signal(signal);
      EXPECT_EQ(p.Wait(), 128 + signal) << p.Output();
      EXPECT_EQ(p.CountLines("Terminating..."), 0) << p.Output();
    }
  }
}

// The ready file is left 0644 whatever the umask (here 000) lets through; one that cannot be
// written ends the start with status 1 and says why, since a service manager waiting for it would
// wait in vain.
TEST_F(DaemonLifeCycle, ReadyFile) {
  enum class Outcome { kWritten, kNone, kRefused };
  struct Case {
    std::string path;
    std::string before;  // content of an existing file, or nothing
    Outcome outcome;
  };
  const std::string dir = "/var/run/daemon-test";
  const std::vector<Case> cases = {
      {dir + "/new.ready", "", Outcome::kWritten},
      {dir + "/old.ready", "stale and much longer than two bytes\n", Outcome::kWritten},
      {"/var/run/no-such-dir/x.ready", "", Outcome::kRefused},
      {dir, "", Outcome::kRefused},
      {"", "", Outcome::kNone},
  };
  const mode_t umask_before = ::umask(0);
  for (const std::string daemon : {"tessmer", "vorndel"}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(daemon + " readyfile \"" + c.path + "\"");
      std::filesystem::remove_all(dir);
      std::filesystem::create_directories(dir);
      if (!c.before.empty()) WriteFile(c.path, c.before);
      if (c.outcome == Outcome::kRefused) {
        std::string out;
        EXPECT_EQ(RunToEnd({Binary(daemon), "-R", c.path}, &out), 1) << out;
        const std::string reason = c.path == dir ? "Is a directory" : "No such file or directory";
        EXPECT_EQ(out, daemon + ": Could not write ready file " + c.path + ": " + reason + "\n");
        EXPECT_FALSE(std::filesystem::exists("/var/run/no-such-dir"));
        continue;
      }
      Process p({Binary(daemon), "-d", "7", "-R", c.path});
      if (c.outcome == Outcome::kWritten) {
        EXPECT_TRUE(WaitForFile(c.path, "1\n")) << p.Output();
        struct stat st;
        ASSERT_EQ(::stat(c.path.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0644u);  // the old one was written 0666
      } else {
        // A ready file is written before the loop runs, and a stop signal is handled once it
        // does: a daemon that stopped on the signal wrote whatever it was going to write.
        EXPECT_TRUE(p.WaitForLine("Starting")) << p.Output();
      }
      p.Signal(SIGINT);
      EXPECT_EQ(p.Wait(), 0) << p.Output();
      EXPECT_EQ(p.CountLines("[NOTICE] " + MainPrefix(daemon) + ": Terminating..."), 1) << p.Output();
      EXPECT_EQ(p.CountLines("[NOTICE] " + MainPrefix(daemon) + ": Exit"), 1) << p.Output();
      if (c.outcome == Outcome::kNone) {
        EXPECT_TRUE(std::filesystem::is_empty(dir));
      }
    }
  }
  ::umask(umask_before);
}

// Unknown keys where the files accept them, and keys given twice in a JSON object, are warnings
// that name the file (and the line where the reader knows it); the daemon starts all the same.
TEST_F(DaemonLifeCycle, UnknownAndRepeatedKeysAreLoggedAsWarnings) {
  WriteFile("/etc/tessmer.conf", "api_key = k\napi_alarm_url = http://127.0.0.1:9/\napi_kye = x\n");
  WriteFile("/etc/tessmer.json", "{\"log_url_timeout\": 1, \"duid\": 18," + ReadFile("/etc/tessmer.json").substr(1));
  std::string vorndel_json = ReadFile("/etc/vorndel.json");
  vorndel_json.replace(vorndel_json.find("\"enable\": true,"), 15, "\"enable\": true, \"enable\": false,");
  WriteFile("/etc/vorndel.json", "{\"alarm\": 1, " + vorndel_json.substr(1));
  const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
      {"tessmer",
       {"[WARNING] TESSMER: /etc/tessmer.conf:3: unknown key \"api_kye\"; did you mean \"api_key\"?",
        "[WARNING] TESSMER: /etc/tessmer.json: unknown key \"log_url_timeout\"; did you mean \"log_url_timeout_sec\"?",
        "[WARNING] TESSMER: /etc/tessmer.json:2: duplicate key \"duid\" (first on line 1)"}},
      {"vorndel",
       {"[WARNING] MAIN: /etc/vorndel.json: unknown key \"alarm\"; did you mean \"alarms\"?",
        "[WARNING] MAIN: /etc/vorndel.json:2: duplicate key \"alarms[0].enable\" (first on line 2)"}},
  };
  for (const auto& [daemon, warnings] : cases) {
    SCOPED_TRACE(daemon);
    auto p = StartRunning(daemon, {"-d", "4"});
    // The ready file can come before the reader thread has taken the warning from the pipe.
    for (const std::string& warning : warnings) {
      EXPECT_TRUE(p->WaitForLine(warning)) << p->Output();
      EXPECT_EQ(p->CountLines(warning), 1) << p->Output();
    }
    p->Signal(SIGINT);
    EXPECT_EQ(p->Wait(), 0) << p->Output();
  }
}

TEST_F(DaemonLifeCycle, VersionLineWithDebugLevel) {
  // With debug 0 the version line comes first on standard output; by default there is none.
  auto with = StartRunning("tessmer", {"-d", "0", "-r"});
  EXPECT_EQ(with->CountLines("Version: tessmer v2.2.6"), 1) << with->Output();
  with->Signal(SIGINT);
  EXPECT_EQ(with->Wait(), 0) << with->Output();

  // The empty list replaces the default -d 7, so the daemon runs with no debug option at all.
  auto without = StartRunning("tessmer", {});
  without->Signal(SIGINT);
  EXPECT_EQ(without->Wait(), 0) << without->Output();
  EXPECT_EQ(without->Output(), "");
}

// A plain TEST, since the DaemonLifeCycle fixture would start a Redis. The settings are complete,
// so that the server is the one thing missing and the expected message can only come from there.
TEST(DaemonWithoutRedis, RedisStartFailure) {
  WriteDaemonSettings();
  const std::string ready = "/var/run/daemon-test-no-redis.ready";
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"tessmer", "Could not start redis subscriber"},
      {"vorndel", "Could not start connection to redis server"},
  };
  for (const auto& [daemon, message] : cases) {
    std::string out;
    EXPECT_EQ(RunToEnd({Binary(daemon), "-d", "7", "-R", ready}, &out), 1) << out;
    EXPECT_NE(out.find("[ERR] "), std::string::npos) << out;
    EXPECT_NE(out.find(message), std::string::npos) << out;
    // The ready file stands for a completed start, so a failed one must leave none.
    EXPECT_FALSE(std::filesystem::exists(ready)) << daemon;
  }
}

// A start says what the configuration check reports, each line naming its file, and does not run
// on what the check refuses (no Redis runs here: these lines come before the daemon connects).
TEST(DaemonWithoutRedis, StartSaysWhatTheCheckReports) {
  const std::string quavix_conf = "mqtt_host = 127.0.0.1\nmqtt_port = 9\nmqtt_user = u\nmqtt_password = pw\n";
  struct Case {
    std::string name;
    std::string daemon;
    std::string file;     // written with content, or removed when content is "-"
    std::string content;  // "/": made a folder
    std::string line;     // a line of the output
  };
  const std::vector<Case> cases = {
      {"CA file missing", "quavix", "/etc/quavix/quavix.conf", quavix_conf + "mqtt_cafile = /etc/quavix/ca.pem\n",
       "[ERR] MAIN: /etc/quavix/quavix.conf: mqtt_cafile /etc/quavix/ca.pem: No such file or directory"},
      {"URL for the broker's host", "quavix", "/etc/quavix/quavix.conf",
       "mqtt_host = mqtt://127.0.0.1\nmqtt_user = u\nmqtt_password = pw\n",
       "[ERR] MAIN: /etc/quavix/quavix.conf: mqtt_host \"mqtt://127.0.0.1\" is not a host name or address"},
      {"every required option missing", "quavix", "/etc/quavix/quavix.conf", "mqtt_host = h\n",
       "[ERR] MAIN: /etc/quavix/quavix.conf: Could not find configuration variable: mqtt_password"},
      {"no alias file", "quavix", "/etc/quavix/topics.json", "-",
       "[WARNING] MAIN: Alias file not found: /etc/quavix/topics.json"},
      {"no option file", "vorndel", "/etc/vorndel.conf", "-",
       "[WARNING] MAIN: /etc/vorndel.conf: not found, the defaults are used"},
      {"option file unreadable", "tessmer", "/etc/tessmer.conf", "/",
       "Error: /etc/tessmer.conf: cannot be read: Is a directory"},
      {"facility out of range", "skelmo", "/etc/skelmo.conf", "destination = http://127.0.0.1:9/\nsyslog_facility = 9\n",
       "Error: /etc/skelmo.conf:2: syslog_facility 9 is out of range (0 to 7)"},
      {"level out of range", "vorndel", "/etc/vorndel.conf", "syslog_level = 12\n",
       "Error: /etc/vorndel.conf:1: syslog_level 12 is out of range (0 to 7)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteDaemonSettings();
    std::filesystem::remove(c.file);
    if (c.content == "/") std::filesystem::create_directories(c.file);
    else if (c.content != "-") WriteFile(c.file, c.content);
    std::string out;
    EXPECT_EQ(RunToEnd({Binary(c.daemon), "-d", "7"}, &out), 1) << out;
    EXPECT_NE(out.find(c.line), std::string::npos) << out;
    // A refused configuration goes no further than the check; a warning lets the start go on to
    // the connection to Redis, which fails here.
    const bool refused = c.line.find("[WARNING]") == std::string::npos;
    EXPECT_EQ(out.find("/var/run/redis/redis.sock") == std::string::npos, refused) << out;
    std::filesystem::remove_all(c.file);
  }
}

// Without -d the reason of a failed start is the one line on standard error.
TEST(DaemonWithoutRedis, StartFailureReachesStandardErrorWithoutDebugOutput) {
  WriteDaemonSettings();
  // Has to come after WriteDaemonSettings, which writes this file. Its absence is what makes
  // skelmo fail, while the other three fail at the Redis socket.
  std::filesystem::remove("/run/board/duid");
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"tessmer", "tessmer: Could not start redis subscriber on /var/run/redis/redis.sock"},
      {"vorndel", "vorndel: Could not start connection to redis server on /var/run/redis/redis.sock"},
      {"quavix", "quavix: Failed to start redis client on /var/run/redis/redis.sock"},
      {"skelmo", "skelmo: Could not load file: /run/board/duid"},
  };
  for (const auto& [daemon, line] : cases) {
    std::string out;
    EXPECT_EQ(RunToEnd({Binary(daemon)}, &out), 1) << out;
    // Equality, not a search: one further line of output would fail the test.
    EXPECT_EQ(out, line + "\n");
  }
}

}  // namespace
