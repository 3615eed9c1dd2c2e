#include "common/config.h"

#include <boost/program_options.hpp>

#include <cstdlib>
#include <fstream>
#include <iostream>

namespace po = boost::program_options;

po::variables_map Config::var_map_;
const DaemonOptions* Config::daemon_ = nullptr;

namespace {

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

int Config::Parse(const DaemonOptions& daemon, int argc, const char* const* argv, std::ostream& out) {
  daemon_ = &daemon;
  var_map_.clear();
  const po::options_description command_line = Group(daemon.caption, daemon.command_line);
  const po::options_description option_file = Group("Configuration file options", daemon.option_file);

  auto read_option_file = [&] {
    if (!daemon.has_option_file) return;
    const std::string path =
        daemon.fixed_option_file.empty() ? Get<std::string>("config") : daemon.fixed_option_file;
    std::ifstream file(path);  // a missing or unreadable file reads as an empty one
    po::store(po::parse_config_file(file, option_file, daemon.ignore_undeclared_in_file), var_map_);
    po::notify(var_map_);
  };
  auto answer_help_or_version = [&]() -> int {
    if (FlagEnabled("help")) {
      out << command_line << std::endl;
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
  out << "Version: " << daemon_->program << " v" << daemon_->major << "." << daemon_->minor << "."
      << daemon_->patch << std::endl;
}
