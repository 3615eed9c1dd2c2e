// JSON files read into a property tree, the way every daemon reads its settings, aliases or alarm
// definitions. The property tree's reader descends recursively, so a text nested deeply enough
// (a few ten thousand brackets) overflows the stack; such a text is refused before it is parsed.
// The tree keeps neither the lines nor the kinds of the values (a number reads as the same text
// as a string holding it), so the members of the text's objects can be listed with both, and the
// keys given twice in one object found. Stateless; safe from any thread.
#pragma once

#include <boost/property_tree/ptree_fwd.hpp>

#include <string>
#include <vector>

namespace json_file {

// No settings file, alias file, definitions file or cloud answer of ours nests nearly this deep.
constexpr int kMaxDepth = 64;

// True when text opens more than limit arrays or objects inside one another; brackets inside
// strings do not count. *line is then the line (from 1) of the first bracket beyond the limit.
bool NestsDeeperThan(const std::string& text, int limit, int* line = nullptr);

enum class ValueKind { kString, kNumber, kLiteral /* true, false, null */, kObject, kArray };

// One member of an object of a JSON text.
struct Member {
  int object;         // the object it belongs to, numbered from 0 in the order the objects open
  std::string where;  // that object's place, as JsonFields names it: "" at the top, "tags[1]."
  std::string key;    // as the reader decodes it (escapes resolved)
  int line;           // of the key, from 1
  ValueKind kind;
  int value_object;   // when its value is an object, that object's number; else -1
};

// Every member of every object of a text that the property tree's reader accepted (and that
// nests no deeper than kMaxDepth), in document order. Any other text gives some list and no harm.
std::vector<Member> Members(const std::string& text);

// A key given again in an object: its place ("tags[1].id"), the line of the repetition and that
// of the first one. In document order.
struct DuplicateKey {
  std::string path;
  int line;
  int first_line;
};
std::vector<DuplicateKey> DuplicateKeys(const std::vector<Member>& members);

// As boost::property_tree::read_json(path, tree), with its exceptions and messages (the file
// named, "cannot open file", a read error of the stream), and one more json_parser_error
// "nested deeper than 64 levels" with the file and the line. members, when given, receives the
// text's Members.
void Read(const std::string& path, boost::property_tree::ptree& tree, std::vector<Member>* members = nullptr);

}  // namespace json_file
