/*
 * Expand copies the page text line by line, hands the two option placeholders to the writers,
 * which walk the table in its own order, and puts the version into other lines. Names, defaults
 * and help texts from the table pass through Escape, while the page text is roff already and stays
 * as written. The result gathers in a string, so an exception leaves the caller without a partial
 * page.
 */
#include "man/man_page.h"

#include "common/option_listing.h"

#include <sstream>
#include <stdexcept>

namespace man_page {

std::string Escape(const std::string& text) {
  std::string out;
  // Roff takes a dot or an apostrophe for a request only at the start of a line, so just the first
  // character is checked. Text of several lines must therefore be escaped one line at a time, as
  // WriteHelp does.
  if (!text.empty() && (text[0] == '.' || text[0] == '\'')) out = "\\&";
  for (char c : text) {
    if (c == '\\')
      out += "\\e";
    else if (c == '-')
      out += "\\-";
    else
      out += c;
  }
  return out;
}

namespace {

// The help text under an entry's tag: its first line as running text, further lines (the levels
// of --debug) kept as they are broken.
void WriteHelp(std::ostream& out, const OptionSpec& option) {
  if (option.help.empty()) throw std::runtime_error("option " + option.name + " has no help text");
  std::istringstream lines(option.help);
  std::string line;
  std::getline(lines, line);
  out << Escape(line) << "\n";
  // The no-fill block opens at the first further line that is not empty, so help of a single line
  // gets neither .nf nor .fi.
  bool unfilled = false;
  while (std::getline(lines, line)) {
    if (line.empty()) continue;
    if (!unfilled) out << ".nf\n";
    unfilled = true;
    out << Escape(line) << "\n";
  }
  if (unfilled) out << ".fi\n";
}

// " (default 10)" in roff; hyphenation off within the default, a path or a URL.
std::string DefaultTag(const OptionSpec& option) {
  const std::string note = option_listing::DefaultNote(option);
  return note.empty() ? std::string() : " \\%" + Escape(note);
}

bool TakesValue(const OptionSpec& option) { return option.kind != OptionSpec::Kind::kSwitch; }

}  // namespace

void WriteCommandLineOptions(std::ostream& out, const DaemonOptions& daemon) {
  for (const OptionSpec& option : daemon.command_line) {
    const std::string short_name = option_listing::ShortName(option);
    out << ".TP\n";
    if (!short_name.empty()) out << "\\fB\\-" << Escape(short_name) << "\\fR, ";
    out << "\\fB\\-\\-\\%" << Escape(option_listing::LongName(option)) << "\\fR";
    if (TakesValue(option)) out << " \\fIarg\\fR";
    out << DefaultTag(option) << "\n";
    WriteHelp(out, option);
  }
}

void WriteFileOptions(std::ostream& out, const DaemonOptions& daemon) {
  for (const OptionSpec& option : daemon.option_file) {
    out << ".TP\n\\fB\\%" << Escape(option_listing::LongName(option)) << "\\fR" << DefaultTag(option) << "\n";
    WriteHelp(out, option);
  }
}

std::string Expand(std::istream& page_text, const DaemonOptions& daemon) {
  static const std::string kVersion = "@VERSION@";
  std::ostringstream out;
  std::string line;
  int number = 0;
  while (std::getline(page_text, line)) {
    ++number;
    if (line == "@COMMAND_LINE_OPTIONS@") {
      WriteCommandLineOptions(out, daemon);
      continue;
    }
    if (line == "@FILE_OPTIONS@") {
      WriteFileOptions(out, daemon);
      continue;
    }
    // Comes after the known names, so that a mistyped one stops the build of the page instead of
    // being printed as text. A line holding a lone "@" passes.
    if (line.size() > 1 && line.front() == '@' && line.back() == '@')
      throw std::runtime_error("line " + std::to_string(number) + ": unknown placeholder " + line);
    // The search resumes where the version was inserted, which replaces several placeholders in
    // one line and ends only because the version text does not contain the placeholder itself.
    for (size_t at = line.find(kVersion); at != std::string::npos; at = line.find(kVersion, at))
      line.replace(at, kVersion.size(), daemon.VersionText());
    out << line << "\n";
  }
  return out.str();
}

}  // namespace man_page
