/*
 * Collects the failures and warnings met while a JSON file's members are read, so that one pass
 * can report them all. Required and Refuse go through Try, which runs a step, turns its exception
 * into a line in failures_ and keeps the first one for ThrowFirst. Reading goes on after a failure
 * with a default value in place, so callers have to check failed() or call ThrowFirst before they
 * use the results.
 */
#include "common/json_fields.h"

#include "common/nearest_name.h"

#include <boost/property_tree/exceptions.hpp>

#include <algorithm>
#include <stdexcept>

JsonFields::JsonFields(std::string file, bool name_file) : file_(std::move(file)), name_file_(name_file) {}

// Exceptions of json_file::Read pass straight to the caller and are not recorded as failures; only
// duplicate keys are noted here.
std::vector<json_file::Member> JsonFields::ReadFile(const std::string& path, boost::property_tree::ptree& tree) {
  std::vector<json_file::Member> members;
  json_file::Read(path, tree, &members);
  for (const json_file::DuplicateKey& duplicate : json_file::DuplicateKeys(members))
    warnings_.push_back(path + ":" + std::to_string(duplicate.line) + ": duplicate key \"" + duplicate.path +
                        "\" (first on line " + std::to_string(duplicate.first_line) + ")");
  return members;
}

// where is a prefix that ends in its own dot: "tags[1]." and "id" give `, key "tags[1].id"`.
std::string JsonFields::Context(const std::string& key, const std::string& where) const {
  return ", key \"" + where + key + "\"";
}

// The property tree's exceptions derive from std::runtime_error, so their handlers must stand
// before the std::exception one or their type would be lost. Each is built anew because what()
// cannot be extended in place.
void JsonFields::Try(const std::string& key, const std::string& where, const std::function<void()>& step) {
  const std::string context = Context(key, where);
  const std::string in_file = name_file_ ? " in " + file_ : std::string();
  try {
    step();
    return;
  } catch (const boost::property_tree::ptree_bad_path& e) {
    failures_.push_back(file_ + ": " + e.what() + context);
    if (!first_)
      first_ = std::make_exception_ptr(boost::property_tree::ptree_bad_path(
          e.what() + context + in_file, e.path<boost::property_tree::ptree::path_type>()));
  } catch (const boost::property_tree::ptree_bad_data& e) {
    failures_.push_back(file_ + ": " + e.what() + context);
    if (!first_)
      first_ = std::make_exception_ptr(
          boost::property_tree::ptree_bad_data(e.what() + context + in_file, std::string()));
  } catch (const std::invalid_argument& e) {
    failures_.push_back(file_ + ": " + e.what() + context);
    if (!first_) first_ = std::make_exception_ptr(std::invalid_argument(e.what() + context + in_file));
  } catch (const std::exception& e) {
    failures_.push_back(file_ + ": " + e.what() + context);
    if (!first_) first_ = std::make_exception_ptr(std::runtime_error(e.what() + context + in_file));
  }
}

// std::out_of_range is no std::invalid_argument, so it reaches Try's last handler and ThrowFirst
// raises it as std::runtime_error.
void JsonFields::Refuse(const std::string& key, const std::string& where, const std::string& text) {
  Try(key, where, [&] { throw std::out_of_range(text); });
}

// Looks at the node's direct members; objects nested in them need a call of their own, with where
// set to their place.
void JsonFields::WarnUnknown(const boost::property_tree::ptree& node, std::initializer_list<const char*> known,
                             const std::string& where) {
  for (const auto& member : node) {
    if (member.first == kCommentKey) continue;
    const bool expected = std::any_of(known.begin(), known.end(),
                                      [&](const char* name) { return member.first == name; });
    if (!expected)
      warnings_.push_back(file_ + ": unknown key \"" + where + member.first + "\"" +
                          nearest_name::DidYouMean(member.first, {known.begin(), known.end()}));
  }
}

void JsonFields::ThrowFirst() const {
  if (first_) std::rethrow_exception(first_);
}
