#include "quavix/aliases.h"
#include "quavix/log_prefix.h"
#include "quavix/topic_gate.h"

#include <kestro/log.h>
#include <kestro/log_text.h>

#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>

#include <sys/stat.h>

#include <optional>
#include <vector>

namespace {

using json_file::ValueKind;

const char* KindName(ValueKind kind) {
  switch (kind) {
    case ValueKind::kString: return "a string";
    case ValueKind::kNumber: return "a number";
    case ValueKind::kLiteral: return "true, false or null";
    case ValueKind::kObject: return "an object";
    case ValueKind::kArray: return "an array";
  }
  return "";
}

// Why an alias's value cannot be its topic, or "" when it can: it must be a JSON string that
// libmosquitto would publish under (not empty, no "+" or "#").
std::string TopicProblem(const std::string& topic, ValueKind kind) {
  if (kind != ValueKind::kString) return std::string("the topic is ") + KindName(kind) + ", not a string";
  if (!IsTopicName(topic)) return "topic \"" + kestro::log::PeerText(topic) + "\" is not an MQTT topic name";
  return "";
}

// The members of the object that root.get_child("aliases") finds, in document order (the
// property tree's children of that node, with the kinds the tree does not keep). Nothing when
// "aliases" is no object, which is then a failure of fields.
std::optional<std::vector<const json_file::Member*>> AliasMembers(const std::vector<json_file::Member>& members,
                                                                  JsonFields& fields) {
  int object = -1;
  for (const json_file::Member& member : members) {
    if (member.object == 0 && member.where.empty() && member.key == "aliases") {
      object = member.value_object;
      if (member.kind != ValueKind::kObject) {
        fields.Refuse("aliases", "", std::string("the aliases are ") + KindName(member.kind) + ", not an object");
        return std::nullopt;
      }
      break;
    }
  }
  std::vector<const json_file::Member*> aliases;
  for (const json_file::Member& member : members)
    if (member.object == object) aliases.push_back(&member);
  return aliases;
}

}  // namespace

std::map<std::string, std::string> ReadAliases(const std::string& path) {
  JsonFields fields(path, true);
  std::map<std::string, std::string> aliases = ReadAliases(path, fields);
  for (const std::string& warning : fields.warnings()) KLOG(4, kQuavixPrefix) << warning;
  fields.ThrowFirst();
  return aliases;
}

bool AliasFileExists(const std::string& path) {
  struct stat status;
  // stat succeeds for a directory too, so ReadAliases goes on to read it and raises an error
  // instead of giving an empty map.
  return stat(path.c_str(), &status) == 0;
}

std::map<std::string, std::string> ReadAliases(const std::string& path, JsonFields& fields) {
  std::map<std::string, std::string> aliases;
  if (!AliasFileExists(path)) {
    KLOG(4, kQuavixPrefix) << "Alias file not found: " << path;
    return aliases;
  }

  boost::property_tree::ptree root;
  std::vector<json_file::Member> members;
  try {
    members = fields.ReadFile(path, root);
  } catch (const boost::property_tree::json_parser_error&) {
    throw;
  } catch (const std::exception& e) {
    // A read error of the stream (a directory, for one) does not name the file by itself.
    throw boost::property_tree::json_parser_error(e.what(), path, 0);
  }
  fields.WarnUnknown(root, {"aliases"});
  const auto node = root.get_child_optional("aliases");
  if (!node) {
    KLOG(6, kQuavixPrefix) << "No aliases found";
    return aliases;
  }
  const std::optional<std::vector<const json_file::Member*>> kinds = AliasMembers(members, fields);
  if (!kinds) return aliases;
  size_t index = 0;
  for (const auto& child : *node) {
    const std::string& topic = child.second.data();
    KLOG(6, kQuavixPrefix) << child.first << " > " << topic;
    const std::string problem =
        TopicProblem(topic, index < kinds->size() ? (*kinds)[index]->kind : ValueKind::kString);
    ++index;
    if (!problem.empty())
      fields.Refuse(child.first, "aliases.", problem);
    else
      aliases[child.first] = topic;
  }
  return aliases;
}
