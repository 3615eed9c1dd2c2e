// The alias file of the bridge: a JSON object whose member "aliases" maps Redis channel patterns
// (member names) to MQTT topics (member texts). Read once at start-up by main; the map is owned by
// the Bridge afterwards.
#pragma once

#include "common/json_fields.h"

#include <map>
#include <string>

// Channel pattern -> topic. A missing file ("Alias file not found: <path>") or one without
// "aliases" gives an empty map (logged); a file that cannot be read or is not JSON raises the JSON
// reader's boost::property_tree::json_parser_error, whose message names the file. "aliases" must
// be an object and each of its values a string that is an MQTT topic name (not empty, no "+" or
// "#"): otherwise the first such alias raises std::runtime_error naming its key and the file.
// Other top-level members and keys given twice are logged as warnings (level 4).
std::map<std::string, std::string> ReadAliases(const std::string& path);
// The same, with the warnings and the refused aliases recorded in fields instead of logged or
// raised; a refused alias is left out of the map.
std::map<std::string, std::string> ReadAliases(const std::string& path, JsonFields& fields);

bool AliasFileExists(const std::string& path);

// Whether an alias's channel holds a Redis glob character: it is then a pattern, not the name of
// one channel (and one key).
inline bool IsChannelPattern(const std::string& channel) {
  return channel.find_first_of("*?[\\") != std::string::npos;
}
