#include "quavix/aliases.h"
#include "quavix/log_prefix.h"

#include "common/json_file.h"

#include <kestro/log.h>

#include <boost/filesystem/operations.hpp>
#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>

std::map<std::string, std::string> ReadAliases(const std::string& path) {
  std::map<std::string, std::string> aliases;
  boost::system::error_code error;
  const boost::filesystem::file_status status = boost::filesystem::status(path, error);
  if (error || status.type() == boost::filesystem::file_not_found) {
    KLOG(6, kQuavixPrefix) << "Alias file not found";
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
  const auto node = root.get_child_optional("aliases");
  if (!node) {
    KLOG(6, kQuavixPrefix) << "No aliases found";
    return aliases;
  }
  for (const auto& child : *node) {
    KLOG(6, kQuavixPrefix) << child.first << " > " << child.second.data();
    aliases[child.first] = child.second.data();
  }
  return aliases;
}
