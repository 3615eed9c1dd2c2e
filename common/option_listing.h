// The words in which an option is listed, shared by -h (Config) and the manual pages, so that
// both say the same: an option's long and short name, its default as "(default 10)", and the
// option-file group in the layout of the library's help listing.
//
// Pure functions of a DaemonOptions table; any thread.
#pragma once

#include "common/daemon_options.h"

#include <ostream>
#include <string>

namespace option_listing {

// "config" and "c" of "config,c"; the short name is empty when there is none.
std::string LongName(const OptionSpec& option);
std::string ShortName(const OptionSpec& option);

// "(default 10)", "(default true)", "(default empty)" or "(no default)"; empty for a switch and a
// list, which have none.
std::string DefaultNote(const OptionSpec& option);

// "Configuration file options (/etc/tessmer.conf, one "name = value" a line)", the file named by
// the table's fixed path or by --config.
std::string OptionFileCaption(const DaemonOptions& daemon);

// The option-file group: its caption and a colon, then per option "  name (default 10)" and its
// help text in a column, wrapped within line_length.
void PrintOptionFileGroup(std::ostream& out, const DaemonOptions& daemon, unsigned line_length);

}  // namespace option_listing
