// The example configuration files the package installs. An option file names every key of its
// daemon's table once; a key commented out shows the table's default; a key without a default is
// commented out, so a daemon never runs on a made-up value; the file is accepted by the daemon as
// shipped and with every key uncommented. The JSON files load with the daemons' own readers, and
// their "//" block explains every member they hold.
#include "common/config.h"
#include "common/json_fields.h"
#include "quavix/aliases.h"
#include "quavix/options.h"
#include "skelmo/options.h"
#include "tessmer/options.h"
#include "tessmer/settings.h"
#include "testsupport/process.h"
#include "vorndel/alarm.h"
#include "vorndel/options.h"

#include <gtest/gtest.h>

#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>

#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

// GATEWAY_SOURCE_DIR is a string macro set by the build, so the files are read from the source
// tree, not from an installed package.
std::string Example(const std::string& name) {
  return std::string(GATEWAY_SOURCE_DIR) + "/packaging/etc/" + name;
}

struct KeyLine {
  bool commented;
  std::string value;
};

// A multimap keeps repeated keys, so a key given twice can be noticed by its count.
std::multimap<std::string, KeyLine> KeyLines(const std::string& text) {
  // "# port = 6379 " gives the commented key "port" with the value "6379", without the trailing
  // blank. Prose such as "# the port = 6379" does not match, because just one word may stand
  // between the comment sign and the equals sign.
  static const std::regex key_line(R"(^(#\s*)?([a-z_]+)\s*=\s*(.*?)\s*$)");
  std::multimap<std::string, KeyLine> keys;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    std::smatch m;
    if (std::regex_match(line, m, key_line)) keys.emplace(m[2], KeyLine{m[1].matched, m[3]});
  }
  return keys;
}

// Gives the default as it would be written in an option file, so it can be compared with the text
// of a line.
std::string DefaultText(const OptionSpec& option) {
  switch (option.kind) {
    case OptionSpec::Kind::kInt: return std::to_string(option.int_default);
    case OptionSpec::Kind::kBool: return option.bool_default ? "true" : "false";
    default: return option.string_default;
  }
}

// "# port = 6379" becomes "port = 6379", while prose comments stay as they are. The line break
// before the comment sign is matched too and put back as $1, or lines would run together.
std::string Uncommented(const std::string& text) {
  return std::regex_replace(text, std::regex(R"((^|\n)#\s*([a-z_]+\s*=))"), "$1$2");
}

// Config::Parse of the daemon with the option file at path; the daemon's status, -1 to go on.
int ParseWithOptionFile(DaemonOptions daemon, const std::string& path, std::string* out) {
  // The array holds pointers into daemon.program and path, so both must stay alive and unchanged
  // until Parse returns.
  std::vector<const char*> argv = {daemon.program.c_str()};
  if (daemon.fixed_option_file.empty()) {
    argv.push_back("-c");
    argv.push_back(path.c_str());
  } else {
    // A daemon with a fixed option file is pointed at the test's file instead of getting -c. The
    // options were passed by value, so the shared table keeps its own path.
    daemon.fixed_option_file = path;
  }
  std::ostringstream stream;
  const int status = Config::Parse(daemon, static_cast<int>(argv.size()), argv.data(), stream);
  *out = stream.str();
  return status;
}

// The options are held by reference, so the table behind them must live as long as the tests do.
struct OptionFileCase {
  const DaemonOptions& daemon;
  std::string file;
};

class ExampleOptionFile : public ::testing::TestWithParam<OptionFileCase> {};

TEST_P(ExampleOptionFile, ShowsEveryKeyWithItsDefault) {
  const DaemonOptions& daemon = GetParam().daemon;
  const std::multimap<std::string, KeyLine> keys =
      KeyLines(testsupport::ReadFile(Example(GetParam().file)));
  std::set<std::string> declared;
  for (const OptionSpec& option : daemon.option_file) {
    SCOPED_TRACE(option.name);
    declared.insert(option.name);
    // An assertion that ends the test is needed here, because the find below would otherwise
    // dereference the end of the map for a key that is not there.
    ASSERT_EQ(keys.count(option.name), 1u);
    const KeyLine& line = keys.find(option.name)->second;
    // Keys left active are not compared with the default, since an example may set a value of its
    // own; a commented value claims to be the default and has to match.
    if (!option.has_default) {
      EXPECT_TRUE(line.commented) << "a required key is left for the site to set";
    } else if (line.commented) {
      EXPECT_EQ(line.value, DefaultText(option));
    }
  }
  // The other direction: a key in the file that the table does not declare, for example one that
  // was renamed, fails here.
  for (const auto& key : keys) EXPECT_EQ(declared.count(key.first), 1u) << key.first;
}

TEST_P(ExampleOptionFile, IsAcceptedByTheDaemon) {
  const std::string shipped = Example(GetParam().file);
  const std::string dir = testsupport::MakeTempDir("example");
  const std::string all_keys = dir + "/all-keys.conf";
  testsupport::WriteFile(all_keys, Uncommented(testsupport::ReadFile(shipped)));
  // The shipped file goes first and the one with all keys second, because the check after the loop
  // looks at what the last parse left behind.
  for (const std::string& path : {shipped, all_keys}) {
    SCOPED_TRACE(path);
    std::string out;
    EXPECT_EQ(ParseWithOptionFile(GetParam().daemon, path, &out), -1) << out;
  }
  // Finding the table's last key set shows that the options were really read from the file, not
  // just accepted.
  EXPECT_TRUE(Config::FlagEnabled(GetParam().daemon.option_file.back().name));
}

// The program name becomes part of the test name, for which GoogleTest allows letters, digits and
// underscores and requires each to be unique.
INSTANTIATE_TEST_SUITE_P(Daemons, ExampleOptionFile,
                         ::testing::Values(OptionFileCase{TessmerOptions(), "tessmer.conf"},
                                           OptionFileCase{QuavixOptions(), "quavix/quavix.conf"},
                                           OptionFileCase{VorndelOptions(), "vorndel.conf"},
                                           OptionFileCase{SkelmoOptions(), "skelmo.conf"}),
                         [](const auto& info) { return info.param.daemon.program; });

// Every member name of the objects below node (not of the "//" block itself) starts one of the
// block's lines.
void ExpectExplained(const boost::property_tree::ptree& node,
                     const std::vector<std::string>& explained) {
  // Array elements have empty names in a property tree, so they are entered to reach the objects
  // inside them. Named members are checked but not entered; their contents are covered only if the
  // caller lists them as containers.
  for (const auto& child : node) {
    if (child.first.empty() || child.first == JsonFields::kCommentKey) {
      if (child.first.empty()) ExpectExplained(child.second, explained);
      continue;
    }
    bool found = false;
    // The blank after the name keeps a member from passing on a line about a longer name: "tag" is
    // not explained by a line starting with "tags ".
    for (const std::string& line : explained) found |= line.rfind(child.first + " ", 0) == 0;
    EXPECT_TRUE(found) << child.first << " is not explained";
  }
}

void ExpectExplained(const std::string& file, const std::vector<std::string>& containers) {
  SCOPED_TRACE(file);
  boost::property_tree::ptree root;
  boost::property_tree::read_json(Example(file), root);
  std::vector<std::string> explained;
  for (const auto& line : root.get_child(JsonFields::kCommentKey)) explained.push_back(line.second.data());
  ExpectExplained(root, explained);
  // A path that does not exist makes get_child throw, so a container missing from the example
  // fails the test.
  for (const std::string& path : containers) ExpectExplained(root.get_child(path), explained);
}

TEST(ExampleJson, TessmerSettingsLoad) {
  Settings settings;
  settings.Init(Example("tessmer.json"));
  EXPECT_EQ(settings.duid, 17);
  // Ends the test on a wrong size, since the next line reads the second element.
  ASSERT_EQ(settings.tags.size(), 2u);
  EXPECT_EQ(settings.tags[1].topic, "tag/2");
  EXPECT_EQ(settings.tag_folder, "/var/cache/tessmers");
  EXPECT_EQ(settings.alarm_folder, "/var/cache/tessmer-alarms");
  ExpectExplained("tessmer.json", {});
}

TEST(ExampleJson, VorndelDefinitionsLoadTheEnabledAlarm) {
  const AlarmMap alarms = Alarm::LoadAll(Example("vorndel.json"));
  // The size is checked together with the key, so a further topic loaded from the example would
  // fail here.
  ASSERT_EQ(alarms.size(), 1u);
  ASSERT_EQ(alarms.count("tag/1"), 1u);
  EXPECT_EQ(alarms.at("tag/1").front().result_key, "alarm/17/1");
  ExpectExplained("vorndel.json", {"alarms"});
}

TEST(ExampleJson, QuavixAliasesLoad) {
  const std::map<std::string, std::string> aliases = ReadAliases(Example("quavix/topics.json"));
  // The whole map is compared, so an extra alias fails just as a missing or changed one does.
  EXPECT_EQ(aliases, (std::map<std::string, std::string>{{"tag/1", "plant/boiler/temperature"},
                                                        {"tag/2", "plant/boiler/pressure"}}));
}

}  // namespace
