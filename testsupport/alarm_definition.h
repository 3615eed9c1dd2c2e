// One alarm object of vorndel's definitions file, as the property tree that Alarm is built from,
// for tests and benchmarks that state their alarms inline. Source "tag/1", tag_id 1, level 2,
// description "Pump, left" (a comma, which the state record writes as a tab).
#pragma once

#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>

#include <sstream>
#include <string>

namespace testsupport {

inline boost::property_tree::ptree AlarmDefinition(const std::string& result_key,
                                                   const std::string& condition, int job_id = 0,
                                                   const std::string& message = "Hot") {
  std::istringstream json("{\"enable\": true, \"job_id\": " + std::to_string(job_id) +
                          ", \"tag_id\": 1, \"source_key\": \"tag/1\", \"result_key\": \"" +
                          result_key + "\", \"message\": \"" + message +
                          "\", \"description\": \"Pump, left\", \"condition\": \"" + condition +
                          "\", \"level\": 2}");
  boost::property_tree::ptree node;
  boost::property_tree::read_json(json, node);
  return node;
}

}  // namespace testsupport
