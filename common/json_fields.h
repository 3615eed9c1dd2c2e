// Reads the members of a JSON file's objects (as Boost property trees) by key and type, going on
// past a failure so that a configuration check can report every one, and keeping the first
// failure so that a start can raise it as before.
//
// A failure keeps the reader's exception type and text, with the key after it
// (`conversion of data to type "i" failed, key "tags[1].id"`, plus " in <file>" when the fields
// were made with name_file). Members that no reader expects are warnings
// (`/etc/tessmer.json: unknown key "tag_foldr"`), except a member "//", which is a comment: JSON
// has no other kind, and the example files explain their members in one. So is a key given twice
// in one object (`/etc/tessmer.json:3: duplicate key "duid" (first on line 2)`), which the
// property tree keeps both of and its look-ups resolve silently to the first.
//
// One object per file read, on the thread that reads it.
#pragma once

#include "common/json_file.h"

#include <boost/property_tree/ptree.hpp>

#include <exception>
#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

class JsonFields {
 public:
  static constexpr const char* kCommentKey = "//";

  // file: the file's path, named in warnings and in check lines; name_file: named in the
  // exceptions' texts too.
  JsonFields(std::string file, bool name_file);

  // Reads the file at path into tree (json_file::Read, with its exceptions); each key given twice
  // in an object becomes a warning naming path and the line. Returns the members of its objects.
  std::vector<json_file::Member> ReadFile(const std::string& path, boost::property_tree::ptree& tree);

  // node.get<T>(key); on failure records it and returns T().
  template <typename T>
  T Required(const boost::property_tree::ptree& node, const std::string& key, const std::string& where = "") {
    return Read<T>(key, where, [&] { return node.get<T>(key); });
  }

  // Runs step (a conversion or a compile of a member's value); its exception is recorded as a
  // failure of that key.
  void Try(const std::string& key, const std::string& where, const std::function<void()>& step);

  // A failure of a value that was read: text is the whole message before the key.
  void Refuse(const std::string& key, const std::string& where, const std::string& text);

  // Every member of node whose name is not in known becomes a warning.
  void WarnUnknown(const boost::property_tree::ptree& node, std::initializer_list<const char*> known,
                   const std::string& where = "");

  bool failed() const { return first_ != nullptr; }
  // Rethrows the first failure; nothing when there was none.
  void ThrowFirst() const;
  // Every failure as one line naming the file.
  const std::vector<std::string>& failures() const { return failures_; }
  const std::vector<std::string>& warnings() const { return warnings_; }

 private:
  template <typename T>
  T Read(const std::string& key, const std::string& where, const std::function<T()>& read) {
    T value{};
    Try(key, where, [&] { value = read(); });
    return value;
  }
  std::string Context(const std::string& key, const std::string& where) const;

  std::string file_;
  bool name_file_;
  std::exception_ptr first_;
  std::vector<std::string> failures_;
  std::vector<std::string> warnings_;
};
