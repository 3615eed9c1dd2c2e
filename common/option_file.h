// The lines of an option file ("name = value", "#" to the end of a line is a comment, blank lines
// skipped, "[section]" prefixing the names that follow with "section."), split with their line
// numbers so that every message about them can name the file and the line.
//
// A line that is not "name = value" is reported by its number and, when its first word is a
// declared option, by that name; its text is never repeated, since it may hold a secret
// ("mqtt_password s3cret" without "=").
//
// Used by Config on the main thread during start-up.
#pragma once

#include <fstream>
#include <functional>
#include <istream>
#include <string>
#include <vector>

struct OptionFileLine {
  int number = 0;
  std::string name;
  std::string value;
};

struct OptionFileSyntaxError {
  int number = 0;
  std::string text;  // what is wrong, without the line's content
};

struct OptionFileLines {
  std::vector<OptionFileLine> options;
  std::vector<OptionFileSyntaxError> errors;
};

OptionFileLines SplitOptionFile(std::istream& in, const std::function<bool(const std::string&)>& declared);

// What OpenOptionFile returns for a file that does not exist.
inline constexpr char kOptionFileMissing[] = "not found";

// Opens the option file at path into file. Returns empty when it is open, kOptionFileMissing when
// there is no such file, otherwise "cannot be read: " and the system's reason (a folder included).
std::string OpenOptionFile(const std::string& path, std::ifstream& file);
