/*
 * Opens a settings file and splits its text into options and syntax errors, both carrying line
 * numbers counted from 1. A bad line is recorded and reading goes on, so one pass collects the
 * errors of the whole text. The section prefix lasts from its header to the next one.
 */
#include "common/option_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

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
    // The comment is cut before trimming, so "a = b # c" leaves "a = b"; a value cannot contain
    // "#", even in quotes.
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
    // Only the first "=" separates, so "a = b=c" has the value "b=c". Empty values and repeated
    // names are kept.
    lines.options.push_back({number, prefix + name, Trim(line.substr(equals + 1))});
  }
  return lines;
}

std::string OpenOptionFile(const std::string& path, std::ifstream& file) {
  const auto unreadable = [](int error) { return std::string("cannot be read: ") + std::strerror(error); };
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno == ENOENT ? std::string(kOptionFileMissing) : unreadable(errno);
  struct stat info;
  const bool folder = ::fstat(fd, &info) == 0 && S_ISDIR(info.st_mode);
  ::close(fd);
  // Opening a folder read-only succeeds and sets no errno, so the reason is supplied here.
  if (folder) return unreadable(EISDIR);
  file.open(path);
  return file.is_open() ? std::string() : unreadable(errno);
}
