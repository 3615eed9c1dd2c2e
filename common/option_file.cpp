/*
 * Turns a stream into name and value pairs plus a separate list of errors. A section header sets a
 * prefix that holds for the lines below it until the next header. A bad line is recorded and
 * skipped, so one pass also collects the errors after it.
 */
#include "common/option_file.h"

namespace {

const char* const kBlanks = " \t\r\n";

std::string Trim(const std::string& text) {
  const size_t first = text.find_first_not_of(kBlanks);
  if (first == std::string::npos) return std::string();
  return text.substr(first, text.find_last_not_of(kBlanks) - first + 1);
}

std::string FirstWord(const std::string& text) { return text.substr(0, text.find_first_of(kBlanks)); }

}  // namespace

OptionFileLines SplitOptionFile(std::istream& in, const std::function<bool(const std::string&)>& declared) {
  OptionFileLines lines;
  std::string prefix;
  std::string line;
  for (int number = 1; std::getline(in, line); ++number) {
    line = Trim(line.substr(0, line.find('#')));
    if (line.empty()) continue;
    if (line.front() == '[' && line.back() == ']') {
      prefix = line.substr(1, line.size() - 2);
      // "[mqtt]" and "[mqtt.]" both give the prefix "mqtt.".
      if (prefix.empty() || prefix.back() != '.') prefix += '.';
      continue;
    }
    const size_t equals = line.find('=');
    if (equals == std::string::npos) {
      // The word is looked up with its section: under "[mqtt]", the line "password s3cret" asks
      // for "mqtt.password". Only a declared name is echoed.
      const std::string word = prefix + FirstWord(line);
      lines.errors.push_back({number, declared(word) ? "no \"=\" after \"" + word + "\""
                                                     : "not a \"name = value\" line"});
      continue;
    }
    const std::string name = Trim(line.substr(0, equals));
    if (name.empty()) {
      lines.errors.push_back({number, "no option name before \"=\""});
      continue;
    }
    // Only the first "=" splits, so "a = b=c" has the value "b=c"; an empty value is kept.
    lines.options.push_back({number, prefix + name, Trim(line.substr(equals + 1))});
  }
  return lines;
}
