/*
 * Loads a JSON file in two passes over one copy of its text. The first pass counts open brackets
 * in a loop, without recursion, and only a text within the limit goes on to Boost's recursive
 * reader. Errors from either pass leave Read as json_parser_error with the path.
 */
#include "common/json_file.h"

#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>

#include <fstream>
#include <iterator>
#include <sstream>

namespace json_file {

bool NestsDeeperThan(const std::string& text, int limit, int* line) {
  int depth = 0, lines = 1;
  bool in_string = false, escaped = false;
  for (const char c : text) {
    if (c == '\n') ++lines;
    // Inside a string only the closing quote matters. The character after a backslash is skipped,
    // so \" does not end the string.
    if (in_string) {
      if (escaped)
        escaped = false;
      else if (c == '\\')
        escaped = true;
      else if (c == '"')
        in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > limit) {
        if (line != nullptr) *line = lines;
        return true;
      }
    } else if ((c == ']' || c == '}') && depth > 0) {
      // Surplus closing brackets leave the depth at 0; below that, they would hide later nesting.
      // Whether brackets match is left to the parser.
      --depth;
    }
  }
  return false;
}

void Read(const std::string& path, boost::property_tree::ptree& tree) {
  using boost::property_tree::json_parser_error;
  std::ifstream stream(path);
  if (!stream) throw json_parser_error("cannot open file", path, 0);
  const std::string text{std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>()};
  int line = 0;
  if (NestsDeeperThan(text, kMaxDepth, &line))
    throw json_parser_error("nested deeper than " + std::to_string(kMaxDepth) + " levels", path,
                            static_cast<unsigned long>(line));
  std::istringstream in(text);
  try {
    boost::property_tree::read_json(in, tree);
  } catch (const json_parser_error& e) {
    // The parser saw only a string stream and knows no file name. message() is used because what()
    // already has a file and line worked into it.
    throw json_parser_error(e.message(), path, e.line());
  }
}

}  // namespace json_file
