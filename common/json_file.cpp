/*
 * Loads a JSON file, parses it into a property tree and, when asked, walks the same text again to
 * list its members with line and kind. Read fixes the order: NestsDeeperThan comes first because
 * both the parser and MemberScanner recurse once per level, and Members comes last because it
 * relies on a text the parser accepted. The scanner's methods share one position, line count and
 * object count; each consumes the value it stands at and leaves the position behind it.
 * DuplicateKeys then works on the finished list alone.
 */
#include "common/json_file.h"

#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <utility>

namespace json_file {

namespace {

// Walks a text the reader accepted, value by value, recording the members of its objects. Bounded
// by the text: every step moves on by at least one byte, and the nesting was checked before.
class MemberScanner {
 public:
  explicit MemberScanner(const std::string& text) : text_(text) {}

  // An accepted text holds one value and is done in one pass; further passes serve other texts.
  // The members are moved out, so a scanner is good for one Scan.
  std::vector<Member> Scan() {
    while (pos_ < text_.size()) {
      const std::size_t before = pos_;
      Value("");
      SkipSpace();
      if (pos_ == before) ++pos_;
    }
    return std::move(members_);
  }

 private:
  bool At(char c) const { return pos_ < text_.size() && text_[pos_] == c; }

  void SkipSpace() {
    while (pos_ < text_.size() && (text_[pos_] == ' ' || text_[pos_] == '\t' || text_[pos_] == '\r' ||
                                   text_[pos_] == '\n')) {
      if (text_[pos_] == '\n') ++line_;
      ++pos_;
    }
  }

  // path: the value's place as a prefix of its members ("" at the top, "tags[1].").
  ValueKind Value(const std::string& path) {
    SkipSpace();
    if (pos_ >= text_.size()) return ValueKind::kLiteral;
    const char c = text_[pos_];
    if (c == '{') return Object(path);
    if (c == '[') return Array(path);
    if (c == '"') {
      String();
      return ValueKind::kString;
    }
    const bool number = c == '-' || (c >= '0' && c <= '9');
    // The body runs before the test, so at least one byte is consumed even when the value starts
    // with a stray ',' or ']'.
    do {
      ++pos_;
    } while (pos_ < text_.size() && text_[pos_] != ',' && text_[pos_] != '}' && text_[pos_] != ']' &&
             text_[pos_] != ' ' && text_[pos_] != '\t' && text_[pos_] != '\r' && text_[pos_] != '\n');
    return number ? ValueKind::kNumber : ValueKind::kLiteral;
  }

  ValueKind Object(const std::string& where) {
    // Taken when the object opens, before its members are read, so an outer object has a lower
    // number than those inside it.
    const int object = objects_++;
    ++pos_;
    for (;;) {
      SkipSpace();
      if (!At('"')) break;
      // Read before String(), which moves line_ on when it passes a newline.
      const int line = line_;
      std::string key = String();
      SkipSpace();
      if (!At(':')) break;
      ++pos_;
      const std::size_t index = members_.size();
      // Added before its value is scanned, so that a member comes ahead of those nested in it;
      // kind and value_object are filled in afterwards. This goes by index, because nested members
      // may make the vector reallocate.
      members_.push_back({object, where, key, line, ValueKind::kLiteral, -1});
      // The number the value gets if it is an object. In {"a":{"b":1},"c":[{"d":2}]} a belongs to
      // object 0 and has value_object 1, b belongs to object 1, c keeps -1 as an array, and d
      // belongs to object 2.
      const int next_object = objects_;
      const ValueKind kind = Value(where + key + ".");
      members_[index].kind = kind;
      if (kind == ValueKind::kObject) members_[index].value_object = next_object;
      SkipSpace();
      if (!At(',')) break;
      ++pos_;
    }
    if (At('}')) ++pos_;
    return ValueKind::kObject;
  }

  ValueKind Array(const std::string& path) {
    // "tags." names the array's elements "tags[0]."; the top-level array's are "[0].".
    const std::string name = path.empty() ? path : path.substr(0, path.size() - 1);
    ++pos_;
    for (int index = 0;; ++index) {
      SkipSpace();
      if (At(']') || pos_ >= text_.size()) break;
      const std::size_t before = pos_;
      // An array within an array extends the name: "tags[0]." becomes "tags[0][0]." for its first
      // element.
      Value(name + "[" + std::to_string(index) + "].");
      SkipSpace();
      if (!At(',') || pos_ == before) break;
      ++pos_;
    }
    if (At(']')) ++pos_;
    return ValueKind::kArray;
  }

  // At the opening quote: the string's text with its escapes resolved as the reader does
  // (\uXXXX, surrogate pairs included, as UTF-8); moves past the closing quote.
  std::string String() {
    std::string out;
    ++pos_;
    while (pos_ < text_.size() && text_[pos_] != '"') {
      const char c = text_[pos_++];
      if (c == '\n') ++line_;
      if (c != '\\') {
        out += c;
        continue;
      }
      if (pos_ >= text_.size()) break;
      const char escaped = text_[pos_++];
      switch (escaped) {
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'u': AppendUtf8(out, CodePoint()); break;
        default: out += escaped; break;  // " \ /
      }
    }
    if (pos_ < text_.size()) ++pos_;
    return out;
  }

  // After "\u": the code point of the escape, and of the low surrogate's escape that follows a
  // high surrogate's.
  std::uint32_t CodePoint() {
    std::uint32_t unit = Hex4();
    // pos_ is at most the text's size here, which compare accepts; at the end it compares an empty
    // piece and finds no match.
    if (unit >= 0xD800 && unit <= 0xDBFF && text_.compare(pos_, 2, "\\u") == 0) {
      const std::size_t saved = pos_;
      pos_ += 2;
      const std::uint32_t low = Hex4();
      if (low >= 0xDC00 && low <= 0xDFFF) return 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
      // The second escape was no low surrogate, so it is given back for String() to decode on its
      // own.
      pos_ = saved;
    }
    return unit;
  }

  // Reads up to four digits, fewer at the end of the text; a character that is no hex digit counts
  // as 0 and is still consumed.
  std::uint32_t Hex4() {
    std::uint32_t value = 0;
    for (int i = 0; i < 4 && pos_ < text_.size(); ++i, ++pos_) {
      const char h = text_[pos_];
      const std::uint32_t digit = h >= '0' && h <= '9'   ? h - '0'
                                  : h >= 'a' && h <= 'f' ? h - 'a' + 10
                                  : h >= 'A' && h <= 'F' ? h - 'A' + 10
                                                         : 0;
      value = value * 16 + digit;
    }
    return value;
  }

  // The lead byte carries the top bits and each following byte six more: 0xE9 gives C3 A9, 0x20AC
  // gives E2 82 AC, 0x1F600 gives F0 9F 98 80.
  static void AppendUtf8(std::string& out, std::uint32_t cp) {
    if (cp < 0x80) {
      out += static_cast<char>(cp);
    } else if (cp < 0x800) {
      out += static_cast<char>(0xC0 | (cp >> 6));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      out += static_cast<char>(0xE0 | (cp >> 12));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (cp >> 18));
      out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    }
  }

  const std::string& text_;
  std::size_t pos_ = 0;
  int line_ = 1;
  int objects_ = 0;
  std::vector<Member> members_;
};

}  // namespace

std::vector<Member> Members(const std::string& text) { return MemberScanner(text).Scan(); }

std::vector<DuplicateKey> DuplicateKeys(const std::vector<Member>& members) {
  std::map<std::pair<int, std::string>, int> first_lines;
  std::vector<DuplicateKey> duplicates;
  for (const Member& member : members) {
    const auto [first, inserted] = first_lines.emplace(std::make_pair(member.object, member.key), member.line);
    if (!inserted) duplicates.push_back({member.where + member.key, member.line, first->second});
  }
  return duplicates;
}

// A flat loop with a counter, so its own stack use does not grow with the nesting. Both bracket
// kinds share the count: with limit 2, "[{[" is refused at its third bracket. *line is left alone
// when the result is false.
bool NestsDeeperThan(const std::string& text, int limit, int* line) {
  int depth = 0, lines = 1;
  bool in_string = false, escaped = false;
  for (const char c : text) {
    if (c == '\n') ++lines;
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
      --depth;
    }
  }
  return false;
}

void Read(const std::string& path, boost::property_tree::ptree& tree, std::vector<Member>* members) {
  using boost::property_tree::json_parser_error;
  std::ifstream stream(path);
  if (!stream) throw json_parser_error("cannot open file", path, 0);
  // Held as a whole because the depth check, the parser and the member scan each go through it
  // from the start.
  const std::string text{std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>()};
  int line = 0;
  if (NestsDeeperThan(text, kMaxDepth, &line))
    throw json_parser_error("nested deeper than " + std::to_string(kMaxDepth) + " levels", path,
                            static_cast<unsigned long>(line));
  std::istringstream in(text);
  try {
    boost::property_tree::read_json(in, tree);
  } catch (const json_parser_error& e) {
    // The parser read from a stream and knows no file name, so the error is raised again with the
    // path, keeping its message and line.
    throw json_parser_error(e.message(), path, e.line());
  }
  // Reached after a successful parse; when Read throws earlier, *members keeps what it held.
  if (members != nullptr) *members = Members(text);
}

}  // namespace json_file
