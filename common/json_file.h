// JSON files read into a property tree, the way every daemon reads its settings, aliases or alarm
// definitions. The property tree's reader descends recursively, so a text nested deeply enough
// (a few ten thousand brackets) overflows the stack; such a text is refused before it is parsed.
// Stateless; safe from any thread.
#pragma once

#include <boost/property_tree/ptree_fwd.hpp>

#include <string>

namespace json_file {

// No settings file, alias file, definitions file or cloud answer of ours nests nearly this deep.
constexpr int kMaxDepth = 64;

// True when text opens more than limit arrays or objects inside one another; brackets inside
// strings do not count. *line is then the line (from 1) of the first bracket beyond the limit.
bool NestsDeeperThan(const std::string& text, int limit, int* line = nullptr);

// As boost::property_tree::read_json(path, tree), with its exceptions and messages (the file
// named, "cannot open file", a read error of the stream), and one more json_parser_error
// "nested deeper than 64 levels" with the file and the line.
void Read(const std::string& path, boost::property_tree::ptree& tree);

}  // namespace json_file
