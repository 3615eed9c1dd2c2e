// A manual page in roff (man macros) from a hand-written text and a program's option table: the
// text's placeholder lines are replaced by the table's options, so that no option can be missing
// from the page and each one is described in the words of -h (OptionSpec::help).
//
// Placeholders, each a line of its own: "@COMMAND_LINE_OPTIONS@" and "@FILE_OPTIONS@"; within any
// line "@VERSION@" becomes the table's version. Pure functions; any thread.
#pragma once

#include "common/daemon_options.h"

#include <istream>
#include <ostream>
#include <string>

namespace man_page {

// text as roff input that prints it as it stands: backslashes and hyphens escaped (a hyphen as the
// minus sign that options and paths need), and a leading "." or "'" kept from being a request.
std::string Escape(const std::string& text);

// One ".TP" entry per option: "-c, --config arg (default ...)" and its help text.
void WriteCommandLineOptions(std::ostream& out, const DaemonOptions& daemon);
// One ".TP" entry per option-file key: "name (default ...)" and its help text.
void WriteFileOptions(std::ostream& out, const DaemonOptions& daemon);

// The page: page_text with its placeholders replaced. Throws std::runtime_error naming the line of
// a placeholder it does not know, and naming the option of a table entry without help text.
std::string Expand(std::istream& page_text, const DaemonOptions& daemon);

}  // namespace man_page
