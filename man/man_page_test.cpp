// The manual pages: the roff of the option entries, and every page of the build rendered as man
// renders it: without a warning, and with every option of its program's table in the words of -h.
#include "man/man_page.h"

#include "common/option_listing.h"
#include "man/program_tables.h"
#include "testsupport/process.h"

#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;

TEST(ManPageRoff, EscapesWhatRoffWouldTakeAsMarkup) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"plain words", "plain words"},
      {"--config -1", "\\-\\-config \\-1"},
      {".starts like a request", "\\&.starts like a request"},
      {"'starts like a request", "\\&'starts like a request"},
      {"a\\b", "a\\eb"},
      {"mid.dle'", "mid.dle'"},
  };
  for (const auto& [text, roff] : cases) EXPECT_EQ(man_page::Escape(text), roff) << text;
}

DaemonOptions SmallTable() {
  using namespace common_options;
  DaemonOptions o;
  o.program = "testd";
  o.major = 1, o.minor = 2, o.patch = 3;
  o.command_line = {Help(), ConfigPath("/etc/testd.conf"), Debug()};
  o.option_file = {OptionSpec::Int("rate", 10, "Seconds between two passes."),
                   OptionSpec::String("api_key").WithHelp("Required.")};
  return o;
}

std::string ExpandText(const std::string& text, const DaemonOptions& table) {
  std::istringstream in(text);
  return man_page::Expand(in, table);
}

TEST(ManPageRoff, FillsThePlaceholdersFromTheTable) {
  const std::string page = ExpandText(
      ".TH TESTD 8 2027-01-02 \"testd @VERSION@\"\n@COMMAND_LINE_OPTIONS@\n.SH FILE\n@FILE_OPTIONS@\n",
      SmallTable());
  for (const char* expected : {
           ".TH TESTD 8 2027-01-02 \"testd 1.2.3\"\n",
           ".TP\n\\fB\\-h\\fR, \\fB\\-\\-\\%help\\fR\nshow this help message\n",
           ".TP\n\\fB\\-c\\fR, \\fB\\-\\-\\%config\\fR \\fIarg\\fR \\%(default /etc/testd.conf)\n",
           // The levels of --debug keep their lines.
           "set debugging level:\n.nf\n0 [EMERG]   : System is unstable.\n",
           "7 [DEBUG]   : Debug messages.\n.fi\n",
           ".SH FILE\n.TP\n\\fB\\%rate\\fR \\%(default 10)\nSeconds between two passes.\n",
           ".TP\n\\fB\\%api_key\\fR \\%(no default)\nRequired.\n",
       })
    EXPECT_NE(page.find(expected), std::string::npos) << expected << "\n" << page;
}

TEST(ManPageRoff, RefusesAnUnknownPlaceholderAndAnOptionWithoutHelp) {
  try {
    ExpandText(".SH OPTIONS\n@FILE_OPTONS@\n", SmallTable());
    FAIL() << "no exception";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "line 2: unknown placeholder @FILE_OPTONS@");
  }
  DaemonOptions bare = SmallTable();
  bare.option_file.push_back(OptionSpec::Int("silent", 1));
  try {
    ExpandText("@FILE_OPTIONS@\n", bare);
    FAIL() << "no exception";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "option silent has no help text");
  }
}

// The pages as this build made them.
std::vector<std::string> BuiltPages() {
  std::vector<std::string> pages;
  for (const auto& entry : std::filesystem::directory_iterator(GATEWAY_MAN_DIR)) {
    const std::string ext = entry.path().extension();
    if (ext == ".1" || ext == ".5" || ext == ".8") pages.push_back(entry.path());
  }
  return pages;
}

struct ShellRun {
  int status;
  std::string output;
};

ShellRun Shell(const std::string& command) {
  ShellRun r;
  r.status = testsupport::RunToEnd({"/bin/sh", "-c", command}, &r.output, 20s);
  return r;
}

TEST(ManPages, EveryPageRendersWithoutAWarning) {
  const std::vector<std::string> pages = BuiltPages();
  EXPECT_EQ(pages.size(), 13u);
  for (const std::string& page : pages) {
    const ShellRun groff = Shell("groff -ww -z -man '" + page + "' 2>&1");
    EXPECT_EQ(groff.status, 0) << page;
    EXPECT_EQ(groff.output, "") << page;
    // As lintian renders a page; only the warnings (standard error) are kept.
    const ShellRun man = Shell("LC_ALL=C.UTF-8 MANROFFSEQ='' MANWIDTH=80 man --warnings -E UTF-8 -l -Tutf8 -Z '" +
                          page + "' >/dev/null");
    EXPECT_EQ(man.status, 0) << page;
    EXPECT_EQ(man.output, "") << page;
  }
}

// The text without white space and hyphens, so that a line broken or a word hyphenated by the
// renderer still matches.
std::string Squeezed(const std::string& text) {
  std::string out;
  for (char c : text)
    if (!std::isspace(static_cast<unsigned char>(c)) && c != '-') out += c;
  return out;
}

std::string Rendered(const std::string& page) {
  const ShellRun r = Shell("groff -man -Tascii -P-cbou '" + page + "' 2>&1");
  EXPECT_EQ(r.status, 0) << page;
  return Squeezed(r.output);
}

// Every option of a group on its page: its names, its default and its help text.
void ExpectListed(const std::string& page, const std::vector<OptionSpec>& options, bool command_line) {
  ASSERT_TRUE(std::filesystem::exists(page)) << page;
  const std::string text = Rendered(page);
  for (const OptionSpec& option : options) {
    const std::string short_name = option_listing::ShortName(option);
    std::string heading = command_line && !short_name.empty() ? short_name + "," : "";
    heading += option_listing::LongName(option);
    if (command_line && option.kind != OptionSpec::Kind::kSwitch) heading += "arg";
    heading += option_listing::DefaultNote(option);
    EXPECT_NE(text.find(Squeezed(heading) + Squeezed(option.help)), std::string::npos)
        << page << ": " << option.name;
  }
}

TEST(ManPages, EveryOptionOnItsPageInTheWordsOfHelp) {
  for (const DaemonOptions* table : ProgramTables()) {
    const std::string dir = std::string(GATEWAY_MAN_DIR) + "/" + table->program;
    const bool tool = !table->has_option_file;
    ExpectListed(dir + (tool ? ".1" : ".8"), table->command_line, true);
    if (!tool) ExpectListed(dir + ".conf.5", table->option_file, false);
  }
}

// Every member name of the objects in a JSON tree, the comment "//" left out.
void CollectMembers(const boost::property_tree::ptree& node, std::vector<std::string>& names) {
  for (const auto& [name, child] : node) {
    if (name == "//") continue;
    if (!name.empty()) names.push_back(name);
    CollectMembers(child, names);
  }
}

// The settings files' members have no table in the code; their example files show every member,
// and the page describes each one in bold (".B member", not only in its example).
TEST(ManPages, EveryMemberOfTheExampleSettingsOnItsPage) {
  for (const char* file : {"tessmer.json", "vorndel.json"}) {
    boost::property_tree::ptree example;
    boost::property_tree::read_json(std::string(GATEWAY_SOURCE_DIR) + "/packaging/etc/" + file, example);
    std::vector<std::string> members;
    CollectMembers(example, members);
    const std::string roff = testsupport::ReadFile(std::string(GATEWAY_MAN_DIR) + "/" + file + ".5");
    for (const std::string& member : members) {
      const bool described = std::regex_search(roff, std::regex("\n\\.BR? " + member + "( |\n)"));
      EXPECT_TRUE(described) << file << ": " << member;
    }
  }
}

}  // namespace
