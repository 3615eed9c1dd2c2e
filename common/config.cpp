/*
 * Merges a daemon's command line and option file into the static map that Get and FlagEnabled
 * read. Parse works in a fixed order: it clears what an earlier run left, stores the command line,
 * then lets ReadOptionFile add the file, whose path may itself come from the command line.
 * Findings in the file gather in problems_ and warnings_; unless a check is requested, the first
 * problem is thrown and becomes the "Error: " line. Handle turns a status of 0 or more into the
 * end of the process.
 */
#include "common/config.h"

#include "common/nearest_name.h"
#include "common/option_file.h"
#include "common/option_listing.h"
#include "common/value_range.h"

#include <boost/program_options.hpp>

#include <cstdlib>
#include <fstream>
#include <iostream>
#include <map>

namespace po = boost::program_options;

po::variables_map Config::var_map_;
// Borrowed, not copied: the table given to Parse must outlive the later look-ups, because
// FileNaming, OptionFilePath and VersionPrint still read it.
const DaemonOptions* Config::daemon_ = nullptr;
std::vector<std::string> Config::problems_;
std::vector<std::string> Config::warnings_;

namespace {

// A switch or an option without a default stays out of the map until it is given, so Get throws
// for it. A default puts the option into the map, and FlagEnabled is then true although nobody
// gave it.
void Declare(po::options_description& group, const OptionSpec& option) {
  using Kind = OptionSpec::Kind;
  po::value_semantic* semantic = nullptr;
  switch (option.kind) {
    case Kind::kSwitch:
      group.add_options()(option.name.c_str(), option.help.c_str());
      return;
    case Kind::kInt: {
      auto* v = po::value<int>();
      if (option.has_default) v->default_value(option.int_default);
      semantic = v;
      break;
    }
    case Kind::kString: {
      auto* v = po::value<std::string>();
      if (option.has_default) v->default_value(option.string_default);
      semantic = v;
      break;
    }
    case Kind::kBool: {
      auto* v = po::value<bool>();
      if (option.has_default) v->default_value(option.bool_default);
      semantic = v;
      break;
    }
    case Kind::kStrings:
      semantic = po::value<std::vector<std::string>>()->multitoken();
      break;
  }
  if (option.help.empty())
    group.add_options()(option.name.c_str(), semantic);
  else
    group.add_options()(option.name.c_str(), semantic, option.help.c_str());
}

po::options_description Group(const std::string& caption, const std::vector<OptionSpec>& options) {
  po::options_description group(caption, po::options_description::m_default_line_length,
                                po::options_description::m_default_line_length / 2);
  for (const OptionSpec& option : options) Declare(group, option);
  return group;
}

}  // namespace

// Stores the option file's lines one by one, so that each failure names its line. Unknown names
// become warnings or errors by the daemon's rule, a name given twice is an error, and an int
// outside its table's bounds is refused.
void Config::ReadOptionFile(const std::string& path, const po::options_description& group) {
  std::ifstream file;
  const std::string unreadable = OpenOptionFile(path, file);
  if (unreadable == kOptionFileMissing) {
    warnings_.push_back(path + ": " + unreadable + ", the defaults are used");
  } else if (!unreadable.empty()) {
    // Reading it as empty would drop every setting of the operator's without a word.
    problems_.push_back(path + ": " + unreadable);
  }
  const OptionFileLines lines = SplitOptionFile(
      file, [](const std::string& name) { return daemon_->FileOption(name) != nullptr; });
  auto where = [&](int number) { return path + ":" + std::to_string(number) + ": "; };
  for (const OptionFileSyntaxError& error : lines.errors) problems_.push_back(where(error.number) + error.text);

  std::map<std::string, int> first_line;
  for (const OptionFileLine& line : lines.options) {
    const std::string at = where(line.number);
    const OptionSpec* declared = daemon_->FileOption(line.name);
    // Tested before first_line is filled, so an undeclared name that appears twice is reported as
    // unknown both times, not as given again.
    if (declared == nullptr) {
      (daemon_->ignore_undeclared_in_file ? warnings_ : problems_)
          .push_back(at + "unknown key \"" + line.name + "\"" +
                     nearest_name::DidYouMean(line.name, daemon_->FileOptionNames()));
      continue;
    }
    // Each line gets a store of its own, and Boost silently keeps the first explicit value across
    // stores, so a repeated name has to be caught here.
    if (!first_line.emplace(line.name, line.number).second) {
      problems_.push_back(at + "\"" + line.name + "\" given again (first on line " +
                          std::to_string(first_line[line.name]) + ")");
      continue;
    }
    try {
      // A parse result made by hand with a single option; original_tokens supplies the name that
      // Boost quotes when the value does not convert.
      po::parsed_options parsed(&group);
      po::option option(line.name, {line.value});
      option.original_tokens = {line.name, line.value};
      parsed.options.push_back(option);
      po::store(parsed, var_map_);
    } catch (const std::exception& e) {
      problems_.push_back(at + e.what());
      // Once the entry is gone, the next store enters the default again, so a check can go on with
      // a usable value.
      var_map_.erase(line.name);  // the failed store leaves an empty value behind
      continue;
    }
    // The bounds are tested after the store and a number outside them stays in the map: during a
    // check "qos = 7" is reported, yet Get returns 7.
    if (declared->kind == OptionSpec::Kind::kInt) {
      const std::string range = value_range::Problem(var_map_[line.name].as<int>(), declared->min, declared->max);
      if (!range.empty()) problems_.push_back(at + line.name + " " + range);
    }
  }
  // Enters the defaults of the options the file did not give.
  po::store(po::parsed_options(&group), var_map_);
  po::notify(var_map_);
}

int Config::Parse(const DaemonOptions& daemon, int argc, const char* const* argv, std::ostream& out) {
  daemon_ = &daemon;
  var_map_.clear();
  problems_.clear();
  warnings_.clear();
  const po::options_description command_line = Group(daemon.caption, daemon.command_line);
  const po::options_description option_file = Group("Configuration file options", daemon.option_file);

  auto read_option_file = [&] {
    if (!daemon.has_option_file) return;
    // Needs the command line in the map already, since OptionFilePath may look up "config".
    ReadOptionFile(OptionFilePath(), option_file);
    // Only a check goes on past a broken option file, to report everything else that is wrong.
    if (!problems_.empty() && !CheckRequested()) throw std::runtime_error(problems_.front());
  };
  // Gives -1 when neither switch is set; help is tested first and so wins over version.
  auto answer_help_or_version = [&]() -> int {
    if (FlagEnabled("help")) {
      out << command_line << std::endl;
      // The option file's keys follow with their defaults, though they are never accepted here.
      if (daemon.has_option_file && !daemon.option_file.empty()) {
        option_listing::PrintOptionFileGroup(out, daemon, po::options_description::m_default_line_length);
        out.flush();
      }
      return 0;
    }
    if (FlagEnabled("version")) {
      VersionPrint(out);
      return 0;
    }
    return -1;
  };

  try {
    // An empty positional description makes any positional argument an error.
    const po::positional_options_description no_positional;
    po::store(po::command_line_parser(argc, argv).options(command_line).positional(no_positional).run(),
              var_map_);
    // Answering before the file is read lets -h and -V work with a broken option file; in the
    // other order such a file ends even -h with status 1.
    if (daemon.help_before_option_file) {
      po::notify(var_map_);
      const int status = answer_help_or_version();
      if (status >= 0) return status;
      read_option_file();
      return -1;
    }
    read_option_file();
  } catch (const std::exception& e) {
    out << "Error: " << e.what() << std::endl;
    return 1;
  }
  return answer_help_or_version();
}

std::string Config::OptionFilePath() {
  return daemon_->fixed_option_file.empty() ? Get<std::string>("config") : daemon_->fixed_option_file;
}

// The null test lets a Get before Parse fail with the plain message instead of following an unset
// table.
std::string Config::FileNaming(const std::string& name) {
  if (daemon_ == nullptr || !daemon_->has_option_file || daemon_->FileOption(name) == nullptr) return std::string();
  return OptionFilePath() + ": ";
}

void Config::Handle(const DaemonOptions& daemon, int argc, char** argv) {
  const int status = Parse(daemon, argc, argv, std::cout);
  if (status >= 0) {
    std::cout.flush();
    std::exit(status);
  }
}

void Config::VersionPrint() { VersionPrint(std::cout); }

void Config::VersionPrint(std::ostream& out) {
  if (daemon_ == nullptr) return;
  out << "Version: " << daemon_->program << " v" << daemon_->VersionText() << std::endl;
}
