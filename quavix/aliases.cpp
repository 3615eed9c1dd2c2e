/*
 * Reads the bridge's alias map from a JSON file and logs what it finds. The ReadAliases that takes
 * only a path hands a JsonFields to the other one, which parses the file and copies the members of
 * "aliases", and then logs the warnings gathered there.
 */
#include "quavix/aliases.h"
#include "quavix/log_prefix.h"

#include "common/json_file.h"

#include <kestro/log.h>

#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>

#include <sys/stat.h>

std::map<std::string, std::string> ReadAliases(const std::string& path) {
  JsonFields fields(path, true);
  std::map<std::string, std::string> aliases = ReadAliases(path, fields);
  for (const std::string& warning : fields.warnings()) KLOG(4, kQuavixPrefix) << warning;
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
    KLOG(6, kQuavixPrefix) << "Alias file not found: " << path;
    return aliases;
  }

  boost::property_tree::ptree root;
  try {
    json_file::Read(path, root);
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
  for (const auto& child : *node) {
    KLOG(6, kQuavixPrefix) << child.first << " > " << child.second.data();
    // Assignment lets the last of several equal names win, where insert would keep the first.
    aliases[child.first] = child.second.data();
  }
  return aliases;
}
