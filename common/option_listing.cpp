/*
 * Builds the text that describes options, from single names and defaults up to a two-column
 * listing of the option-file group. The listing joins each long name and default note into a
 * heading, then sets the wrapped help text beside or below it.
 */
#include "common/option_listing.h"

#include <sstream>
#include <vector>

namespace option_listing {

std::string LongName(const OptionSpec& option) { return option.name.substr(0, option.name.find(',')); }

std::string ShortName(const OptionSpec& option) {
  const size_t comma = option.name.find(',');
  return comma == std::string::npos ? std::string() : option.name.substr(comma + 1);
}

std::string DefaultNote(const OptionSpec& option) {
  using Kind = OptionSpec::Kind;
  // These kinds are sorted out first, so a switch or list without a default is not labelled "(no
  // default)".
  if (option.kind == Kind::kSwitch || option.kind == Kind::kStrings) return std::string();
  if (!option.has_default) return "(no default)";
  switch (option.kind) {
    case Kind::kInt:
      return "(default " + std::to_string(option.int_default) + ")";
    case Kind::kBool:
      return option.bool_default ? "(default true)" : "(default false)";
    default:
      return option.string_default.empty() ? "(default empty)" : "(default " + option.string_default + ")";
  }
}

std::string OptionFileCaption(const DaemonOptions& daemon) {
  const std::string file = daemon.fixed_option_file.empty() ? "the file named by --config"
                                                            : daemon.fixed_option_file;
  return "Configuration file options (" + file + ", one \"name = value\" a line)";
}

namespace {

// The words of text in lines of at most width characters (a longer word stands alone); a line
// break in the text is kept.
std::vector<std::string> Wrap(const std::string& text, size_t width) {
  std::vector<std::string> lines;
  std::istringstream paragraphs(text);
  std::string paragraph;
  while (std::getline(paragraphs, paragraph)) {
    std::istringstream words(paragraph);
    std::string word, line;
    while (words >> word) {
      if (!line.empty() && line.size() + 1 + word.size() > width) {
        lines.push_back(line);
        line.clear();
      }
      line += (line.empty() ? "" : " ") + word;
    }
    // Pushed even when the paragraph has no words, which keeps a blank line within the help text;
    // an empty text gives no lines at all.
    lines.push_back(line);
  }
  return lines;
}

}  // namespace

void PrintOptionFileGroup(std::ostream& out, const DaemonOptions& daemon, unsigned line_length) {
  const size_t column = line_length / 2;
  out << OptionFileCaption(daemon) << ":\n";
  for (const OptionSpec& option : daemon.option_file) {
    std::string heading = "  " + LongName(option) + " " + DefaultNote(option);
    const std::vector<std::string> lines = Wrap(option.help, line_length - column);
    // At least one blank must separate heading and help. With a line length of 80 the column is
    // 40: a heading of 39 characters shares its line with the help, one of 40 gets its own.
    if (heading.size() + 1 > column) {
      out << heading << "\n";
      heading.clear();
    }
    for (const std::string& line : lines) {
      // Pads the heading on the first line; once it is cleared, the same call makes the plain
      // indent of the lines that follow.
      heading.resize(column, ' ');
      out << heading << line << "\n";
      heading.clear();
    }
    if (lines.empty()) out << heading << "\n";
  }
}

}  // namespace option_listing
